// A process is told by its pid and its start time (field 22 of
// /proc/PID/stat, which a pid used again does not share), within one boot
// of one machine and one PID namespace; the name's tag holds all of it, so
// a later process needs no file but the name to prove a maker dead.
#include "utils/internal/stale_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "utils/internal/file_replacement.hpp"

namespace gridkit::detail {

namespace {

constexpr std::size_t base_bytes = 150;

std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This boot of this machine and this process's PID namespace, hashed
// (FNV-1a); empty when either is unknown.
const std::string& machine() {
  static const std::string tag = [] {
    const std::string boot = file_text("/proc/sys/kernel/random/boot_id");
    char ns[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (boot.empty() || n <= 0) return std::string();
    std::uint64_t h = 0xcbf29ce484222325u;
    std::string identity = boot;
    identity.append(ns, static_cast<std::size_t>(n));
    for (const char c : identity) {
      h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return std::string(text);
  }();
  return tag;
}

// The start time of process `pid` (in clock ticks since the boot), or empty.
std::string start_time(pid_t pid) {
  std::string path = "/proc/";
  path.append(std::to_string(pid)).append("/stat");
  const std::string stat = file_text(path.c_str());
  // The command's name, in parentheses, may hold blanks: the fields that
  // follow its last ')' are state (3), ..., starttime (22).
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return {};
  for (int field = 2; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos) return {};
  }
  const std::size_t end = stat.find(' ', at + 1);
  return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

bool hex_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool decimal(std::string_view text) {
  return !text.empty() && text.size() <= 20 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// True when `name` is owned_temporary_name's for `prefix` (".", base and
// ".") and its maker, on this machine, is no longer running.
bool stale(std::string_view name, const std::string& prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  // 12 hex digits, ".", the machine, "-", the pid, "-", the start time.
  if (name.size() < 13 || !hex_digits(name.substr(0, 12)) || name[12] != '.') return false;
  name.remove_prefix(13);
  const std::string& here = machine();
  if (here.empty() || !name.starts_with(here) || name.size() <= here.size() + 1 ||
      name[here.size()] != '-') {
    return false;
  }
  name.remove_prefix(here.size() + 1);
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view pid = name.substr(0, dash);
  const std::string_view start = name.substr(dash + 1);
  if (!decimal(pid) || !decimal(start) || pid.size() > 9) return false;
  const std::string now = start_time(static_cast<pid_t>(std::stoll(std::string(pid))));
  return now != start;
}

}  // namespace

std::string process_tag(pid_t pid) {
  const std::string start = start_time(pid);
  if (machine().empty() || start.empty()) return {};
  std::string tag = machine();
  tag.append("-").append(std::to_string(pid)).append("-").append(start);
  return tag;
}

std::string owned_temporary_name(const std::string& base) {
  static const std::string tag = process_tag(::getpid());
  if (tag.empty()) return temporary_name(base);
  std::string name = temporary_name(base.substr(0, base_bytes));
  name.append(".").append(tag);
  return name;
}

void remove_stale_temporaries(int dir, const std::string& base) noexcept {
  try {
    if (machine().empty()) return;
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* const entries = ::fdopendir(fd);
    if (entries == nullptr) {
      ::close(fd);
      return;
    }
    std::string prefix(1, '.');
    prefix.append(base, 0, base_bytes).push_back('.');
    while (const dirent* e = ::readdir(entries)) {
      struct stat st {};
      if (stale(e->d_name, prefix) &&
          ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        (void)::unlinkat(dir, e->d_name, 0);
      }
    }
    ::closedir(entries);
  } catch (...) {
    // Memory for a name: the stale files stay, as where nothing is known.
  }
}

}  // namespace gridkit::detail
