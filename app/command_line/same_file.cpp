#include "same_file.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace command_line {

namespace {

namespace fs = std::filesystem;

bool same_inode(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  const fs::path pa = fs::path(a).lexically_normal();
  const fs::path pb = fs::path(b).lexically_normal();
  if (pa == pb || same_inode(pa, pb)) return true;
  // Files yet to be made: one name in one directory, whatever the directory's
  // path says.
  if (pa.filename() != pb.filename() || pa.filename().empty()) return false;
  const fs::path da = pa.has_parent_path() ? pa.parent_path() : fs::path(".");
  const fs::path db = pb.has_parent_path() ? pb.parent_path() : fs::path(".");
  return same_inode(da, db);
}

}  // namespace command_line
