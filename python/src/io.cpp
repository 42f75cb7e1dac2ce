// gridkit.loadtxt, savetxt, load_npy and save_npy: the library's matrix files
// for numpy, with numpy's names and meanings where they match.
//
// A matrix read is handed to numpy without a copy: the ndarray's base is a
// capsule that owns the RealMatrix, whose column-major storage makes the
// array Fortran-ordered. The library runs with the GIL released.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "errors.hpp"
#include "gridkit/matrix_text/load_options.hpp"
#include "gridkit/matrix_text/read_matrix.hpp"
#include "gridkit/matrix_text/read_npy.hpp"
#include "gridkit/matrix_text/save_options.hpp"
#include "gridkit/matrix_text/write_matrix.hpp"
#include "gridkit/matrix_text/write_npy.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils/thread_count.hpp"

namespace py = pybind11;

namespace gridkit_python {
namespace {

// Being noreturn, this and value_error let callers go on after a failed check without a return of
// their own.
[[noreturn]] void type_error(const std::string& message) {
  throw py::type_error(message);
}

[[noreturn]] void value_error(const std::string& message) {
  throw py::value_error(message);
}

std::string repr_of(const py::handle& h) { return py::repr(h).cast<std::string>(); }

std::string type_name(const py::handle& h) {
  return py::str(py::type::handle_of(h).attr("__name__")).cast<std::string>();
}

// A Python integer (anything with __index__) in [low, high]; `name` names
// the argument in the errors.
long long index_in(const py::handle& value, const char* name, long long low, long long high) {
  // Checked first so that a float such as 2.0 is refused by type instead of being rounded to an
  // integer.
  if (PyIndex_Check(value.ptr()) == 0) {
    type_error(std::string(name) + " must be an integer, not " +
               type_name(value));
  }
  const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  // Null means that the object's own __index__ raised; that exception is passed on unchanged.
  if (!i) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  // The overflow flag has to be tested besides the range: on overflow n is -1, which is a valid
  // max_rows, so 2**70 would otherwise pass as -1. The message prints the Python integer, which
  // still has its full value.
  if (overflow != 0 || n < low || n > high) {
    value_error(std::string(name) + " is " + repr_of(i) + "; it must be from " +
                std::to_string(low) + " to " + std::to_string(high));
  }
  return n;
}

// ---- file names and contents ----

// A file name as the library takes it: os.fspath, then the bytes os.fsencode
// gives a str.
std::optional<std::string> path_of(const py::handle& fname) {
  // An empty result means "not a file name" and is no error here: source_of goes on to try other
  // kinds of input, while output_path raises.
  const py::module_ os = py::module_::import("os");
  py::object name;
  if (PyUnicode_Check(fname.ptr()) || PyBytes_Check(fname.ptr()) ||
      py::isinstance(fname, os.attr("PathLike"))) {
    name = os.attr("fspath")(fname);
  } else {
    return std::nullopt;
  }
  // Bytes names are left alone; only a str goes through the file system encoding.
  if (PyUnicode_Check(name.ptr())) name = os.attr("fsencode")(name);
  return name.cast<std::string>();
}

// The text of a file object: what read() returns, a str encoded as UTF-8.
py::bytes contents_of(const py::handle& file) {
  py::object data = file.attr("read")();
  if (PyUnicode_Check(data.ptr())) data = data.attr("encode")("utf-8", "surrogateescape");
  if (!PyBytes_Check(data.ptr())) {
    type_error("fname.read() returned " +
               type_name(data) +
               ", not str or bytes");
  }
  return py::reinterpret_borrow<py::bytes>(data);
}

// The lines of an iterable, each ended by a line-feed unless it has one.
py::bytes lines_of(const py::handle& lines) {
  // The items "1 2" and "3 4\n" give "1 2\n3 4\n", and an empty item gives an empty line, so the
  // line numbers in errors follow the items as long as none holds a line-feed inside.
  std::string text;
  for (const py::handle line : lines) {
    std::string_view piece;
    // Owns the bytes that piece looks into, so it must live until they have been appended.
    py::object encoded;
    if (PyUnicode_Check(line.ptr())) {
      encoded = py::reinterpret_borrow<py::object>(line).attr("encode")("utf-8", "surrogateescape");
    } else if (PyBytes_Check(line.ptr())) {
      encoded = py::reinterpret_borrow<py::object>(line);
    } else {
      type_error("fname: a line of the iterable is " +
                 type_name(line) +
                 ", not str or bytes");
    }
    piece = std::string_view(PyBytes_AS_STRING(encoded.ptr()),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    text += piece;
    if (piece.empty() || piece.back() != '\n') text += '\n';
  }
  return py::bytes(text);
}

// The modules that numpy.loadtxt opens compressed files with, by suffix.
const char* decompressor_for(std::string_view path) {
  // The size test comes first because the subtraction is unsigned and would wrap for a path
  // shorter than the suffix. The comparison is case-sensitive: "a.GZ" counts as a plain file.
  auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends_with(".gz")) return "gzip";
  if (ends_with(".bz2")) return "bz2";
  if (ends_with(".xz") || ends_with(".lzma")) return "lzma";
  return nullptr;
}

// What loadtxt reads: a file by name, or a text held by a bytes object.
struct Source {
  // Used only when in_memory is false; otherwise text holds the input.
  std::string path;
  // Keeps the bytes object alive while the parser reads it in place. Being a Python object, it
  // must be created and destroyed with the GIL held.
  py::bytes text;
  bool in_memory = false;
};

Source source_of(const py::handle& fname) {
  Source s;
  // The order of the tests matters: a str is also iterable, and so is an open file, so names are
  // tried first, then objects with read(), and plain iterables last.
  if (std::optional<std::string> path = path_of(fname)) {
    if (const char* module = decompressor_for(*path)) {
      // Opens the caller's fname, not the encoded path, in binary mode, so that the parser gets
      // the decompressed bytes as they are.
      const py::object file = py::module_::import(module).attr("open")(fname, "rb");
      // The file was opened here, so it is closed here, on failure as well as on success; the
      // first exception is then thrown on.
      try {
        s.text = contents_of(file);
      } catch (...) {
        file.attr("close")();
        throw;
      }
      file.attr("close")();
      s.in_memory = true;
    } else {
      s.path = std::move(*path);
    }
  } else if (py::hasattr(fname, "read")) {
    // A file object belongs to the caller: it is read from its current position and left open.
    s.text = contents_of(fname);
    s.in_memory = true;
  } else if (py::isinstance<py::iterable>(fname)) {
    s.text = lines_of(fname);
    s.in_memory = true;
  } else {
    type_error("fname must be a str, bytes, an os.PathLike, an open file or an iterable of "
               "lines, not " +
               type_name(fname));
  }
  return s;
}

// ---- loadtxt's options ----

// A text argument as bytes of the file: str encoded as UTF-8, bytes as they are.
std::optional<std::string> text_of(const py::handle& value) {
  if (PyUnicode_Check(value.ptr())) {
    return py::reinterpret_borrow<py::object>(value)
        .attr("encode")("utf-8", "surrogateescape")
        .cast<std::string>();
  }
  if (PyBytes_Check(value.ptr())) return value.cast<std::string>();
  // Neither str nor bytes: each caller words its own error.
  return std::nullopt;
}

std::string comment_marker(const py::handle& comments) {
  if (comments.is_none()) return {};
  // A single str is tried before the iterable case, since it is iterable too: "//" would otherwise
  // count as two markers and be refused.
  if (std::optional<std::string> marker = text_of(comments)) return *marker;
  if (!py::isinstance<py::iterable>(comments)) {
    type_error("comments must be a str, a sequence of str or None, not " + repr_of(comments));
  }
  std::vector<std::string> markers;
  for (const py::handle c : comments) {
    std::optional<std::string> marker = text_of(c);
    if (!marker) type_error("comments: " + repr_of(c) + " is not a str");
    markers.push_back(std::move(*marker));
  }
  if (markers.size() > 1) {
    type_error("comments: gridkit.loadtxt takes one comment marker, not " +
               std::to_string(markers.size()));
  }
  // An empty sequence means the same as None: no marker.
  return markers.empty() ? std::string() : markers.front();
}

char delimiter_char(const py::handle& delimiter) {
  // The zero character stands for "no delimiter given", in which case blanks and tabs separate the
  // values.
  if (delimiter.is_none()) return '\0';
  const std::optional<std::string> text = text_of(delimiter);
  // The length is counted in bytes, so a non-ASCII character in a str fails by its size, as "é"
  // takes two bytes in UTF-8. The last test is for a bytes argument holding one byte above 127;
  // the cast is needed because plain char may be signed.
  if (!text || text->size() != 1 || static_cast<unsigned char>((*text)[0]) > 127) {
    type_error("delimiter must be a single ASCII character or None, not " + repr_of(delimiter));
  }
  return (*text)[0];
}

// An empty result stands for every column, so it may come from None only. Python's (0, 2, -1)
// becomes 1, 3, -1: numbers from the start move up by one, those from the end stay as they are.
std::vector<int> column_numbers(const py::handle& usecols) {
  std::vector<int> columns;
  if (usecols.is_none()) return columns;
  auto add = [&](const py::handle& c) {
    // numpy's 0, 1, ... from the start and -1, -2, ... from the end of the
    // first row are the library's 1, 2, ... and -1, -2, ...
    const long long k = index_in(c, "usecols", -static_cast<long long>(INT_MAX), INT_MAX - 1);
    columns.push_back(static_cast<int>(k < 0 ? k : k + 1));
  };
  if (PyIndex_Check(usecols.ptr()) != 0) {
    add(usecols);
    return columns;
  }
  if (!py::isinstance<py::iterable>(usecols)) {
    type_error("usecols must be an integer, a sequence of integers or None, not " +
               repr_of(usecols));
  }
  for (const py::handle c : usecols) add(c);
  // Refused because the library would receive the same empty list as for None, and would read all
  // columns instead of none.
  if (columns.empty()) type_error("usecols: gridkit.loadtxt takes at least one column");
  return columns;
}

bool is_float64(const py::handle& dtype) {
  const py::object np = py::module_::import("numpy");
  // Building a dtype from the argument first makes float, 'f8' and numpy.float64 compare equal. An
  // argument that numpy cannot turn into a dtype raises numpy's own error.
  return np.attr("dtype")(dtype).equal(np.attr("dtype")("float64"));
}

// numpy's names for encodings in which ASCII digits are single bytes.
bool ascii_compatible(const py::handle& encoding) {
  if (encoding.is_none()) return true;
  if (!PyUnicode_Check(encoding.ptr())) return false;
  // numpy's special value "bytes" names no codec, so it has to be accepted before the lookup.
  if (encoding.cast<std::string>() == "bytes") return true;
  py::object info;
  try {
    // The lookup reduces aliases to one name, so "UTF8" and "utf_8" both arrive as "utf-8", and
    // "latin1" as "iso8859-1".
    info = py::module_::import("codecs").attr("lookup")(encoding);
  } catch (const py::error_already_set&) {
    // An unknown encoding is reported by the caller as a refused argument, not as Python's
    // LookupError.
    return false;
  }
  const auto name = info.attr("name").cast<std::string>();
  return name == "utf-8" || name == "ascii" || name == "iso8859-1" || name == "latin-1" ||
         name == "cp1252";
}

// The numpy.loadtxt arguments beyond gridkit's own: those it honours (unpack)
// or whose value changes nothing; any other value raises TypeError naming it.
struct NumpyArguments {
  // Handed to loadtxt, which transposes the finished array.
  bool unpack = false;
};

NumpyArguments numpy_arguments(const py::kwargs& kwargs) {
  NumpyArguments a;
  for (const auto& item : kwargs) {
    const py::handle value = item.second;
    const auto name = item.first.cast<std::string>();
    // Names the argument and its value ahead of the reason, as in "loadtxt: converters={}:
    // gridkit.loadtxt takes no converters".
    const auto refuse = [&](const std::string& why) {
      std::string message = "loadtxt: ";
      message += name;
      message += '=';
      message += repr_of(value);
      message += ": ";
      message += why;
      type_error(message);
    };
    if (name == "dtype") {
      if (!is_float64(value)) refuse("gridkit.loadtxt reads float64 values only");
    } else if (name == "converters") {
      if (!value.is_none()) refuse("gridkit.loadtxt takes no converters");
    } else if (name == "unpack") {
      const int truth = PyObject_IsTrue(value.ptr());
      // A negative result means that the value's truth test raised, as it does for a numpy array
      // of several elements.
      if (truth < 0) throw py::error_already_set();
      a.unpack = truth == 1;
    } else if (name == "encoding") {
      if (!ascii_compatible(value)) refuse("gridkit.loadtxt reads ASCII numbers from bytes");
    } else if (name == "quotechar") {
      if (!value.is_none()) refuse("gridkit.loadtxt has no quoted fields");
    } else if (name == "like") {
      if (!value.is_none()) refuse("gridkit.loadtxt returns numpy arrays only");
    } else {
      type_error("loadtxt() got an unexpected keyword argument '" + name + "'");
    }
  }
  return a;
}

// ---- arrays ----

// The matrix as an ndarray of `shape` over its own storage, without a copy:
// the array's base owns the matrix. `strides` in bytes.
py::array array_of(gridkit::RealMatrix m, const std::vector<py::ssize_t>& shape,
                   const std::vector<py::ssize_t>& strides) {
  // Without elements there is no storage worth sharing, so numpy allocates an empty array of the
  // shape and the strides are not used.
  if (m.size() == 0) return py::array_t<double>(shape);
  // Moved to the heap because the array outlives this call; its address must stay fixed until the
  // capsule deletes it.
  auto owned = std::make_unique<gridkit::RealMatrix>(std::move(m));
  const py::capsule base(owned.get(),
                         [](void* p) { delete static_cast<gridkit::RealMatrix*>(p); });
  // Released only after the capsule exists: had its constructor thrown, owned would still free the
  // matrix. From here on the capsule is the one owner.
  gridkit::RealMatrix* const held = owned.release();  // the capsule's now
  // Passing a base is what makes pybind11 wrap the memory; without one it would copy the data.
  return py::array_t<double>(shape, strides, held->data(), base);
}

// The matrix (Fortran order) in numpy.loadtxt's shape for ndmin. A matrix
// without rows is (0, k) for k picked columns (1 without usecols); then, for
// ndmin < 2, the dimensions of length 1 are squeezed out, and ndmin = 1 makes
// a scalar (1,).
py::array shaped(gridkit::RealMatrix m, int ndmin, std::size_t picked) {
  // With ndmin = 0, a 3 x 1 or a 1 x 3 matrix gives shape (3,), a 1 x 1 matrix gives (), and a 3 x
  // 2 matrix stays as it is. An input without rows gives (0,), or (0, 2) when two columns were
  // picked.
  const auto rows = static_cast<py::ssize_t>(m.rows());
  const auto cols = m.rows() == 0 ? static_cast<py::ssize_t>(std::max<std::size_t>(picked, 1))
                                  : static_cast<py::ssize_t>(m.cols());
  constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
  if (ndmin == 2 || (rows != 1 && cols != 1)) {
    // Column-major strides: one double down a column, a whole column across a row. With 3 rows
    // that is 8 and 24 bytes.
    return array_of(std::move(m), {rows, cols}, {item, item * rows});
  }
  if (rows != 1 || cols != 1 || ndmin == 1) {
    // A single row and a single column both lie contiguously in the matrix's storage, so a stride
    // of one double serves either.
    return array_of(std::move(m), {rows == 1 ? cols : rows}, {item});
  }
  return array_of(std::move(m), {}, {});
}

// X as the float64 array that savetxt and save_npy write: 1-D as one column
// (numpy.savetxt's rule) when `one_d_as_column`, else 2-D only; a matrix of
// the same values.
gridkit::RealMatrix matrix_of(const py::handle& x, bool one_d_as_column, const char* who) {
  // asarray lets lists and other array-likes in, and does not copy an existing array.
  const py::object np = py::module_::import("numpy");
  py::array a = np.attr("asarray")(x);
  const py::dtype type = a.dtype();
  const char kind = type.kind();
  // Decided by type, not by value: a double has 53 significant bits, enough for any 32-bit integer
  // but not for every 64-bit one, as 2**53 + 1 shows. An int64 array is therefore refused even
  // when its numbers are small.
  const bool exact = (kind == 'f' && type.itemsize() <= 8) ||
                     ((kind == 'i' || kind == 'u' || kind == 'b') && type.itemsize() <= 4);
  if (!exact) {
    type_error(std::string(who) + ": X holds " + repr_of(type) +
               " values, which are not all float64 values; gridkit writes floats and "
               "integers of up to 32 bits");
  }
  if (one_d_as_column ? (a.ndim() < 1 || a.ndim() > 2) : a.ndim() != 2) {
    value_error(std::string(who) + ": expected " + (one_d_as_column ? "a 1-D or 2-D" : "a 2-D") +
                " array, got a " + std::to_string(a.ndim()) + "-D array");
  }
  // After this the elements are doubles in the machine's byte order, which the byte copy below
  // relies on. An array that already is float64 is not copied.
  a = a.attr("astype")("float64", py::arg("copy") = false);
  const py::ssize_t rows = a.shape(0);
  const py::ssize_t cols = a.ndim() == 2 ? a.shape(1) : 1;
  // Comes before the casts to int, which would cut larger lengths short.
  if (rows > INT_MAX || cols > INT_MAX) {
    value_error(std::string(who) + ": X is too large for a gridkit matrix (at most " +
                std::to_string(INT_MAX) + " rows and columns)");
  }
  // Strides are in bytes and can be negative, as in a reversed view, so the addresses are worked
  // out on a char pointer.
  const py::ssize_t row_stride = a.strides(0);
  const py::ssize_t col_stride = a.ndim() == 2 ? a.strides(1) : 0;
  const char* base = static_cast<const char*>(a.data());
  // Stays in force until the function returns, so nothing below may call Python. The Python
  // objects are declared earlier and thus destroyed later, when the GIL is held again.
  py::gil_scoped_release unlocked;
  gridkit::RealMatrix m(static_cast<int>(rows), static_cast<int>(cols));
  double* out = m.data();
  // Columns form the outer loop because out runs straight through column-major storage: [[1, 2],
  // [3, 4]] is stored as 1, 3, 2, 4. memcpy also reads elements that are not aligned for a double.
  for (py::ssize_t j = 0; j < cols; ++j) {
    const char* column = base + j * col_stride;
    for (py::ssize_t i = 0; i < rows; ++i) {
      std::memcpy(out++, column + i * row_stride, sizeof(double));
    }
  }
  return m;
}

std::string output_path(const py::handle& fname, const char* who) {
  // Takes names only: a file object or an iterable, which source_of accepts, is a TypeError here.
  std::optional<std::string> path = path_of(fname);
  if (!path) {
    type_error(std::string(who) + ": fname must be a str, bytes or an os.PathLike naming the "
               "file, not " +
               type_name(fname));
  }
  return std::move(*path);
}

// ---- the functions ----

py::object loadtxt(const py::object& fname, const py::object& comments,
                   const py::object& delimiter, const py::object& skiprows,
                   const py::object& usecols, const py::object& max_rows,
                   const py::object& ndmin, const py::object& threads, const py::kwargs& kwargs) {
  // All options are checked before source_of runs, so a bad one raises before a file object or an
  // iterator has been consumed.
  const NumpyArguments numpy = numpy_arguments(kwargs);
  gridkit::LoadOptions options;
  options.comments = comment_marker(comments);
  options.delimiter = delimiter_char(delimiter);
  options.skiprows = static_cast<int>(index_in(skiprows, "skiprows", 0, INT_MAX));
  options.usecols = column_numbers(usecols);
  // None becomes -1, no limit; the range lets a caller write -1 as well.
  options.max_rows = max_rows.is_none() ? -1 : index_in(max_rows, "max_rows", -1, LLONG_MAX);
  const auto min_dims = static_cast<int>(index_in(ndmin, "ndmin", 0, 2));
  const auto thread_count = static_cast<int>(index_in(threads, "threads", 0, INT_MAX));
  const Source source = source_of(fname);

  gridkit::RealMatrix m;
  // The lock's guard is declared inside the try block, so unwinding takes the GIL back before the
  // handler runs; raised needs it.
  try {
    const py::gil_scoped_release unlocked;
    // Holds for the calls made on this thread until the block ends. A count of 0 leaves the
    // process's own setting in force.
    const gridkit::thread_count_scope scope(thread_count);
    if (source.in_memory) {
      // A view without a copy. source holds a reference and bytes objects are immutable, so the
      // text stays valid and unchanged while other Python threads run.
      const std::string_view text(PyBytes_AS_STRING(source.text.ptr()),
                                  static_cast<std::size_t>(PyBytes_GET_SIZE(source.text.ptr())));
      m = gridkit::parse_matrix(text, options);
    } else {
      m = gridkit::read_matrix(source.path, options);
    }
  } catch (const gridkit::error& e) {
    throw raised(e, "loadtxt");
  }
  if (m.rows() == 0) {
    const std::string warning =
        "loadtxt: input contained no data: \"" + py::str(fname).cast<std::string>() + "\"";
    // A nonzero result means that the warning filters turned the warning into an exception, which
    // must then be raised instead of returning an array.
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  }
  // The number of picked columns is passed on because a matrix without rows needs it for its
  // second dimension.
  py::object result = shaped(std::move(m), min_dims, options.usecols.size());
  // T is a view that keeps the first array alive, so unpacking copies nothing; a 1-D result is
  // unchanged by it.
  if (numpy.unpack) result = result.attr("T");
  return result;
}

void savetxt(const py::object& fname, const py::object& x, const std::string& fmt,
             const std::string& delimiter, const std::string& header, const std::string& footer,
             const std::string& comments, const py::kwargs& kwargs) {
  // As in loadtxt, numpy's further arguments are accepted only with values that leave the output
  // as it is; an unknown name is refused as Python itself would do it.
  for (const auto& [key, value] : kwargs) {
    const auto name = key.cast<std::string>();
    if (name == "newline") {
      if (!(PyUnicode_Check(value.ptr()) && value.cast<std::string>() == "\n")) {
        type_error("savetxt: newline=" + repr_of(value) + ": gridkit ends lines with '\\n' only");
      }
    } else if (name == "encoding") {
      if (!ascii_compatible(value)) {
        type_error("savetxt: encoding=" + repr_of(value) + ": gridkit writes UTF-8 text");
      }
    } else {
      type_error("savetxt() got an unexpected keyword argument '" + name + "'");
    }
  }
  gridkit::SaveOptions options;
  if (fmt == "shortest") {
    options.shortest = true;
  } else if (fmt != "classic") {
    type_error("savetxt: fmt=" + repr_of(py::str(fmt)) +
               ": gridkit writes fmt='shortest' or fmt='classic' only");
  }
  options.delimiter = delimiter;
  options.header = header;
  options.footer = footer;
  options.comments = comments;
  // The name is checked before X is copied, so a wrong fname costs no matrix.
  const std::string path = output_path(fname, "savetxt");
  // The matrix is a copy of X, so other Python threads may change the array during the write
  // without affecting the file.
  const gridkit::RealMatrix m = matrix_of(x, true, "savetxt");
  try {
    const py::gil_scoped_release unlocked;
    gridkit::write_matrix(path, m, options);
  } catch (const gridkit::error& e) {
    throw raised(e, "savetxt");
  }
}

py::object load_npy(const py::object& fname) {
  // Despite its name, output_path serves for input too: it only turns a file name into bytes, so
  // load_npy accepts no file objects.
  const std::string path = output_path(fname, "load_npy");
  gridkit::RealMatrix m;
  try {
    const py::gil_scoped_release unlocked;
    m = gridkit::read_npy(path);
  } catch (const gridkit::error& e) {
    throw raised(e, "load_npy");
  }
  // Both sizes are read before m is moved from in the call below.
  const auto rows = static_cast<py::ssize_t>(m.rows());
  const auto cols = static_cast<py::ssize_t>(m.cols());
  constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
  // Stays 2-D even when a side is 1: the squeezing of shaped is loadtxt's alone.
  return array_of(std::move(m), {rows, cols}, {item, item * rows});
}

void save_npy(const py::object& fname, const py::object& x) {
  const std::string path = output_path(fname, "save_npy");
  // With false, a 1-D array is refused instead of being taken as one column, so that X has the two
  // dimensions load_npy gives back.
  const gridkit::RealMatrix m = matrix_of(x, false, "save_npy");
  try {
    const py::gil_scoped_release unlocked;
    gridkit::write_npy(path, m);
  } catch (const gridkit::error& e) {
    throw raised(e, "save_npy");
  }
}

constexpr const char* loadtxt_doc = R"(Read a text file of numbers as numpy.loadtxt reads it, many times faster.

On every file that both read, the result has numpy.loadtxt's shape and values,
bit for bit: float64, with the dimensions of length 1 squeezed out unless
ndmin asks for them (ndmin=2 always gives rows x columns).

Parameters
----------
fname : str, bytes, os.PathLike, open file or iterable of lines
    A file name (names ending in .gz, .bz2, .xz or .lzma are decompressed,
    as numpy does), or an open text or binary file, whose whole content is
    read and then parsed in place, or an iterable of lines.
comments : str, None or a sequence of one str
    The text from this marker to the end of a line is ignored.
delimiter : str of one character, or None
    None: runs of blanks and tabs separate the values.
skiprows : int
    Lines passed over at the start, whatever they hold.
usecols : int or sequence of int
    The columns to keep, in this order: counted from 0, or from -1 for the
    first row's last field. One beyond the first row raises TextFileError
    (kind 'bad_option').
max_rows : int or None
    At most this many rows are read (blank and comment lines do not count).
ndmin : 0, 1 or 2
    The least number of dimensions of the result.
threads : int
    0: every CPU the process may run on; n: at most n threads.

gridkit is stricter than numpy in two ways: every row must have the first
row's number of fields, and no field may be empty, also where usecols leaves
it out (numpy only converts the columns it keeps); and the values and
delimiters are ASCII, blanks and tabs being the only white space.

numpy.loadtxt's other arguments are taken where gridkit honours them
(dtype=float, unpack, encoding of ASCII digits, converters=None,
quotechar=None, like=None); any other value raises TypeError naming it.

Returns
-------
numpy.ndarray of float64 in Fortran (column-major) order: the array owns the
library's buffer, so nothing is copied. np.ascontiguousarray(a) makes it C
order at the cost of one copy.

Raises
------
FileNotFoundError, PermissionError, OSError
    The file cannot be opened or read (errno, strerror, filename as open()).
gridkit.TextFileError
    A ValueError: the file is no table gridkit reads (kind, path, line,
    column and text say where and why).
ValueError, TypeError
    A bad argument.
MemoryError
    The matrix cannot be had.

The GIL is released while the file is read.
)";

constexpr const char* savetxt_doc = R"(Write a 1-D or 2-D array as a text file, exactly, replacing the file whole or not at all.

Every value reads back (by gridkit.loadtxt, numpy.loadtxt, float()) to the
same float64, bits included. A 1-D array is written as one column, as
numpy.savetxt writes it; any memory order is taken.

Parameters
----------
fname : str, bytes or os.PathLike
    The file; it is written to a temporary beside it and renamed over the
    name once whole, so a failure leaves an earlier file as it was.
X : array_like of floats (or integers of up to 32 bits)
fmt : 'shortest' or 'classic'
    'shortest': each value in its shortest round-trip form, as Python's repr
    writes it ("1.5", "1e-05"); 'classic': gridkit's 25-character fields after
    a leading blank.
delimiter : str
    Between the values of a row.
header, footer : str
    Written before and after the rows, each line prefixed by `comments`
    (nothing when empty).
comments : str
    The prefix of the header's and footer's lines.

numpy.savetxt's newline='\n' and encoding of ASCII text are taken; other
values raise TypeError naming them.

Raises
------
PermissionError, OSError
    The file cannot be created, written or renamed (errno, filename).
TypeError, ValueError
    A bad argument or array.

The GIL is released while the file is written.
)";

constexpr const char* load_npy_doc = R"(Read a .npy file of a 2-D float64 array (as numpy.save writes it, C or Fortran order, either byte order).

Returns the values to the bit as a Fortran-order ndarray that owns the
library's buffer (np.ascontiguousarray makes it C order at one copy).

Raises FileNotFoundError, PermissionError or OSError for a file that cannot
be opened or read, and gridkit.TextFileError (kind 'bad_npy', 'truncated',
...) for a file that is no 2-D float64 .npy file. The GIL is released while
the file is read.
)";

constexpr const char* save_npy_doc = R"(Write a 2-D array as a .npy file (version 1.0, '<f8', C order) that numpy.load reads, replacing the file whole or not at all.

X : 2-D array_like of floats (or integers of up to 32 bits), any memory
order. Raises OSError subclasses when the file cannot be written, TypeError
or ValueError for another array. The GIL is released while the file is
written.
)";

}  // namespace

void bind_io(py::module_& m) {
  // Most parameters arrive as plain Python objects, so the range and type errors come from the
  // functions above and not from pybind11. The trailing kwargs parameter has no py::arg; it
  // collects whatever names are not listed.
  m.def("loadtxt", &loadtxt, loadtxt_doc, py::arg("fname"), py::arg("comments") = "#",
        py::arg("delimiter") = py::none(), py::arg("skiprows") = 0,
        py::arg("usecols") = py::none(), py::arg("max_rows") = py::none(),
        py::arg("ndmin") = 0, py::arg("threads") = 0);
  // The text options are std::string here, so pybind11 converts a str to UTF-8 and rejects other
  // types such as numbers before savetxt is entered.
  m.def("savetxt", &savetxt, savetxt_doc, py::arg("fname"), py::arg("X"),
        py::arg("fmt") = "shortest", py::arg("delimiter") = " ", py::arg("header") = "",
        py::arg("footer") = "", py::arg("comments") = "# ");
  m.def("load_npy", &load_npy, load_npy_doc, py::arg("fname"));
  m.def("save_npy", &save_npy, save_npy_doc, py::arg("fname"), py::arg("X"));
}

}  // namespace gridkit_python
