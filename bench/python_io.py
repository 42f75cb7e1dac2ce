#!/usr/bin/python3
"""gridkit.loadtxt and gridkit.savetxt against numpy, side by side in one process.

    PYTHONPATH=build/release/python bench/python_io.py [--fractal PROGRAM] [--repeat N]

Times, as the median of N calls each (3 by default):
  - loadtxt of fractal_ft.dat (made by PROGRAM, build/release/app/fractal/fractal by
    default, in a temporary directory): gridkit on all threads and on one, numpy.loadtxt;
  - loadtxt of 2000 x 2000 random doubles written by numpy.savetxt(fmt='%.17g');
  - savetxt of those doubles: gridkit.savetxt (fmt='shortest') against
    numpy.savetxt(fmt='%.17g'), and checks that both files read back to the same bits.
Every result of gridkit.loadtxt is checked against numpy.loadtxt's, bit for bit.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import gridkit


def median_seconds(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(
        np.ascontiguousarray(a).view(np.uint64), np.ascontiguousarray(b).view(np.uint64))


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fractal", default=root / "build/release/app/fractal/fractal")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    def row(what, ours, theirs, target):
        ratio = theirs / ours
        print(f"{what:48} {ours * 1e3:9.1f} ms {theirs * 1e3:9.1f} ms {ratio:7.1f}x"
              f"  (target >= {target}x)", flush=True)

    print(f"{'':48} {'gridkit':>12} {'numpy':>12}    ratio ({os.cpu_count()} CPUs)")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        subprocess.run([str(args.fractal)], cwd=tmp, check=True, stdout=subprocess.DEVNULL)
        fractal = tmp / "fractal_ft.dat"
        theirs_result = np.loadtxt(fractal)
        assert same_bits(gridkit.loadtxt(fractal), theirs_result)
        assert same_bits(gridkit.loadtxt(fractal, threads=1), theirs_result)
        numpy_time = median_seconds(lambda: np.loadtxt(fractal), args.repeat)
        row("loadtxt('fractal_ft.dat'), all threads",
            median_seconds(lambda: gridkit.loadtxt(fractal), args.repeat), numpy_time, 20)
        row("loadtxt('fractal_ft.dat'), one thread",
            median_seconds(lambda: gridkit.loadtxt(fractal, threads=1), args.repeat),
            numpy_time, 10)

        x = np.random.default_rng(2000).standard_normal((2000, 2000))
        random = tmp / "random.dat"
        np.savetxt(random, x, fmt="%.17g")
        theirs_result = np.loadtxt(random)
        assert same_bits(theirs_result, x)
        assert same_bits(gridkit.loadtxt(random), x)
        numpy_time = median_seconds(lambda: np.loadtxt(random), args.repeat)
        row("loadtxt(random 2000 x 2000), all threads",
            median_seconds(lambda: gridkit.loadtxt(random), args.repeat), numpy_time, 10)
        row("loadtxt(random 2000 x 2000), one thread",
            median_seconds(lambda: gridkit.loadtxt(random, threads=1), args.repeat),
            numpy_time, 1)

        ours_file, theirs_file = tmp / "ours.dat", tmp / "theirs.dat"
        row("savetxt(random 2000 x 2000), all threads",
            median_seconds(lambda: gridkit.savetxt(ours_file, x), args.repeat),
            median_seconds(lambda: np.savetxt(theirs_file, x, fmt="%.17g"), args.repeat), 15)
        assert same_bits(gridkit.loadtxt(ours_file), x) and same_bits(np.loadtxt(ours_file), x)
        assert same_bits(gridkit.loadtxt(theirs_file), x)
        print("every result read back to the same bits")
    return 0


if __name__ == "__main__":
    sys.exit(main())
