#!/usr/bin/env python3
"""numpy and gridkit's .npy files, both ways.

    npy_numpy_check.py DIR ROWS COLS

Checks that numpy.load reads DIR/ours.npy as a ROWS x COLS C-order array of
little-endian doubles whose bytes are DIR/ours.raw. Then writes numpy's own
files DIR/numpy_*.npy (each byte order, layout and format version numpy
writes), each with its values beside it in DIR/numpy_*.raw, row by row in
little-endian order, for the caller to read. Exits 77 (skipped) without numpy.
"""
import sys
from pathlib import Path

try:
    import numpy
except ImportError:
    print("numpy is not installed: skipped")
    sys.exit(77)

folder = Path(sys.argv[1])
shape = (int(sys.argv[2]), int(sys.argv[3]))

ours = numpy.load(folder / "ours.npy")
problems = []
if ours.dtype != numpy.dtype("<f8"):
    problems.append(f"dtype {ours.dtype.str}")
if ours.shape != shape:
    problems.append(f"shape {ours.shape}, not {shape}")
if not ours.flags["C_CONTIGUOUS"]:
    problems.append("not C order")
if ours.tobytes() != (folder / "ours.raw").read_bytes():
    problems.append("other bits than written")
if problems:
    print("ours.npy: " + "; ".join(problems))
    sys.exit(1)

rng = numpy.random.default_rng(27)
base = numpy.frombuffer(rng.bytes(8 * 23 * 17), dtype="<f8").reshape(23, 17)
arrays = {
    "c": base,
    "fortran": numpy.asfortranarray(base),
    "big": base.astype(">f8"),
    "big_fortran": numpy.asfortranarray(base.astype(">f8")),
    "no_rows": numpy.zeros((0, 4)),
    "column": base[:, :1].copy(),
}
for name, a in arrays.items():
    numpy.save(folder / f"numpy_{name}.npy", a)
    (folder / f"numpy_{name}.raw").write_bytes(a.astype("<f8").tobytes(order="C"))
for version in ((2, 0), (3, 0)):
    name = f"v{version[0]}"
    with open(folder / f"numpy_{name}.npy", "wb") as f:
        numpy.lib.format.write_array(f, base, version=version)
    (folder / f"numpy_{name}.raw").write_bytes(base.tobytes())
