// Whether two file names given on a command line name one file, so that a
// program can refuse to write one of its files over another before it starts.
//
// Example:
//   if (command_line::same_file(output, coord, true)) return "--output and --coord name one file";
#pragma once

#include <string>

namespace command_line {

// True when `a` and `b` name the same file, judged by what they open: the
// same path once "." and ".." are folded away ("out.dat" and
// "./x/../out.dat"), an existing file under two names (a hard or symbolic
// link to it), standard output twice (with `dash_is_stdout`, "-" is standard
// output, as are "/dev/stdout", "/dev/fd/1" and "/proc/self/fd/1"; a name of
// another descriptor opens what that descriptor is open to), or a file not
// yet made under the same name in the same directory reached two ways. Two
// names that both open /dev/null are not the same: discarding both outputs
// harms neither. A name of a file that cannot be looked up counts by its
// text alone. Allocates only paths.
bool same_file(const std::string& a, const std::string& b, bool dash_is_stdout = false);

}  // namespace command_line
