// The extended attribute by which fractal's picture file names the window it
// was computed for: the window file's own text. A reader of the two files
// can then tell a picture from a window file it was not made with, such as
// the earlier one of a run killed between its two renames.
//
// Example:
//   if (const auto named = window_tag::named_by("fractal_ft.dat")) {
//     // *named: the text "coord_ft.dat" held when the picture was made
//   }
#pragma once

#include <optional>
#include <string>

namespace window_tag {

// The attribute's name.
inline constexpr const char* attribute = "user.gridkit.window";

// The window text the file at `path` (links followed) names, or nothing for
// a file that names none: no attribute, a file system that keeps none, a
// file that cannot be looked at. Allocates the text.
std::optional<std::string> named_by(const std::string& path);

}  // namespace window_tag
