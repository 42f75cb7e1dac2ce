"""gridkit for numpy users: its matrix files, exact and many times faster.

    import gridkit
    z = gridkit.loadtxt("fractal_ft.dat")   # numpy.loadtxt's shape and bits
    gridkit.savetxt("copy.dat", z)           # reads back to the same bits

The functions release the GIL while they work; every failure is a Python
exception (gridkit.TextFileError for a file gridkit cannot read), never the
end of the interpreter. See help() of each function.
"""

from ._gridkit import TextFileError, load_npy, loadtxt, save_npy, savetxt

__all__ = ["TextFileError", "load_npy", "loadtxt", "save_npy", "savetxt"]
