// same_file on names of files that exist, that do not yet, and links.
#include "same_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Each test starts with files a and b, a hard and a symbolic link to a, and alias, a symbolic link
// to the directory sub.
class SameFile : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "sub");
    std::ofstream(dir_ / "a") << "a";
    std::ofstream(dir_ / "b") << "b";
    fs::create_hard_link(dir_ / "a", dir_ / "hard");
    // A relative link target is resolved from the link's own directory, so this one reaches a
    // whatever the working directory is.
    fs::create_symlink("a", dir_ / "soft");
    fs::create_directory_symlink("sub", dir_ / "alias");
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  // Must stay above dir_, whose initialiser calls scratch_.path(): members are initialised in
  // declaration order.
  gridkit::test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(SameFile, Judges) {
  struct Case {
    std::string a, b;
    bool same;
  };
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
  for (const Case& c : cases) {
    // Asked both ways round, since the answer must not depend on which name comes first.
    EXPECT_EQ(command_line::same_file(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(command_line::same_file(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
}

// Relative names are taken from the working directory.
TEST_F(SameFile, RelativeNamesFromTheWorkingDirectory) {
  // The working directory belongs to the whole process, so the three answers are stored and the
  // old directory is restored before they are judged.
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "sub");
  const bool parent = command_line::same_file("../a", at("a"));
  const bool here = command_line::same_file("new", at("sub/new"));
  // From sub, the name new means sub/new, so it must differ from new one level up.
  const bool other = command_line::same_file("new", at("new"));
  fs::current_path(before);
  EXPECT_TRUE(parent);
  EXPECT_TRUE(here);
  EXPECT_FALSE(other);
}

}  // namespace
