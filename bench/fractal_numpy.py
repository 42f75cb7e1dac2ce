"""fractal's default picture in numpy, against gridkit.fractal(), in one process.

The numpy version is the fastest this author could write: whole-array
operations on the points still inside the radius only, each escaped point
parked at z = c = 0 (where it stays) and the arrays compacted once a quarter
of them are parked; the modulus test decided on |z|^2, already at hand from
the update, wherever it is clear by far more than its rounding, and by hypot,
as fractal decides it, for the few points near the circle. Its values are
checked bit for bit against gridkit.fractal()'s.

    python3 bench/fractal_numpy.py [--threads N]

prints both best times of --repeats calls and their ratio. Needs the built module on PYTHONPATH
(build/release/python).
"""

import argparse
import math
import sys
import time

import numpy as np

import gridkit

# |z|^2 beyond R^2 by this relative margin decides the modulus test without
# hypot: the squares' rounding (a few units of 2^-53) and hypot's (below one
# unit) are far smaller.
MARGIN = 1e-9


def axis(start, stop, n):
    """gridkit.linspace's points: start + k * ((stop - start) / (n - 1))."""
    if n == 1:
        return np.array([start])
    return start + np.arange(n, dtype=np.float64) * ((stop - start) / (n - 1))


def fractal_numpy(width=1000, height=1000, window=(-2.68, 1.32, -1.5, 1.5), iterations=100,
                  radius=10.0):
    """The classic values of the Mandelbrot set on a width x height grid."""
    x_min, x_max, y_min, y_max = window
    cr = np.tile(axis(x_min, x_max, width), height)
    ci = np.repeat(axis(y_min, y_max, height), width)
    colour = np.full(width * height, 255, dtype=np.uint8)
    index = np.arange(width * height, dtype=np.int64)
    zr = cr.copy()
    zi = ci.copy()
    lo = radius * radius * (1 - MARGIN)
    hi = radius * radius * (1 + MARGIN)
    rr = zr * zr
    ii = zi * zi
    s = np.empty_like(zr)
    t = np.empty_like(zr)
    outside = np.empty(zr.size, dtype=bool)
    close = np.empty(zr.size, dtype=bool)
    parked = 0

    def escaped(rr, ii, zr, zi):
        """The points outside the radius: |z| > radius, as hypot says it."""
        m = rr.size
        ss, out, near = s[:m], outside[:m], close[:m]
        np.add(rr, ii, out=ss)
        np.greater(ss, hi, out=out)
        np.greater_equal(ss, lo, out=near)
        near &= ~out
        if near.any():
            k = np.flatnonzero(near)
            out[k] = np.hypot(zr[k], zi[k]) > radius
        return out

    # Iteration 1 marks the points already outside, which never move.
    out = escaped(rr, ii, zr, zi)
    colour[out] = 0
    keep = ~out
    zr, zi, cr, ci, index = zr[keep], zi[keep], cr[keep], ci[keep], index[keep]
    rr, ii = rr[keep], ii[keep]
    for n in range(1, iterations + 1):
        m = zr.size
        if m == 0:
            break
        tt = t[:m]
        # z <- c + z * z, each operation rounded as fractal rounds it.
        np.multiply(zr, zi, out=tt)
        np.add(tt, tt, out=tt)
        np.subtract(rr, ii, out=rr)
        np.add(cr, rr, out=zr)
        np.add(ci, tt, out=zi)
        np.multiply(zr, zr, out=rr)
        np.multiply(zi, zi, out=ii)
        out = escaped(rr, ii, zr, zi)
        gone = np.flatnonzero(out)
        if gone.size == 0:
            continue
        colour[index[gone]] = (n - 1) * 254 // iterations
        # Parked at z = c = 0 they stay there and never escape again.
        for a in (zr, zi, cr, ci, rr, ii):
            a[gone] = 0.0
        index[gone] = -1
        parked += gone.size
        if 4 * parked > m:
            live = np.flatnonzero(index >= 0)
            zr, zi, cr, ci, index, rr, ii = (a[live] for a in (zr, zi, cr, ci, index, rr, ii))
            parked = 0
    logs = np.array([-math.inf] + [math.log(c) for c in range(1, 256)])
    return logs[colour].reshape(height, width)


def best_time(function, repeats):
    """function()'s result and its best time of `repeats` calls after a first."""
    result = function()
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return result, best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=0, help="gridkit's threads (0: all)")
    parser.add_argument("--repeats", type=int, default=5, help="timed calls of each, after one "
                        "untimed call (default 5); the best is shown")
    args = parser.parse_args()

    mine, numpy_time = best_time(fractal_numpy, args.repeats)
    theirs, gridkit_time = best_time(lambda: gridkit.fractal(threads=args.threads), args.repeats)
    same = mine.shape == theirs.shape and mine.tobytes() == theirs.tobytes()
    print(f"numpy           {numpy_time * 1e3:9.1f} ms")
    print(f"gridkit.fractal {gridkit_time * 1e3:9.1f} ms (threads={args.threads})")
    print(f"ratio           {numpy_time / gridkit_time:9.1f}x, values "
          + ("the same bits" if same else "DIFFERENT"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
