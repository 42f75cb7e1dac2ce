// The extension module gridkit._gridkit, which the package gridkit re-exports.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "gridkit/utils/error.hpp"

// No call from Python may end the interpreter: every routine of the library
// throws from import on, and its errors become Python exceptions.
PYBIND11_MODULE(_gridkit, m) {
  gridkit::set_failure_mode(gridkit::failure_mode::throw_error);
  m.doc() = "gridkit's numerical routines and matrix files for numpy (see the package gridkit).";
  gridkit_python::bind_errors(m);
  gridkit_python::bind_io(m);
  gridkit_python::bind_fractal(m);
  gridkit_python::bind_colorize(m);
  gridkit_python::bind_mesh(m);
}
