// Whether two file names given on a command line name one file, so that a
// program can refuse to write one of its files over another before it starts.
//
// Example:
//   if (command_line::same_file(output, coord)) return "--output and --coord name one file";
#pragma once

#include <string>

namespace command_line {

// True when `a` and `b` name the same file: the same path once "." and ".."
// are folded away ("out.dat" and "./x/../out.dat"), an existing file under
// two names (a hard or symbolic link to it), or a file not yet made under the
// same name in the same directory reached two ways. A name of a file that
// cannot be looked up counts by its text alone. Allocates only paths.
bool same_file(const std::string& a, const std::string& b);

}  // namespace command_line
