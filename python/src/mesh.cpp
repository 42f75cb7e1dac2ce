// The exponential meshes: meshexp, its derivatives and get_meshexp_pars, with
// numpy arrays in and out.
#include "gridkit/mesh.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "bindings.hpp"
#include "gridkit/types.hpp"

namespace py = pybind11;

namespace gridkit_python {

namespace {

using Mesh = gridkit::RealVector (*)(double, double, double, int);

// The vector as a 1-D array that owns its storage: no copy.
py::array_t<double> owning_array(gridkit::RealVector&& v) {
  const auto n = static_cast<py::ssize_t>(v.size());
  // An empty vector needs no owner: the result is a fresh array of length 0.
  if (n == 0) return py::array_t<double>(0);
  // The vector moves to the heap because the array points into its storage, which must outlive
  // this call.
  auto* const kept = new gridkit::RealVector(std::move(v));
  // The capsule deletes the vector once the last array or view that refers to it is gone. It
  // exists before the array does, so a failure to build the array frees the vector too.
  const py::capsule owner(kept, [](void* p) { delete static_cast<gridkit::RealVector*>(p); });
  // Shape, stride in bytes, data and base: naming a base makes numpy use the memory in place
  // instead of copying it.
  return {{n}, {static_cast<py::ssize_t>(sizeof(double))}, kept->data(), owner};
}

// `function` of the mesh, the interval count checked to fit its int.
py::array_t<double> mesh_values(Mesh function, const char* name, double rmin, double rmax, double a,
                                std::int64_t N) {
  // N arrives as 64 bits so that a count too large is refused by name here; with a 32-bit int, the
  // cast below would turn 2147483648 into -2147483648. Zero and negative counts pass on to
  // `function`.
  if (N < std::numeric_limits<int>::min() || N > std::numeric_limits<int>::max()) {
    throw py::value_error(
        std::string(name) + ": N must be from " + std::to_string(std::numeric_limits<int>::min()) +
        " to " + std::to_string(std::numeric_limits<int>::max()) + ", not " + std::to_string(N));
  }
  // Declared outside the block so that the result outlives it. The block's end takes the GIL back,
  // also when `function` throws, before any Python object is made.
  gridkit::RealVector v;
  {
    const py::gil_scoped_release unlocked;
    v = function(rmin, rmax, a, static_cast<int>(N));
  }
  return owning_array(std::move(v));
}

// With forcecast, input of another type, such as integers, is converted to double first. No
// contiguous layout is asked for, so the elements are read through a view that follows the
// strides.
py::tuple mesh_parameters(const py::array_t<double, py::array::forcecast>& R) {
  if (R.ndim() != 1) {
    throw py::value_error("get_meshexp_pars: R must be a 1-D array, not " +
                          std::to_string(R.ndim()) + "-D");
  }
  // Must come before the cast to int below.
  if (R.shape(0) > std::numeric_limits<int>::max()) {
    throw py::value_error("get_meshexp_pars: R holds more points than an int counts");
  }
  const auto n = static_cast<int>(R.shape(0));
  gridkit::RealVector r(n);
  const auto view = R.unchecked<1>();
  // The vector counts from 1 and the view from 0: view(0) goes to r(1), view(n - 1) to r(n).
  for (int k = 0; k < n; ++k) r(k + 1) = view(k);
  double rmin = 0;
  double rmax = 0;
  double a = 0;
  int intervals = 0;
  // Fills the four results by reference. Too few points are not caught above but left to this
  // call. For R = [0, 1, 3] the tuple is (0, 3, 2, 2).
  gridkit::get_meshexp_pars(r, rmin, rmax, a, intervals);
  return py::make_tuple(rmin, rmax, a, intervals);
}

// The three functions of the mesh, each bound with the same arguments.
struct MeshFunction {
  // Both the Python name and the prefix of the range error in mesh_values.
  const char* name;
  Mesh function;
  const char* doc;
};

constexpr std::array<MeshFunction, 3> mesh_functions = {{
    {"meshexp", gridkit::meshexp, R"(The N + 1 points of the exponential mesh from rmin to rmax.

The spacing grows geometrically so that the last interval is a times the
first: point k (k = 0 ... N) is rmin + (exp(beta * k) - 1) * alpha, with
beta = ln(a) / (N - 1) and alpha = (rmax - rmin) / (exp(beta * N) - 1). a
equal to 1 gives the uniform mesh rmin + k * ((rmax - rmin) / N) (N = 0:
[rmin], N = -1: an empty array); N = 1 gives [rmin, rmax] whatever a is.
Every operation is rounded separately: the values are the same bits as the
C++ library's. Returns a new float64 array.

Raises ValueError for a <= 0 or NaN ("meshexp: a > 0 required"), N <= 0 with
a != 1 ("meshexp: N >= 1 required") and N < -1 with a == 1.)"},
    {"meshexp_der", gridkit::meshexp_der,
     R"(The first derivative of meshexp(rmin, rmax, a, N) by the point index.

Value k (k = 0 ... N) is exp(beta * k) * (alpha * beta), alpha and beta as
for meshexp. Returns a new float64 array of N + 1 values. Raises ValueError
for a <= 0, for a == 1 ("meshexp_der: a == 1 not implemented") and for
N <= 1, in that order.)"},
    {"meshexp_der2", gridkit::meshexp_der2,
     R"(The second derivative of meshexp(rmin, rmax, a, N) by the point index.

Value k (k = 0 ... N) is exp(beta * k) * ((beta * beta) * alpha). Returns a
new float64 array of N + 1 values. Raises ValueError as meshexp_der does,
its messages starting "meshexp_der2:".)"},
}};

}  // namespace

void bind_mesh(py::module_& m) {
  for (const MeshFunction& f : mesh_functions) {
    // The lambda keeps its own copy of the entry, whose pointers lead to literals and functions
    // that last as long as the program.
    m.def(
        f.name,
        [f](double rmin, double rmax, double a, std::int64_t N) {
          return mesh_values(f.function, f.name, rmin, rmax, a, N);
        },
        py::arg("rmin"), py::arg("rmax"), py::arg("a"), py::arg("N"), f.doc);
  }
  m.def("get_meshexp_pars", &mesh_parameters, py::arg("R"),
        R"(The parameters (rmin, rmax, a, N) of an exponential mesh R.

R is a 1-D array of n >= 2 points: rmin = R[0], rmax = R[-1],
a = (R[-1] - R[-2]) / (R[1] - R[0]) and N = n - 1. For a mesh made by
meshexp with N >= 2 they are its parameters up to rounding; two points give
a = 1 and N = 1. Raises ValueError for fewer than 2 points.)");
}

}  // namespace gridkit_python
