#!/usr/bin/env python3
"""Compares numpy.loadtxt with the stored results of the table cases.

    table_numpy_check.py CASES_DIR          check; exit 77 (skipped) without numpy
    table_numpy_check.py CASES_DIR --write  store numpy's matrix for every case
                                            marked "same" whose result is a matrix

For a case marked "same", numpy must give the stored matrix bit for bit (any
NaN matching any NaN), or fail where the stored result is an error. For a case
marked "differs", numpy must indeed give something else, so that the note stays
true.
"""
import math
import struct
import sys
import warnings
from pathlib import Path

try:
    import numpy
except ImportError:
    print("numpy is not installed: skipped")
    sys.exit(77)


def cases(folder):
    for line in (folder / "cases.txt").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, delimiter, comments, skiprows, usecols, max_rows, note = line.split("|")
        yield name, {
            "delimiter": None if delimiter == "" else delimiter.replace("\\t", "\t"),
            "comments": None if comments == "" else comments,
            "skiprows": int(skiprows),
            # numpy counts from 0 at the start, from -1 at the end as we do
            "usecols": None if usecols == "" else tuple(
                int(u) - 1 if int(u) > 0 else int(u) for u in usecols.split(",")),
            "max_rows": None if int(max_rows) < 0 else int(max_rows),
        }, note


def numpy_result(path, options):
    """numpy's matrix as a list of rows, or None when it fails."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # an empty input warns
            m = numpy.loadtxt(path, dtype=float, ndmin=2, **options)
    except (ValueError, IndexError):
        return None
    return [] if m.size == 0 else m.tolist()


def stored(path):
    """The stored matrix as a list of rows, or None for an error."""
    lines = path.read_text().splitlines()
    if lines[0].startswith("error:"):
        return None
    rows, cols = (int(w) for w in lines[0].split())
    m = [[float(w) for w in line.split()] for line in lines[1 : rows + 1]]
    assert all(len(r) == cols for r in m), path
    return m


def bits(x):
    return "nan" if math.isnan(x) else struct.pack("<d", x)


def same(a, b):
    if a is None or b is None:
        return a is b
    return len(a) == len(b) and all(
        len(ra) == len(rb) and all(bits(x) == bits(y) for x, y in zip(ra, rb))
        for ra, rb in zip(a, b)
    )


def main():
    folder = Path(sys.argv[1])
    write = sys.argv[2:] == ["--write"]
    bad = 0
    for name, options, note in cases(folder):
        got = numpy_result(folder / (name + ".txt"), options)
        expected_path = folder / (name + ".expected")
        if write:
            if note == "same" and got is not None:
                cols = len(got[0]) if got else 0
                text = [f"{len(got)} {cols}"] + [" ".join(repr(x) for x in r) for r in got]
                expected_path.write_text("\n".join(text) + "\n")
            continue
        want = stored(expected_path)
        agrees = same(got, want)
        if note == "same" and not agrees:
            print(f"{name}: numpy gives {got}, the stored result is {want}")
            bad += 1
        elif note != "same" and agrees:
            print(f"{name}: marked '{note}', but numpy gives the stored result")
            bad += 1
    if not write:
        print("all cases agree with numpy" if bad == 0 else f"{bad} cases disagree")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
