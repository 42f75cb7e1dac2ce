// gridkit.colorize(): a matrix of fractal's values drawn as fractal-png draws
// it, one pixel per point, into a new (lines, points, 3) uint8 array.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "colormaps.hpp"
#include "gridkit/types.hpp"
#include "render.hpp"
#include "value_kind.hpp"
#include "value_map.hpp"

namespace py = pybind11;

namespace gridkit_python {

namespace {

using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Builds the quoted list for the unknown-colormap message. The separator goes in before each name
// but the first, so maps a and b come out as 'a', 'b'.
std::string colormap_names() {
  std::string names;
  for (const fractal_png::Colormap& map : fractal_png::colormaps()) {
    if (!names.empty()) names += ", ";
    names += "'" + std::string(map.name) + "'";
  }
  return names;
}

// Every text argument is parsed before the values are looked at, so a wrong option fails before
// the matrix is allocated. The Values type makes pybind11 convert the input to a contiguous,
// row-major array of doubles, which the copy loop below depends on.
py::array_t<std::uint8_t> colorize(const Values& values, const std::string& colormap,
                                   const std::string& map, const std::string& interior,
                                   const std::optional<std::string>& kind_name) {
  if (values.ndim() != 2) {
    throw py::value_error("colorize(): values must be a 2-D array (lines, points per line), not " +
                          std::to_string(values.ndim()) + "-D");
  }
  const fractal_png::Colormap* const table = fractal_png::find_colormap(colormap);
  if (table == nullptr) {
    throw py::value_error("colorize(): unknown colormap '" + colormap + "': give one of " +
                          colormap_names());
  }
  const fractal_png::ParsedMap parsed = fractal_png::parse_map(map);
  if (!parsed.map) throw py::value_error("colorize(): " + parsed.error);
  const std::optional<fractal_png::Rgb> inside = fractal_png::parse_colour(interior);
  if (!inside) {
    throw py::value_error("colorize(): interior needs a colour as six hex digits RRGGBB, not '" +
                          interior + "'");
  }
  // Left empty when the caller passes None; the kind is then inferred from the matrix further
  // down.
  std::optional<fractal_png::ValueKind> kind;
  if (kind_name) {
    kind = fractal_png::parse_value_kind(*kind_name);
    if (!kind) {
      throw py::value_error("colorize(): values_kind needs 'classic', 'count' or 'smooth', not '" +
                            *kind_name + "'");
    }
  }
  const py::ssize_t lines = values.shape(0);
  const py::ssize_t points = values.shape(1);
  // RealMatrix and the picture's sides are int, so both lengths are checked here, before the casts
  // below could cut them short.
  if (lines > std::numeric_limits<int>::max() || points > std::numeric_limits<int>::max()) {
    throw py::value_error("colorize(): a " + std::to_string(lines) + " x " +
                          std::to_string(points) + " array is too large for a picture");
  }
  const double* const in = values.data();
  fractal_png::Image image;
  // Carries a failure out of the block without the GIL, so that the exception is thrown once the
  // lock is held again.
  std::string why;
  {
    const py::gil_scoped_release unlocked;
    // fractal-png's matrix: line i of the file is row i, stored column by
    // column.
    gridkit::RealMatrix d(static_cast<int>(lines), static_cast<int>(points));
    // Goes from numpy's 0-based row-major order to the matrix's 1-based indices: with 3 points per
    // line, i = 1 and j = 2 read in[5] and set d(2, 3).
    for (py::ssize_t i = 0; i < lines; ++i) {
      for (py::ssize_t j = 0; j < points; ++j) {
        d(static_cast<int>(i + 1), static_cast<int>(j + 1)) = in[i * points + j];
      }
    }
    // value_or evaluates its argument first, so the inference runs even for a given kind; its
    // answer counts only when there is none.
    const fractal_png::ValueKind k = kind.value_or(fractal_png::infer_value_kind(d));
    // An empty text means that the values fit the kind. Only then is anything drawn; otherwise
    // image stays empty and the throw below keeps it from being copied.
    why = fractal_png::check_values(d, k);
    if (why.empty()) {
      // The size is width first, hence columns before rows: one pixel for each point.
      image = fractal_png::render(d, fractal_png::map_values(d, k, *parsed.map), *table, *inside,
                                  {d.cols(), d.rows()});
    }
  }
  if (!why.empty()) throw py::value_error("colorize(): " + why);
  // The copy's length comes from the image, so it must hold exactly lines * points * 3 bytes: 2
  // lines of 3 points make 18. A change to the size given to render has to be matched in this
  // shape.
  py::array_t<std::uint8_t> out({lines, points, py::ssize_t{3}});
  std::memcpy(out.mutable_data(), image.rgb.data(), image.rgb.size());
  return out;
}

}  // namespace

void bind_colorize(py::module_& m) {
  // The text defaults pass through the same parsers as a caller's arguments, so each must stay a
  // spelling they accept. After kw_only, values_kind can be given by name only.
  m.def("colorize", &colorize, py::arg("values"), py::arg("colormap") = "viridis",
        py::arg("map") = "histogram", py::arg("interior") = "000000", py::kw_only(),
        py::arg("values_kind") = py::none(),
        R"(The pixels fractal-png draws of a matrix of fractal's values.

Draws one pixel per point, as fractal-png --pixel-per-point does, so that the
result is exactly the picture it writes of the same values.

Parameters
----------
values : 2-D array_like of floats, (lines, points per line)
    fractal's matrix: gridkit.fractal's result, or gridkit.loadtxt of
    fractal_ft.dat; any memory order.
colormap : 'viridis', 'magma' or 'grey'
    The colours of the escaping points, dark to light.
map : 'histogram', 'linear', 'log' or 'cycle=P'
    How their values spread over the colours: each colour as many points as
    another; linearly; logarithmically; or repeating every P. fractal-png's
    own default is 'linear' for classic values.
interior : str
    The colour of the points that never escape, RRGGBB or #RRGGBB.
values_kind : 'classic', 'count', 'smooth' or None (keyword only)
    What the values are (fractal-png's --values); None tells it from them as
    fractal-png does: NaN makes them smooth, ln k values classic, whole
    numbers with a 0 count.

Returns
-------
numpy.ndarray of uint8, shape (lines, points per line, 3): RGB, row 0 the
picture's top, which is the values' last line, so that matplotlib's imshow
and Pillow's Image.fromarray show it the right way up.

Raises
------
ValueError
    A bad argument, or values that are no picture of their kind (NaN among
    classic values, say), or a side beyond 1000000.
MemoryError
    The picture cannot be had.

The GIL is released while drawing.)");
}

}  // namespace gridkit_python
