"""gridkit for numpy users: its matrix files, exact and many times faster.

    import gridkit
    z = gridkit.loadtxt("fractal_ft.dat")   # numpy.loadtxt's shape and bits
    gridkit.savetxt("copy.dat", z)           # reads back to the same bits
    v = gridkit.fractal(size=(1600, 1200))  # fractal's values, bit for bit
    rgb = gridkit.colorize(v)                # fractal-png's pixels, for imshow
    r = gridkit.meshexp(0.0, 10.0, 20.0, 100)  # 101 points, geometric spacing

The functions release the GIL while they work; every failure is a Python
exception (gridkit.TextFileError for a file gridkit cannot read), never the
end of the interpreter. See help() of each function.
"""

from ._gridkit import (TextFileError, colorize, fractal, get_meshexp_pars, load_npy, loadtxt,
                       meshexp, meshexp_der, meshexp_der2, save_npy, savetxt)

__all__ = ["TextFileError", "colorize", "fractal", "get_meshexp_pars", "load_npy", "loadtxt",
           "meshexp", "meshexp_der", "meshexp_der2", "save_npy", "savetxt"]
