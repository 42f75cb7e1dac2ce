// A limit on a group above the process's own binds it too, so the walk goes
// up to the mount's root. Where the process's group lies outside the mounted
// part of its hierarchy (another cgroup namespace's mount), nothing can be
// read for that hierarchy.
#include "cgroup_memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace fractal::detail {

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// A mountinfo field with its octal escapes (\040 for a blank) decoded.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (field[k] == '\\' && k + 3 < field.size()) {
      int code = 0;
      const auto r = std::from_chars(field.data() + k + 1, field.data() + k + 4, code, 8);
      if (r.ec == std::errc{} && r.ptr == field.data() + k + 4) {
        out.push_back(static_cast<char>(code));
        k += 3;
        continue;
      }
    }
    out.push_back(field[k]);
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(by, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One hierarchy that can hold a memory limit: the group's path in it and the
// file that holds the limit.
struct Hierarchy {
  bool v2;
  std::string group;
};

struct Mount {
  std::string root;   // the part of the hierarchy mounted
  std::string point;  // where
};

// The mount of the v2 hierarchy (v2) or of the v1 memory hierarchy.
std::optional<Mount> mount_of(const std::vector<std::string>& mountinfo, bool v2) {
  for (const std::string& line : mountinfo) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const std::vector<std::string_view> options = split(dash[3], ',');
    const bool memory = std::find(options.begin(), options.end(), "memory") != options.end();
    if (v2 ? type == "cgroup2" : type == "cgroup" && memory) {
      return Mount{unescaped(fields[3]), unescaped(fields[4])};
    }
  }
  return std::nullopt;
}

// The limit in the file `path`: a whole number of bytes; nothing for "max",
// a file that cannot be read or anything else.
std::optional<std::uint64_t> limit_in(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::uint64_t bytes = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(const std::string& root) {
  const std::string base = root == "/" ? std::string() : root;
  std::vector<Hierarchy> hierarchies;
  for (const std::string& line : lines_of(base + "/proc/self/cgroup")) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view id = std::string_view(line).substr(0, first);
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    const std::vector<std::string_view> names = split(controllers, ',');
    const bool v1_memory = std::find(names.begin(), names.end(), "memory") != names.end();
    if ((id == "0" && controllers.empty()) || v1_memory) {
      hierarchies.push_back({!v1_memory, line.substr(second + 1)});
    }
  }
  if (hierarchies.empty()) return std::nullopt;
  const std::vector<std::string> mountinfo = lines_of(base + "/proc/self/mountinfo");
  std::optional<std::uint64_t> least;
  for (const Hierarchy& h : hierarchies) {
    const std::optional<Mount> mount = mount_of(mountinfo, h.v2);
    if (!mount) continue;
    // The group's path below the mounted root.
    std::string below;
    if (mount->root == "/") {
      below = h.group;
    } else if (h.group == mount->root || h.group.starts_with(mount->root + "/")) {
      below = h.group.substr(mount->root.size());
    } else {
      continue;
    }
    while (!below.empty() && below.back() == '/') below.pop_back();
    const char* const file = h.v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const std::string top = base + mount->point;
    for (;;) {
      std::string path = top;
      path.append(below).append(file);
      if (const auto bytes = limit_in(path)) {
        least = least ? std::min(*least, *bytes) : *bytes;
      }
      if (below.empty()) break;
      below.resize(below.rfind('/'));
    }
  }
  return least;
}

}  // namespace fractal::detail
