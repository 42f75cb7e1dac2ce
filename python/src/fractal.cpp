// gridkit.fractal(): the escape-time picture computed into a new array,
// without the GIL, stopped between tiles by a signal (Ctrl-C).
#include <Python.h>
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "grid_request.hpp"
#include "run.hpp"

namespace py = pybind11;

namespace gridkit_python {

namespace {

[[noreturn]] void refuse(const char* argument, const char* form, const py::handle& value) {
  throw py::type_error(std::string("fractal(): argument '") + argument + "' must be " + form +
                       ", not " + std::string(py::str(py::type::of(value).attr("__name__"))));
}

// A sequence of `n` items, not a text.
bool sequence_of(const py::handle& value, std::size_t n) {
  return py::isinstance<py::sequence>(value) && !py::isinstance<py::str>(value) &&
         !py::isinstance<py::bytes>(value) && py::len(value) == n;
}

// A real number: a float, an int or anything with __float__ or __index__
// (numpy's scalars), never a text.
double real(const py::handle& value, const char* argument, const char* form) {
  const double v = PyFloat_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    refuse(argument, form, value);
  }
  return v;
}

// A whole number: an int or anything with __index__ (numpy's integers), not
// a float; one beyond 64 bits is shown as the largest.
std::int64_t whole(const py::handle& value, const char* argument, const char* form) {
  if (PyIndex_Check(value.ptr()) == 0) refuse(argument, form, value);
  const py::int_ n = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  int overflow_sign = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow_sign);
  return overflow_sign == 0 ? v : overflow_sign * std::numeric_limits<std::int64_t>::max();
}

// `n` reals from a sequence of them; TypeError naming `argument` otherwise.
template <std::size_t N>
std::array<double, N> reals(const py::handle& value, const char* argument, const char* form) {
  if (!sequence_of(value, N)) refuse(argument, form, value);
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  std::array<double, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = real(items[k], argument, form);
  return out;
}

// A point of the plane: a complex number, or a pair of reals (re, im).
std::optional<std::complex<double>> point(const py::object& value, const char* argument) {
  if (value.is_none()) return std::nullopt;
  if (PyComplex_Check(value.ptr()) != 0) return py::cast<std::complex<double>>(value);
  const auto xy = reals<2>(value, argument, "a complex number or a pair of reals (re, im)");
  return std::complex<double>(xy[0], xy[1]);
}

// size: N (N x N), or (points per line, lines) as fractal's --size WxH.
void set_size(const py::object& size, fractal::GridRequest& request) {
  constexpr const char* form = "an int N or a pair of ints (points per line, lines)";
  if (PyIndex_Check(size.ptr()) != 0) {
    request.width = request.height = whole(size, "size", form);
    return;
  }
  if (!sequence_of(size, 2)) refuse("size", form, size);
  const auto wh = py::reinterpret_borrow<py::sequence>(size);
  request.width = whole(wh[0], "size", form);
  request.height = whole(wh[1], "size", form);
}

py::array_t<double> fractal_values(const py::object& size, const py::object& window,
                                   const py::object& center, std::optional<double> width,
                                   std::int64_t iterations, double radius, const py::object& julia,
                                   const std::string& values, std::int64_t threads) {
  fractal::GridRequest request;
  set_size(size, request);
  if (!window.is_none()) {
    request.window = reals<4>(window, "window", "a sequence (x_min, x_max, y_min, y_max)");
  }
  request.center = point(center, "center");
  request.view_width = width;
  request.iterations = iterations;
  request.radius = radius;
  request.julia = point(julia, "julia");
  request.values = values;
  request.threads = threads;
  fractal::RunConfig config;
  config.quiet = true;
  if (const std::string why = fractal::settle_request(request, config); !why.empty()) {
    throw py::value_error("fractal(): " + why);
  }

  py::array_t<double> out(
      {static_cast<py::ssize_t>(config.height), static_cast<py::ssize_t>(config.width)});
  double* const data = out.mutable_data();
  bool done = false;
  {
    const py::gil_scoped_release unlocked;
    // Between its tiles the calling thread takes the GIL back for a moment to
    // run Python's signal handlers: a KeyboardInterrupt they raise stops the
    // work, and is raised once every thread has stopped.
    done = fractal::compute_grid(config, static_cast<int>(request.threads), data, [] {
      const py::gil_scoped_acquire locked;
      return PyErr_CheckSignals() == 0;
    });
  }
  if (!done) throw py::error_already_set();
  return out;
}

}  // namespace

void bind_fractal(py::module_& m) {
  m.def("fractal", &fractal_values, py::arg("size") = py::make_tuple(1000, 1000),
        py::arg("window") = py::none(), py::arg("center") = py::none(),
        py::arg("width") = py::none(), py::arg("iterations") = 100, py::arg("radius") = 10.0,
        py::arg("julia") = py::none(), py::arg("values") = "classic", py::arg("threads") = 0,
        R"(The escape-time picture that the program fractal writes, as an array.

Returns the doubles of fractal's matrix file for the same options, bit for
bit; every thread count gives the same bits.

Parameters
----------
size : int N, or (points per line, lines)
    The grid: (W, H) is fractal's --size WxH, in the order of Pillow's
    Image.size, and the result's shape is (H, W); N means N x N.
window : (x_min, x_max, y_min, y_max) or None
    The window, finite, x_min < x_max and y_min < y_max; default
    (-2.68, 1.32, -1.5, 1.5).
center, width : (x, y) or complex, and float, or None
    The window centred at center, width wide and as high as square pixels
    make it (width * lines / points per line); both or neither, and not with
    window.
iterations : int
    Iterations of z <- z*z + c, from 1.
radius : float
    The escape radius, finite and > 0 (> 1 for smooth values).
julia : (re, im) or complex, or None
    The Julia set of this c: z <- z*z + c from z = the grid point. Without
    window or center the window holds the disc of radius 2 about 0 across
    the grid's shorter side.
values : 'classic', 'count' or 'smooth'
    What each point holds: 'classic', ln of its colour (n - 1) * 254 //
    iterations for a point escaping at iteration n, ln 255 for one that
    never does; 'count', n or 0; 'smooth', n - log2(log|z_n| / log radius)
    or NaN.
threads : int
    0: every CPU the process may run on; n: at most n threads.

Returns
-------
numpy.ndarray of float64, shape (lines, points per line), C order: row i is
the file's line i + 1, the i-th point of the imaginary axis from its lower
end, column j the j-th point of the real axis from the left. matplotlib's
imshow shows it the right way up with origin='lower'.

Raises
------
ValueError
    A bad argument, saying which and why.
TypeError
    An argument of the wrong type.
MemoryError
    The array cannot be had.
KeyboardInterrupt
    Ctrl-C (or the exception of any signal handler) during the call.

The GIL is released while the picture is computed; between tiles of 4096
points the calling thread runs Python's signal handlers, so Ctrl-C stops it
there.)");
}

}  // namespace gridkit_python
