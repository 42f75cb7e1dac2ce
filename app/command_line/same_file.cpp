// A descriptor name ("-", "/dev/stdout", "/dev/fd/N") is looked at through
// the descriptor, since that is what gridkit's output files write to; any
// other name through stat, which follows links as the open would.
#include "same_file.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "gridkit/utils/output_file.hpp"

namespace command_line {

namespace {

namespace fs = std::filesystem;

// What a name opens: the descriptor it stands for (-1 for none) and, where
// it can be looked up, the file's identity.
struct Opened {
  int descriptor = -1;
  std::optional<struct stat> file;
};

Opened opened(const std::string& name, bool dash_is_stdout) {
  Opened o;
  o.descriptor = gridkit::OutputFile::descriptor_named(name, {.dash_is_stdout = dash_is_stdout});
  struct stat st {};
  if (o.descriptor >= 0 ? ::fstat(o.descriptor, &st) == 0 : ::stat(name.c_str(), &st) == 0) {
    o.file = st;
  }
  return o;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_dev_null(const std::optional<struct stat>& st) {
  return st && S_ISCHR(st->st_mode) && st->st_rdev == makedev(1, 3);
}

bool same_inode(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_inode(sa, sb);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b, bool dash_is_stdout) {
  const Opened oa = opened(a, dash_is_stdout);
  const Opened ob = opened(b, dash_is_stdout);
  if (oa.descriptor >= 0 && oa.descriptor == ob.descriptor) return true;
  if (is_dev_null(oa.file) && is_dev_null(ob.file)) return false;
  if (oa.file && ob.file) return same_inode(*oa.file, *ob.file);
  if (oa.descriptor >= 0 || ob.descriptor >= 0) return false;
  const fs::path pa = fs::path(a).lexically_normal();
  const fs::path pb = fs::path(b).lexically_normal();
  if (pa == pb) return true;
  // Files yet to be made: one name in one directory, whatever the directory's
  // path says.
  if (pa.filename() != pb.filename() || pa.filename().empty()) return false;
  const fs::path da = pa.has_parent_path() ? pa.parent_path() : fs::path(".");
  const fs::path db = pb.has_parent_path() ? pb.parent_path() : fs::path(".");
  return same_inode(da, db);
}

}  // namespace command_line
