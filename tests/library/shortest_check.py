# Reads a CSV written by savetxt with SaveOptions::shortest and checks it
# against the doubles it should hold, one per line of WANT as 16 hex digits of
# the big-endian bits ("nan" for any NaN):
#   repr    every field is Python's repr of the float it reads as
#   numpy   numpy.loadtxt(delimiter=',') gives float64 and those bits
#   pandas  read_csv types every column float64 and, with
#           float_precision='round_trip', gives those bits
# Usage: shortest_check.py TOOL CSV WANT. Exit status 0 when right, 1 when not
# (with what differs), 77 when the tool is not installed.
import struct
import sys

tool, csv, want_file = sys.argv[1:4]
want = open(want_file).read().split()


def bits(values):
    return ["nan" if v != v else struct.pack(">d", v).hex() for v in values]


def check(got, what):
    if got != want:
        bad = next(k for k, (g, w) in enumerate(zip(got, want)) if g != w) if len(got) == len(want) else -1
        print(f"{what}: {len(got)} values, want {len(want)}; first difference at {bad}")
        sys.exit(1)


if tool == "repr":
    fields = open(csv).read().replace("\n", ",").split(",")[:-1]
    words = {"Infinity": float("inf"), "-Infinity": float("-inf"), "NaN": float("nan")}
    for f in fields:
        if f not in words and repr(float(f)) != f:
            print(f"field {f!r} is not Python's repr {float(f)!r}")
            sys.exit(1)
    check(bits([words[f] if f in words else float(f) for f in fields]), "float()")
elif tool == "numpy":
    try:
        import numpy
    except ImportError:
        sys.exit(77)
    m = numpy.loadtxt(csv, delimiter=",", ndmin=2)
    if m.dtype != numpy.float64:
        print(f"numpy.loadtxt gives {m.dtype}")
        sys.exit(1)
    check(bits(m.ravel().tolist()), "numpy.loadtxt")
elif tool == "pandas":
    try:
        import pandas
    except ImportError:
        sys.exit(77)
    for precision in (None, "round_trip"):
        t = pandas.read_csv(csv, header=None, float_precision=precision)
        wrong = [str(d) for d in t.dtypes if d != "float64"]
        if wrong:
            print(f"read_csv (float_precision={precision}) types columns as {wrong}")
            sys.exit(1)
    check(bits(t.to_numpy().ravel().tolist()), "read_csv(float_precision='round_trip')")
else:
    sys.exit(f"unknown tool {tool}")
