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
        def loads(name, path, all_target, one_target):
            """gridkit.loadtxt on all threads and on one against numpy.loadtxt."""
            theirs = np.loadtxt(path)
            for threads in (0, 1):
                assert same_bits(gridkit.loadtxt(path, threads=threads), theirs)
            numpy_time = median_seconds(lambda: np.loadtxt(path), args.repeat)
            for threads, label, target in ((0, "all threads", all_target),
                                           (1, "one thread", one_target)):
                row(f"loadtxt({name}), {label}",
                    median_seconds(lambda: gridkit.loadtxt(path, threads=threads), args.repeat),
                    numpy_time, target)
            return theirs

        loads("'fractal_ft.dat'", tmp / "fractal_ft.dat", 20, 10)
        x = np.random.default_rng(2000).standard_normal((2000, 2000))
        random = tmp / "random.dat"
        np.savetxt(random, x, fmt="%.17g")
        assert same_bits(loads("random 2000 x 2000", random, 10, 1), x)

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
