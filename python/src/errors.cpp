/*
 * Turns a gridkit::error into Python's current exception. An error arrives either from a binding
 * that catches it and throws what raised returns, or from the translator that bind_errors
 * registers for errors no binding caught. Both paths meet in set_error, which picks the exception
 * class from the error's kind, its dynamic type and its system error code, and takes the wording
 * from message_of. bind_errors has to run first, as it creates the exception class that set_error
 * uses through a shared pointer. All of this needs the GIL.
 */
#include "errors.hpp"

#include <Python.h>

#include <string>
#include <string_view>

#include "bindings.hpp"
#include "gridkit/utils/text_file_error.hpp"

namespace py = pybind11;

namespace gridkit_python {
namespace {

// gridkit.TextFileError, made once at import and kept for the interpreter's
// life (a module's exception class is never released before it).
PyObject* text_file_error_type = nullptr;

// These names are what Python code compares the kind attribute with, so changing one changes the
// interface. The switch has no default, which lets a compiler warn about an enumerator left out.
const char* kind_name(gridkit::error_kind kind) noexcept {
  using K = gridkit::error_kind;
  switch (kind) {
    case K::bad_argument: return "bad_argument";
    case K::assertion_failed: return "assertion_failed";
    case K::no_free_unit: return "no_free_unit";
    case K::already_set: return "already_set";
    case K::no_memory: return "no_memory";
    case K::text_overflow: return "text_overflow";
    case K::cannot_read: return "cannot_read";
    case K::cannot_write: return "cannot_write";
    case K::not_a_number: return "not_a_number";
    case K::ends_inside_row: return "ends_inside_row";
    case K::nul_byte: return "nul_byte";
    case K::truncated: return "truncated";
    case K::field_count: return "field_count";
    case K::bad_option: return "bad_option";
    case K::shape_too_large: return "shape_too_large";
    case K::bad_npy: return "bad_npy";
  }
  return "unknown";
}

// A file name as os.fsdecode gives it back: the bytes the library saw, so
// that undecodable names survive the round trip.
py::object file_name(const std::string& path) {
  // The decoder returns a new reference, so it is stolen rather than borrowed; borrowing would
  // leak one string per call.
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

// Line and field numbers count from 1, so 0 or less means "does not apply": 7 gives 7, 0 gives
// None.
py::object position(std::int64_t n) {
  return n > 0 ? py::object(py::int_(n)) : py::object(py::none());
}

// what(), with `who` in place of its leading call name.
std::string message_of(const gridkit::error& e, std::string_view who) {
  const auto* file_error = dynamic_cast<const gridkit::text_file_error*>(&e);
  if (who.empty()) return e.what();
  std::string text(who);
  text += ": ";
  if (file_error != nullptr) {
    text += file_error->message();
    return text;
  }
  const std::string_view what = e.what();
  // Cuts at the first ": " only, so later colons stay in the message: with who = "loadtxt",
  // "set_thread_count: n >= 0 required" becomes "loadtxt: n >= 0 required". A text without ": " is
  // kept whole.
  const std::size_t colon = what.find(": ");
  text += colon == std::string_view::npos ? what : what.substr(colon + 2);
  return text;
}

void set_error(const gridkit::error& e, std::string_view who) {
  const std::string message = message_of(e, who);
  const auto* file_error = dynamic_cast<const gridkit::text_file_error*>(&e);
  // Tested before the dynamic type, so that running out of memory gives MemoryError even when the
  // error is a text_file_error.
  if (e.kind() == gridkit::error_kind::no_memory) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    return;
  }
  if (file_error == nullptr) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return;
  }
  const std::error_code os = file_error->os_error();
  const bool io_kind = e.kind() == gridkit::error_kind::cannot_read ||
                       e.kind() == gridkit::error_kind::cannot_write;
  // Both conditions are needed: a read or write failure without a system error code goes on to
  // become a TextFileError.
  if (io_kind && os) {
    // OSError(errno, strerror, filename) is the subclass that errno names.
    const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        os.value(), os.message(), file_name(file_error->path()));
    // The type is taken from the instance, not from PyExc_OSError, because calling OSError may
    // return a subclass: ENOENT gives a FileNotFoundError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    return;
  }
  const py::object error = py::reinterpret_borrow<py::object>(text_file_error_type)(message);
  error.attr("kind") = kind_name(e.kind());
  error.attr("path") =
      file_error->path().empty() ? py::object(py::none()) : file_name(file_error->path());
  error.attr("line") = position(file_error->line());
  // A usecols number counted from the end is negative, as it was given.
  const std::int64_t column = file_error->column();
  // So -2 stays -2, 3 stays 3, and 0 becomes None.
  error.attr("column") = column < 0 ? py::object(py::int_(column)) : position(column);
  error.attr("text") = e.kind() == gridkit::error_kind::not_a_number
                           ? py::object(py::str(file_error->text()))
                           : py::object(py::none());
  // Python takes its own reference here, so the local object may go at the end of the scope.
  PyErr_SetObject(text_file_error_type, error.ptr());
}

constexpr const char* text_file_error_doc =
    "A matrix file gridkit cannot read or write: a ValueError.\n"
    "\n"
    "Attributes:\n"
    "  kind    what went wrong, as a name: 'not_a_number', 'ends_inside_row',\n"
    "          'field_count', 'nul_byte', 'truncated', 'bad_option',\n"
    "          'shape_too_large', 'bad_npy', 'cannot_read', 'cannot_write'\n"
    "  path    the file name as given; None for text read from a file object\n"
    "  line    the line of the file, from 1; None where it does not apply\n"
    "  column  the row's value or field number, from 1 (a usecols number from\n"
    "          the end: negative); None where it does not apply\n"
    "  text    the value that is not a number (at most 40 bytes of it, bytes\n"
    "          that are no printable ASCII shown as \\xHH); None for other kinds\n";

}  // namespace

// The empty braces construct error_already_set from the exception that is current at that moment,
// which is why set_error must come first.
py::error_already_set raised(const gridkit::error& e, std::string_view who) {
  set_error(e, who);
  return {};
}

void bind_errors(py::module_& m) {
  text_file_error_type =
      PyErr_NewExceptionWithDoc("gridkit.TextFileError", text_file_error_doc, PyExc_ValueError,
                                nullptr);
  if (text_file_error_type == nullptr) throw py::error_already_set();
  // The module gets a reference of its own; the one from the creation stays with the static
  // pointer, so deleting the module's attribute does not invalidate it.
  m.add_object("TextFileError", py::handle(text_file_error_type));
  // pybind11's translators take the exception_ptr by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr p) {
    // Only gridkit::error is caught. Any other exception leaves the lambda again, and pybind11
    // offers it to the next translator.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const gridkit::error& e) {
      set_error(e, {});
    }
  });
}

}  // namespace gridkit_python
