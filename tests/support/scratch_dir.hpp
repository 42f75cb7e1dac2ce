// Test support: a private scratch directory, the files in it, and a private
// "disk full" device.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gridkit::test {

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the entries of directory `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A new directory of its own under the system's temporary directory, made
// with a unique name (mode 0700), and removed with all it holds when the
// object goes, also when a test took permissions away inside it. Throws
// std::runtime_error when it cannot be made.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "gridkit_XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      throw std::runtime_error("cannot make a scratch directory from " + templ + ": " +
                               std::strerror(errno));
    }
    path_ = templ;
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return path_.string(); }

  // The path of `name` inside the directory.
  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

  // Writes `content` to `name` inside the directory; returns its path.
  std::string write(std::string_view name, std::string_view content) const {
    const std::string p = file(name);
    std::ofstream(p, std::ios::binary).write(content.data(), std::streamsize(content.size()));
    return p;
  }

  // Makes `name` inside the directory a device on which every write fails
  // with ENOSPC (a private node of the "full" device, char 1,7), so that a
  // test never writes to, replaces or removes the machine's own. Returns an
  // empty text on success, else why this machine cannot have one (making a
  // device node needs privilege, and a nodev mount refuses to open it).
  std::string make_full_device(std::string_view name) const {
    const std::string p = file(name);
    if (mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
      return "cannot make a private full device (mknod c 1 7): " +
             std::string(std::strerror(errno));
    }
    const int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      const std::string why = std::strerror(errno);
      unlink(p.c_str());
      return "cannot open the private full device: " + why;
    }
    const bool full = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
    close(fd);
    if (!full) {
      unlink(p.c_str());
      return "the private device 1,7 does not fail writes with ENOSPC";
    }
    return {};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace gridkit::test
