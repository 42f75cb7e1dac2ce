// How the library's errors reach Python.
//
// bind_errors (bindings.hpp) adds gridkit.TextFileError, a ValueError with
// the attributes kind (the error's kind as a name: "not_a_number"), path (the
// file name as given, None for a text in memory), line, column (from 1, None
// where they do not apply) and text (the offending value, None where there is
// none), and registers a translator, so that a gridkit::error that leaves any
// binding becomes:
//   OSError with errno, strerror and filename, as open() raises it
//     (FileNotFoundError, PermissionError, IsADirectoryError, ... by the
//     errno), for a file that cannot be opened, read or written for a reason
//     the operating system gives;
//   MemoryError for kind no_memory;
//   TextFileError for every other error of the matrix files;
//   ValueError with the library's message for the rest (a bad argument).
// std::bad_alloc becomes MemoryError and other exceptions RuntimeError, as
// pybind11 translates them.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "gridkit/utils/error.hpp"

namespace gridkit_python {

// Makes e, translated as above, Python's current exception, with `who` in
// place of the library call's name that leads its message when `who` is not
// empty ("loadtxt: ..." rather than "read_matrix: ..."), and returns the
// pybind11 exception to throw for it:
//   catch (const gridkit::error& e) { throw raised(e, "loadtxt"); }
// Needs the GIL.
pybind11::error_already_set raised(const gridkit::error& e, std::string_view who = {});

}  // namespace gridkit_python
