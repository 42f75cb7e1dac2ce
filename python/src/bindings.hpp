// The parts of the module gridkit._gridkit, each adding its functions to the
// module object it is given (module.cpp calls them all at import).
#pragma once

#include <pybind11/pybind11.h>

namespace gridkit_python {

// gridkit.TextFileError and the translation of the library's errors
// (errors.hpp).
void bind_errors(pybind11::module_& m);

// loadtxt, savetxt, load_npy and save_npy (io.cpp).
void bind_io(pybind11::module_& m);

// fractal (fractal.cpp).
void bind_fractal(pybind11::module_& m);

// colorize (colorize.cpp).
void bind_colorize(pybind11::module_& m);

// meshexp, meshexp_der, meshexp_der2 and get_meshexp_pars (mesh.cpp).
void bind_mesh(pybind11::module_& m);

}  // namespace gridkit_python
