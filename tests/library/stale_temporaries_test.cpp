// Shared temporaries name their maker, and only those of a maker that is
// provably gone are removed: dead on this machine, of this very name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gridkit/utils/output_file.hpp"
#include "support/scratch_dir.hpp"
#include "utils/internal/stale_temporaries.hpp"

namespace {

using gridkit::detail::process_tag;

// The pid of a process that has ended (and been reaped).
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(StaleTemporaries, OnlyThoseOfAGoneMakerOfThisNameGo) {
  const std::string mine = process_tag(::getpid());
  if (mine.empty()) GTEST_SKIP() << "no /proc here to tell a process by";
  const std::string machine = mine.substr(0, mine.find('-'));
  const pid_t gone = ended_pid();
  const std::string start = mine.substr(mine.rfind('-') + 1);
  gridkit::test::ScratchDir dir;
  struct Case {
    std::string name;
    bool stays;
  };
  const std::vector<Case> cases = {
      {".m.dat.0123456789ab." + mine, true},  // this process, alive
      {".m.dat.0123456789ab." + machine + "-" + std::to_string(gone) + "-" + start, false},
      // Its pid again, but another start: another process, gone.
      {".m.dat.00000000000a." + machine + "-" + std::to_string(::getpid()) + "-1", false},
      // Another machine's: nothing can tell.
      {".m.dat.0123456789ab.00000000deadbeef-" + std::to_string(gone) + "-" + start, true},
      // Another name's, and names of other shapes.
      {".n.dat.0123456789ab." + machine + "-" + std::to_string(gone) + "-" + start, true},
      {".m.dat.0123456789ab", true},
      {".m.dat.XXXXXX", true},
      {"m.dat", true},
  };
  for (const Case& c : cases) std::ofstream(dir.path() / c.name) << "x";
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  gridkit::detail::remove_stale_temporaries(fd, "m.dat");
  ::close(fd);
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), c.stays) << c.name;
  }
}

// A shared OutputFile's temporary has a name from the open that tells its
// maker; it is left to a live maker, and the open removes a dead one's.
TEST(StaleTemporaries, ASharedOutputFileNamesItsTemporaryAndClearsTheStaleOnes) {
  const std::string mine = process_tag(::getpid());
  if (mine.empty()) GTEST_SKIP() << "no /proc here to tell a process by";
  gridkit::test::ScratchDir dir;
  const std::string name = (dir.path() / "m.dat").string();
  const std::string machine = mine.substr(0, mine.find('-'));
  const std::string dead =
      ".m.dat.0123456789ab." + machine + "-" + std::to_string(ended_pid()) + "-1";
  std::ofstream(dir.path() / dead) << "left by a job killed";
  gridkit::OutputFile first("test", name, {.shared = true});
  const std::string path = first.temporary_path();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(path.ends_with("." + mine)) << path;
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / dead));
  // A second writer of the name leaves the live one's temporary.
  gridkit::OutputFile second("test", name, {.shared = true});
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(second.temporary_path(), path);
  ASSERT_EQ(first.write("1\n", 2), 0);
  first.commit();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
