// same_file on names of files that exist, that do not yet, and links.
#include "same_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree: two separate files, a hard link and a symbolic link to the first,
// and a directory with a second name.
class SameFile : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "sub");
    std::ofstream(dir_ / "a") << "a";
    std::ofstream(dir_ / "b") << "b";
    fs::create_hard_link(dir_ / "a", dir_ / "hard");
    // The target is relative to the link's own directory, so it reaches dir_/a whatever the
    // working directory is.
    fs::create_symlink("a", dir_ / "soft");
    fs::create_directory_symlink("sub", dir_ / "alias");
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  gridkit::test::ScratchDir scratch_;
  // Initialized from scratch_, so it must stay declared after it.
  const fs::path dir_ = scratch_.path();
};

TEST_F(SameFile, Judges) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Nothing creates "new", "other" or "no", so those rows have no file to compare: "sub/new" and
  // "alias/new" can agree only through their directory, and "no/such/x" lacks even that.
  const Case cases[] = {
      {at("a"), at("a"), true},
      {at("a"), at("b"), false},
      {at("a"), at("sub/../a"), true},
      {at("a"), at("./a"), true},
      {at("a"), at("hard"), true},
      {at("soft"), at("a"), true},
      {at("soft"), at("b"), false},
      {at("new"), at("new"), true},  // neither exists yet
      {at("new"), at("sub/../new"), true},
      {at("sub/new"), at("alias/new"), true},  // one directory reached two ways
      {at("sub/new"), at("new"), false},
      {at("new"), at("other"), false},
      {at("no/such/x"), at("no/such/x"), true},  // the text alone
      {at("no/such/x"), at("no/other/x"), false},
  };
  // Both orders are tried, since the answer must not depend on which name comes first.
  for (const Case& c : cases) {
    EXPECT_EQ(command_line::same_file(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(command_line::same_file(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
}

// Descriptor names are judged by what the descriptor is open to; /dev/null
// twice is no conflict.
TEST_F(SameFile, JudgesWhatTheNamesOpen) {
  const int a = open(at("a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  // The number is known only at run time, and the name means this file only while the descriptor
  // stays open, hence the close after the loop.
  const std::string fd_a = "/dev/fd/" + std::to_string(a);
  struct Case {
    std::string a, b;
    // Decides whether "-" means standard output or a plain file name: against "/dev/stdout" it
    // gives true in the first case and false in the second.
    bool dash_is_stdout;
    bool same;
  };
  const Case cases[] = {
      {"-", "/dev/stdout", true, true},
      {"/dev/fd/1", "-", true, true},
      {"-", "/proc/self/fd/1", true, true},
      {"/dev/stdout", "/dev/fd/1", false, true},
      {"-", "-", false, true},  // by its text: a file named "-"
      {"-", "/dev/stdout", false, false},
      {"/dev/null", "/dev/null", true, false},
      {"/dev/null", "/dev/./null", false, false},
      {"/dev/null", "-", false, false},
      {fd_a, at("a"), false, true},
      {fd_a, at("soft"), true, true},
      {fd_a, at("b"), false, false},
      {fd_a, at("new"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_line::same_file(c.a, c.b, c.dash_is_stdout), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(command_line::same_file(c.b, c.a, c.dash_is_stdout), c.same) << c.b << " and " << c.a;
  }
  close(a);
}

// Relative names are taken from the working directory.
TEST_F(SameFile, RelativeNamesFromTheWorkingDirectory) {
  // The working directory is shared by the whole process, so the answers are stored first and
  // checked once it is restored.
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "sub");
  const bool parent = command_line::same_file("../a", at("a"));
  const bool here = command_line::same_file("new", at("sub/new"));
  // The same bare name as above, now against the parent's "new": matching last components alone
  // must not count.
  const bool other = command_line::same_file("new", at("new"));
  fs::current_path(before);
  EXPECT_TRUE(parent);
  EXPECT_TRUE(here);
  EXPECT_FALSE(other);
}

}  // namespace
