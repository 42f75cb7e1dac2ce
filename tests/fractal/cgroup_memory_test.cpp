// The memory limit of the process's control groups: read from directories
// laid out as /proc and /sys are (cgroup v2, a v1 memory hierarchy beside a
// v2 one, namespaced and bind-mounted hierarchies), and, where this test may
// make a control group of its own, a run in one with a small limit, which is
// refused with a message instead of being killed for want of memory.
#include "cgroup_memory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_limits.hpp"
#include "support/child_process.hpp"
#include "support/sanitizers.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using fractal::detail::cgroup_memory_limit;

constexpr const char* kV2Mount = "30 24 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
constexpr const char* kHybridMounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

struct Layout {
  const char* name;
  std::string cgroup;     // /proc/self/cgroup; nothing written when empty
  std::string mountinfo;  // /proc/self/mountinfo
  std::map<std::string, std::string> files;
  std::optional<std::uint64_t> want;
};

TEST(CgroupMemoryLimit, ReadsTheSmallestLimitAboveTheProcess) {
  const std::vector<Layout> layouts = {
      {"v2, the process's own group",
       "0::/user.slice/job\n",
       kV2Mount,
       {{"sys/fs/cgroup/user.slice/job/memory.max", "2147483648\n"}},
       2147483648},
      {"v2, a group above it; its own unlimited",
       "0::/user.slice/job\n",
       kV2Mount,
       {{"sys/fs/cgroup/user.slice/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/user.slice/job/memory.max", "max\n"}},
       1073741824},
      {"v2, the smaller of two",
       "0::/a/b\n",
       kV2Mount,
       {{"sys/fs/cgroup/a/memory.max", "3000000000\n"},
        {"sys/fs/cgroup/a/b/memory.max", "2000000000\n"}},
       2000000000},
      {"v2, no limit", "0::/a\n", kV2Mount, {{"sys/fs/cgroup/a/memory.max", "max\n"}}, std::nullopt},
      {"v2, a namespace's root group",
       "0::/\n",
       kV2Mount,
       {{"sys/fs/cgroup/memory.max", "3221225472\n"}},
       3221225472},
      {"v2, a bind-mounted part of the hierarchy",
       "0::/docker/abc/inner\n",
       "31 24 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/inner/memory.max", "536870912\n"}},
       536870912},
      {"v2, the group outside the mounted part",
       "0::/other\n",
       "31 24 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/memory.max", "536870912\n"}},
       std::nullopt},
      {"v2, a mount point with a blank",
       "0::/a\n",
       "30 24 0:26 / /sys/fs/c\\040g rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/c g/a/memory.max", "123456789\n"}},
       123456789},
      {"v1 memory beside v2 without the memory controller",
       "9:name=systemd:/\n4:memory:/process_api/63c4\n1:cpu:/\n0::/\n",
       kHybridMounts,
       {{"sys/fs/cgroup/memory/process_api/63c4/memory.limit_in_bytes", "536870912\n"},
        {"sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", "9223372036854771712\n"}},
       536870912},
      {"v1 memory among other controllers",
       "4:cpu,memory:/job\n",
       "40 36 0:36 / /sys/fs/cgroup/cm rw - cgroup cgroup rw,cpu,memory\n",
       {{"sys/fs/cgroup/cm/job/memory.limit_in_bytes", "1048576\n"}},
       1048576},
      {"v1, unlimited",
       "4:memory:/\n",
       kHybridMounts,
       {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       9223372036854771712u},
      {"v2, a limit that is no number",
       "0::/a\n",
       kV2Mount,
       {{"sys/fs/cgroup/a/memory.max", "12abc\n"}},
       std::nullopt},
      {"v2, no mount", "0::/a\n", "", {{"sys/fs/cgroup/a/memory.max", "4096\n"}}, std::nullopt},
      {"no groups", "", kV2Mount, {{"sys/fs/cgroup/memory.max", "4096\n"}}, std::nullopt},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const gridkit::test::ScratchDir root;
    fs::create_directories(root.path() / "proc/self");
    if (!l.cgroup.empty()) std::ofstream(root.path() / "proc/self/cgroup") << l.cgroup;
    std::ofstream(root.path() / "proc/self/mountinfo") << l.mountinfo;
    for (const auto& [path, text] : l.files) {
      fs::create_directories((root.path() / path).parent_path());
      std::ofstream(root.path() / path) << text;
    }
    EXPECT_EQ(cgroup_memory_limit(root.str()), l.want);
  }
}

// The storage limit is three quarters of the smaller of the physical memory
// and the control groups' limit.
TEST(CgroupMemoryLimit, BoundsTheStorageLimit) {
  const std::uint64_t physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                 static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::uint64_t least = physical;
  if (const auto limit = cgroup_memory_limit()) least = std::min(least, *limit);
  EXPECT_EQ(fractal::detail::storage_limit(), least / 4 * 3);
}

// Writes `text` into the file `path`; an empty text on success.
std::string write_text(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return path + ": " + std::strerror(errno);
  const bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const std::string why = done ? std::string() : path + ": " + std::strerror(errno);
  close(fd);
  return why;
}

// A memory control group of this test's own at the top of a hierarchy
// mounted whole, limited to `bytes`; removed when the object goes. Made only
// by a privileged process where the hierarchy is writable, else why() says
// why not.
class OwnGroup {
 public:
  explicit OwnGroup(std::uint64_t bytes) {
    if (geteuid() != 0) {
      why_ = "making a control group needs root";
      return;
    }
    std::ifstream in("/proc/self/mountinfo");
    std::string v1_point;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string id, parent, numbers, root, point, word;
      fields >> id >> parent >> numbers >> root >> point;
      while (fields >> word && word != "-") {
      }
      std::string type, source, options;
      fields >> type >> source >> options;
      if (root != "/") continue;
      std::ifstream controllers(point + "/cgroup.subtree_control");
      std::string enabled;
      std::getline(controllers, enabled);
      if (type == "cgroup2" && (" " + enabled + " ").find(" memory ") != std::string::npos) {
        make(point, "memory.max", bytes);
        return;
      }
      if (type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos) {
        v1_point = point;
      }
    }
    if (!v1_point.empty()) {
      make(v1_point, "memory.limit_in_bytes", bytes);
      return;
    }
    why_ = "no memory controller in a hierarchy mounted whole here";
  }
  OwnGroup(const OwnGroup&) = delete;
  OwnGroup& operator=(const OwnGroup&) = delete;
  ~OwnGroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }

  [[nodiscard]] const std::string& why() const { return why_; }

  // For a child's setup: moves the calling process into the group.
  [[nodiscard]] std::string enter() const { return write_text(path_ + "/cgroup.procs", "0"); }

 private:
  void make(const std::string& point, const char* file, std::uint64_t bytes) {
    const std::string path = point + "/gridkit-test-" + std::to_string(getpid());
    if (mkdir(path.c_str(), 0755) != 0) {
      why_ = "cannot make a control group under " + point + ": " + std::strerror(errno);
      return;
    }
    path_ = path;
    why_ = write_text(path + "/" + file, std::to_string(bytes));
  }

  std::string path_;
  std::string why_;
};

// In a group of 256 MiB, a run whose points still computing need more than
// three quarters of it stops saying so, instead of being killed.
TEST(CgroupMemoryLimit, ARunInASmallGroupIsRefusedWithAMessage) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "a sanitizer's own memory would not fit in the group's 256 MiB";
#endif
  const OwnGroup group(256U << 20);
  if (!group.why().empty()) GTEST_SKIP() << "no control group of the test's own: " << group.why();
  const gridkit::test::ScratchDir dir;
  const auto r = gridkit::test::run_program(
      FRACTAL_EXE, dir.str(), [&group] { return group.enter(); },
      {"--size", "4000", "--window=-0.13,-0.11,0.73,0.75", "--threads", "2"});
  ASSERT_EQ(r.setup_error, "");
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("MiB, more than the 192 MiB this machine's memory allows"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(gridkit::test::names_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
