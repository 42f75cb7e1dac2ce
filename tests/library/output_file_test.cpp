#include "gridkit/utils/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/private_mount.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridkit::test::read_file;

// The error that `body` throws, if any.
template <class Body>
std::optional<gridkit::text_file_error> error_of(Body&& body) {
  try {
    body();
  } catch (const gridkit::text_file_error& e) {
    return e;
  }
  return std::nullopt;
}

// An OutputFile error: a write error, on `path`, with errno `err` and the
// message `what`.
void expect_error(const std::optional<gridkit::text_file_error>& e, const std::string& path,
                  int err, const std::string& what) {
  ASSERT_TRUE(e.has_value()) << "nothing thrown, expected " << what;
  EXPECT_EQ(e->kind(), gridkit::text_file_error::Kind::cannot_write);
  EXPECT_EQ(e->path(), path);
  EXPECT_EQ(e->os_error(), std::error_code(err, std::system_category()));
  EXPECT_EQ(e->what(), what);
}

class OutputFileTest : public testing::Test {
 protected:
  [[nodiscard]] std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& e : fs::directory_iterator(scratch_.path())) {
      all.insert(e.path().filename().string());
    }
    return all;
  }

  gridkit::test::ScratchDir scratch_;
};

// Appended and positioned bytes land where asked, and only commit() puts
// them under the name.
TEST_F(OutputFileTest, CommitReplacesTheFileWithWhatWasWritten) {
  const std::string file = scratch_.write("m.dat", "earlier\n");
  {
    gridkit::OutputFile out("test", file);
    EXPECT_EQ(out.name(), file);
    ASSERT_TRUE(out.positional());
    ASSERT_EQ(out.write("abc", 3), 0);
    ASSERT_EQ(out.write_at(6, "gh\n", 3), 0);
    ASSERT_EQ(out.write_at(3, "def", 3), 0);
    EXPECT_EQ(read_file(file), "earlier\n");  // not yet
    out.commit();
  }
  EXPECT_EQ(read_file(file), "abcdefgh\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

// A shared file's temporary is there from the open, under a path that
// another process can open: beside the file a relative link in another
// directory names, through that link's own directory.
TEST_F(OutputFileTest, ASharedTemporaryHasAPathFromTheOpen) {
  fs::create_directories(scratch_.path() / "a");
  fs::create_directories(scratch_.path() / "b");
  fs::create_symlink("../b/m.dat", scratch_.path() / "a" / "link");
  const std::string link = (scratch_.path() / "a" / "link").string();
  gridkit::OutputFile out("test", link, {.shared = true});
  const std::string path = out.temporary_path();
  EXPECT_EQ(path.rfind(scratch_.path().string() + "/a/../b/.m.dat.", 0), 0U) << path;
  ASSERT_EQ(out.write("1\n", 2), 0);
  EXPECT_EQ(read_file(path), "1\n");
  out.commit();
  EXPECT_TRUE(out.temporary_path().empty());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "1\n");
}

// Buffers written at an offset land one after another, empty ones taking
// no room; past the file-size limit, inside a buffer or at its edge, the
// write stops with EFBIG, what fits written.
TEST_F(OutputFileTest, BuffersAtAnOffsetFollowEachOther) {
  char a[] = "abc";
  char b[] = "defgh";
  char c[] = "ijkl";
  const iovec parts[] = {{a, 3}, {c, 0}, {b, 5}, {c, 4}};
  const std::string file = scratch_.file("m.dat");
  {
    gridkit::OutputFile out("test", file);
    ASSERT_EQ(out.write_at(2, parts, 4), 0);
    ASSERT_EQ(out.write_at(0, "<>", 2), 0);
    ASSERT_EQ(out.write_at(14, parts + 1, 1), 0);  // nothing to write
    out.commit();
  }
  EXPECT_EQ(read_file(file), "<>abcdefghijkl");
  for (const rlim_t limit : {rlim_t{8}, rlim_t{6}}) {
    const gridkit::test::ChildResult r = gridkit::test::run_in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit fsize{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(3);
      gridkit::OutputFile out("test", file);
      if (out.write_at(0, parts, 4) != EFBIG) _exit(4);
      out.commit();
    });
    EXPECT_TRUE(r.exited && r.exit_status == 0) << limit << ": " << r.exit_status << r.err;
    EXPECT_EQ(read_file(file), std::string("abcdefghijkl").substr(0, limit));
  }
}

// True when the file system of `dir` makes unnamed temporaries.
bool makes_unnamed_files(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// An object that goes without commit() takes its temporary with it. Where
// the temporary is unnamed, nothing shows in the directory meanwhile: there
// is nothing for a killed process to leave behind.
TEST_F(OutputFileTest, WithoutCommitTheEarlierFileStays) {
  const std::string file = scratch_.write("m.dat", "earlier\n");
  {
    gridkit::OutputFile out("test", file);
    ASSERT_EQ(out.write("partial", 7), 0);
    EXPECT_EQ(names().size(), makes_unnamed_files(scratch_.str()) ? 1U : 2U);
    gridkit::OutputFile fresh("test", scratch_.file("new.dat"));
  }
  EXPECT_EQ(read_file(file), "earlier\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

// fail() throws the caller's errno with the caller's name for itself and
// leaves nothing behind; the object then keeps reporting that failure, and
// no later commit() puts anything under the name.
TEST_F(OutputFileTest, FailRemovesTheTemporaryAndThrows) {
  const std::string file = scratch_.write("m.dat", "earlier\n");
  const std::string why = "maker: cannot write '" + file + "': No space left on device";
  gridkit::OutputFile out("maker", file);
  ASSERT_EQ(out.write("partial", 7), 0);
  expect_error(error_of([&] { out.fail(ENOSPC); }), file, ENOSPC, why);
  EXPECT_EQ(read_file(file), "earlier\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
  EXPECT_EQ(out.write("more", 4), ENOSPC);
  expect_error(error_of([&] { out.commit(); }), file, ENOSPC, why);
  const char* step = nullptr;
  EXPECT_EQ(out.commit(std::nothrow, &step), ENOSPC);
  EXPECT_STREQ(step, "cannot write");
  EXPECT_EQ(read_file(file), "earlier\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

// A failure of the commit itself is kept as well: a second commit() throws
// it again instead of reporting success.
TEST_F(OutputFileTest, AFailedCommitThrowsAgain) {
  const std::string dir = scratch_.file("d");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  if (!makes_unnamed_files(dir)) GTEST_SKIP() << "no unnamed files here to outlive a directory";
  const std::string file = dir + "/m.dat";
  const std::string why = "maker: cannot write '" + file + "': No such file or directory";
  gridkit::OutputFile out("maker", file);
  ASSERT_EQ(out.write("abc\n", 4), 0);
  // The unnamed temporary outlives its directory, and then cannot be named.
  ASSERT_EQ(rmdir(dir.c_str()), 0) << std::strerror(errno);
  expect_error(error_of([&] { out.commit(); }), file, ENOENT, why);
  expect_error(error_of([&] { out.commit(); }), file, ENOENT, why);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(OutputFileTest, AnUnopenableNameThrows) {
  const std::string file = scratch_.file("missing/m.dat");
  expect_error(error_of([&] { gridkit::OutputFile out("maker", file); }), file, ENOENT,
               "maker: cannot open '" + file + "': No such file or directory");
  EXPECT_TRUE(names().empty());
}

// Without throwing at the open, the failure waits: the writers return it and
// fail() or commit() throw the open's error, leaving nothing behind.
struct DeferredCase {
  const char* name;
  const char* file;  // in the scratch directory; "\\0" stands for a NUL byte
  int open_error;
  const char* reason;
  bool commit;  // throw through commit() instead of fail()
};

void PrintTo(const DeferredCase& c, std::ostream* os) { *os << c.name; }

class OutputFileDeferred : public OutputFileTest,
                           public testing::WithParamInterface<DeferredCase> {};

TEST_P(OutputFileDeferred, ReportsTheOpenWhenItThrows) {
  const DeferredCase& c = GetParam();
  std::string file = scratch_.file(c.file);
  if (const auto nul = file.find("\\0"); nul != std::string::npos) file.replace(nul, 2, 1, '\0');
  ASSERT_EQ(mkdir(scratch_.file("dir").c_str(), 0700), 0);
  gridkit::OutputFile out("maker", file, std::nothrow);
  EXPECT_EQ(out.open_error(), c.open_error);
  EXPECT_FALSE(out.positional());
  EXPECT_EQ(out.write("abc", 3), c.open_error);
  EXPECT_EQ(out.write_at(0, "abc", 3), c.open_error);
  std::string shown = file;
  if (const auto nul = shown.find('\0'); nul != std::string::npos) shown.replace(nul, 1, "\\x00");
  expect_error(error_of([&] {
                 if (c.commit) out.commit();
                 out.fail(ENOSPC);
               }),
               file, c.open_error, "maker: cannot open '" + shown + "': " + c.reason);
  EXPECT_EQ(names(), std::set<std::string>{"dir"});
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFileDeferred,
                         testing::Values(DeferredCase{"missing_dir", "missing/m.dat", ENOENT,
                                                      "No such file or directory", false},
                                         DeferredCase{"a_directory", "dir", EISDIR,
                                                      "Is a directory", true},
                                         DeferredCase{"nul_byte", "m.dat\\0x", EINVAL,
                                                      "the file name holds a NUL byte", false}),
                         gridkit::test::name_by(&DeferredCase::name));

// The commit that returns instead of throwing: the step and the errno, and
// nothing left behind.
TEST_F(OutputFileTest, ACommitWithoutThrowReportsTheStep) {
  const std::string dir = scratch_.file("d");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  if (!makes_unnamed_files(dir)) GTEST_SKIP() << "no unnamed files here to outlive a directory";
  const char* step = nullptr;
  {
    gridkit::OutputFile missing("test", scratch_.file("missing/m.dat"), std::nothrow);
    EXPECT_EQ(missing.commit(std::nothrow, &step), ENOENT);
    EXPECT_STREQ(step, "cannot open");
  }
  {
    // The unnamed temporary outlives its directory, and then cannot be named.
    gridkit::OutputFile out("test", dir + "/m.dat");
    ASSERT_EQ(out.write("abc\n", 4), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(out.commit(std::nothrow, &step), ENOENT);
    EXPECT_STREQ(step, "cannot write");
  }
  {
    gridkit::OutputFile out("test", scratch_.file("m.dat"));
    ASSERT_EQ(out.write("abc\n", 4), 0);
    EXPECT_EQ(out.commit(std::nothrow, &step), 0);
  }
  EXPECT_EQ(read_file(scratch_.file("m.dat")), "abc\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

// An open file under the tag behaves as any other.
TEST_F(OutputFileTest, DeferredOpenThatSucceedsWrites) {
  const std::string file = scratch_.file("m.dat");
  {
    gridkit::OutputFile out("test", file, std::nothrow);
    EXPECT_EQ(out.open_error(), 0);
    ASSERT_EQ(out.write("abc\n", 4), 0);
    out.commit();
  }
  EXPECT_EQ(read_file(file), "abc\n");
}

// A FIFO takes the bytes in order and is no place for write_at().
TEST_F(OutputFileTest, AFifoIsNotPositional) {
  const std::string fifo = scratch_.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::string got;
  std::thread reader([&] { got = read_file(fifo); });
  {
    gridkit::OutputFile out("test", fifo);
    EXPECT_FALSE(out.positional());
    EXPECT_EQ(out.write("in order\n", 9), 0);
    out.commit();
  }
  reader.join();
  EXPECT_EQ(got, "in order\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Names that stand for a descriptor are written through it, here a pipe, in
// order, and nothing appears in the directory.
class OutputFileDescriptor : public OutputFileTest,
                             public testing::WithParamInterface<const char*> {};

TEST_P(OutputFileDescriptor, WritesThroughTheDescriptor) {
  const std::string name = GetParam();
  const auto r = gridkit::test::run_in_child([&] {
    gridkit::OutputFile out("test", name, {.dash_is_stdout = true});
    if (out.positional()) _exit(3);
    if (out.write("data\n", 5) != 0) _exit(4);
    out.commit();
  });
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "data\n");
  EXPECT_TRUE(names().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, OutputFileDescriptor,
                         testing::Values("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "-"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& ch : n) {
                             if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
                           }
                           return "n" + n;
                         });

// A file behind standard output keeps what was written before and after, as
// with `{ echo header; prog /dev/stdout; echo footer; } >> f`: it is written
// at the descriptor's offset, never replaced.
TEST_F(OutputFileTest, AFileBehindADescriptorIsWrittenAtItsOffset) {
  const std::string file = scratch_.write("log.txt", "header\n");
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  const auto r = gridkit::test::run_in_child([&] {
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(3);
    {
      gridkit::OutputFile out("test", "/dev/stdout");
      if (out.write("data\n", 5) != 0) _exit(4);
      out.commit();
    }
    if (::write(1, "footer\n", 7) != 7) _exit(5);
  });
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(file), "header\ndata\nfooter\n");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(names(), std::set<std::string>{"log.txt"});
}

// So is a link to one.
TEST_F(OutputFileTest, ALinkToStandardOutputIsTheDescriptor) {
  const std::string link = scratch_.file("out");
  fs::create_symlink("/dev/stdout", link);
  const auto r = gridkit::test::run_in_child([&] {
    gridkit::OutputFile out("test", link);
    if (out.write("data\n", 5) != 0) _exit(4);
    out.commit();
  });
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "data\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(names(), std::set<std::string>{"out"});
}

TEST_F(OutputFileTest, AClosedDescriptorIsRefused) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  close(ends[1]);
  const std::string name = "/dev/fd/" + std::to_string(ends[1]);
  expect_error(error_of([&] { gridkit::OutputFile out("maker", name); }), name, EBADF,
               "maker: cannot open '" + name + "': Bad file descriptor");
}

// With standard input and output closed, a file opened later must not become
// one of them; open_standard_descriptors() puts /dev/null there first.
TEST_F(OutputFileTest, NeverTakesAStandardDescriptor) {
  const std::string file = scratch_.file("m.dat");
  const auto r = gridkit::test::run_in_child([&] {
    close(0);
    close(1);
    {
      gridkit::OutputFile out("test", file);
      if (fcntl(0, F_GETFD) >= 0 || fcntl(1, F_GETFD) >= 0) _exit(3);
      if (out.write("x\n", 2) != 0) _exit(4);
      out.commit();
    }
    if (!gridkit::OutputFile::open_standard_descriptors()) _exit(5);
    struct stat null {};
    struct stat out {};
    if (stat("/dev/null", &null) != 0 || fstat(1, &out) != 0 || out.st_rdev != null.st_rdev) {
      _exit(6);
    }
    if (fcntl(0, F_GETFD) < 0 || fcntl(2, F_GETFD) < 0) _exit(7);
  });
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(file), "x\n");
}

// A chain of links is followed as open(2) follows one: 40 links, then ELOOP,
// and the links stay links.
struct ChainCase {
  const char* name;
  int links;
  int err;             // 0 when the file is replaced
  const char* reason;  // after the name
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class OutputFileLinks : public OutputFileTest, public testing::WithParamInterface<ChainCase> {};

TEST_P(OutputFileLinks, FollowsAChainAsOpenDoes) {
  const ChainCase& c = GetParam();
  scratch_.write("l0", "earlier\n");
  for (int k = 1; k <= c.links; ++k) {
    fs::create_symlink("l" + std::to_string(k - 1), scratch_.path() / ("l" + std::to_string(k)));
  }
  const std::string name = scratch_.file("l" + std::to_string(c.links));
  const auto e = error_of([&] {
    gridkit::OutputFile out("maker", name);
    ASSERT_EQ(out.write("new\n", 4), 0);
    out.commit();
  });
  if (c.err == 0) {
    EXPECT_FALSE(e.has_value()) << e->what();
  } else {
    expect_error(e, name, c.err, "maker: cannot open '" + name + "': " + c.reason);
  }
  EXPECT_EQ(read_file(scratch_.file("l0")), c.err == 0 ? "new\n" : "earlier\n");
  for (int k = 1; k <= c.links; ++k) {
    EXPECT_TRUE(fs::is_symlink(scratch_.path() / ("l" + std::to_string(k)))) << k;
  }
  EXPECT_EQ(names().size(), static_cast<std::size_t>(c.links) + 1);
}

INSTANTIATE_TEST_SUITE_P(Chains, OutputFileLinks,
                         testing::Values(ChainCase{"forty", 40, 0, ""},
                                         ChainCase{"forty_one", 41, ELOOP,
                                                   "Too many levels of symbolic links"}),
                         gridkit::test::name_by(&ChainCase::name));

// An access ACL in the kernel's xattr form: the owner rw-, user 1234 r--,
// the group r--, the mask r--, others ---.
std::string access_acl() {
  std::string acl;
  const auto put = [&acl](unsigned value, int bytes) {
    for (int k = 0; k < bytes; ++k) acl.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
  };
  put(2, 4);  // version
  const unsigned entries[][3] = {{0x01, 6, 0xFFFFFFFF},
                                 {0x02, 4, 1234},
                                 {0x04, 4, 0xFFFFFFFF},
                                 {0x10, 4, 0xFFFFFFFF},
                                 {0x20, 0, 0xFFFFFFFF}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return acl;
}

// A replaced file keeps its owner, group and extended attributes, its ACL
// among them, where the process may set them (here as root).
TEST_F(OutputFileTest, AReplacedFileKeepsItsOwnerAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const std::string file = scratch_.write("m.dat", "earlier\n");
  ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const bool xattrs = setxattr(file.c_str(), "user.origin", "survey", 6, 0) == 0;
  const std::string acl = access_acl();
  const bool acls =
      setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  {
    gridkit::OutputFile out("test", file);
    ASSERT_EQ(out.write("new\n", 4), 0);
    out.commit();
  }
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234U);
  EXPECT_EQ(st.st_gid, 5678U);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  EXPECT_EQ(read_file(file), "new\n");
  if (xattrs) {
    char value[16] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "survey");
  }
  if (acls) {
    std::string now(64, '\0');
    const ssize_t n = getxattr(file.c_str(), "system.posix_acl_access", now.data(), now.size());
    now.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_TRUE(now == acl) << "the ACL is " << now.size() << " bytes, not the earlier file's";
  }
}

// Names that a rename could not replace are refused when opened, before the
// caller does any work, and nothing is touched. The faults take a user or a
// mount namespace of their own: a child process arranges them, and writes
// what() of the error when it is the expected one.
struct RefusalCase {
  const char* name;
  // Arranges the fault for "m.dat" in `dir`, in the child; empty or why not.
  std::string (*arrange)(const std::string& dir);
  int err;
  const char* why;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OutputFileRefusal : public OutputFileTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(OutputFileRefusal, RefusesBeforeAnyWrite) {
  const RefusalCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "arranging this case needs root";
  const std::string dir = scratch_.str();
  const std::string file = scratch_.write("m.dat", "earlier\n");
  const auto r = gridkit::test::run_in_child(
      [&] {
        try {
          gridkit::OutputFile out("maker", file);
        } catch (const gridkit::text_file_error& e) {
          std::fputs(e.what(), stderr);
          const bool as_expected = e.kind() == gridkit::text_file_error::Kind::cannot_write &&
                                   e.path() == file &&
                                   e.os_error() == std::error_code(c.err, std::system_category());
          _exit(as_expected ? 0 : 4);
        }
        _exit(3);
      },
      [&] { return c.arrange(dir); });
  if (!r.setup_error.empty()) GTEST_SKIP() << "cannot arrange it here: " << r.setup_error;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "maker: cannot replace '" + file + "' safely: " + c.why);
  EXPECT_EQ(read_file(file), "earlier\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFileRefusal,
    testing::Values(
        // root's file, writable by all, in a sticky directory, written by nobody
        RefusalCase{"sticky_directory",
                    [](const std::string& dir) -> std::string {
                      const passwd* pw = getpwnam("nobody");
                      if (pw == nullptr) return "no user 'nobody'";
                      if (chmod(dir.c_str(), 01777) != 0 ||
                          chmod((dir + "/m.dat").c_str(), 0666) != 0 || setgid(pw->pw_gid) != 0 ||
                          setuid(pw->pw_uid) != 0) {
                        return std::strerror(errno);
                      }
                      return {};
                    },
                    EPERM,
                    "it belongs to another user in a sticky directory, where only its owner "
                    "may replace it"},
        // another file bind-mounted over the name
        RefusalCase{"bind_mounted_file",
                    [](const std::string& dir) -> std::string {
                      if (std::string why = gridkit::test::enter_private_mounts(); !why.empty()) {
                        return why;
                      }
                      const std::string other = dir + "/other";
                      std::ofstream(other) << "other\n";
                      if (mount(other.c_str(), (dir + "/m.dat").c_str(), nullptr, MS_BIND,
                                nullptr) != 0) {
                        return std::string("bind mount: ") + std::strerror(errno);
                      }
                      return {};
                    },
                    EBUSY,
                    "it is a mount point (a file mounted over the name), which no rename can "
                    "replace"}),
    gridkit::test::name_by(&RefusalCase::name));

// Only the last component's length counts: a path of nearly PATH_MAX bytes
// works, though its temporary's path would be longer.
TEST_F(OutputFileTest, APathOfNearlyPathMaxWorks) {
  std::string dir = scratch_.str();
  // Directories until the last component, of 100 to 255 bytes, fills the path.
  while (4094 - dir.size() > 255) {
    dir += "/" + std::string(std::min<std::size_t>(250, 4094 - dir.size() - 101), 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << std::strerror(errno);
  }
  const std::string file = dir + "/" + std::string(4094 - dir.size(), 'f');
  ASSERT_EQ(file.size(), 4095U);
  {
    gridkit::OutputFile out("test", file);
    ASSERT_EQ(out.write("long\n", 5), 0);
    out.commit();
  }
  EXPECT_EQ(read_file(file), "long\n");
}

// An error thrown out of the scope of two files that belong together takes
// both temporaries with it, also one already finished: neither is replaced.
TEST_F(OutputFileTest, AFailureLeavesBothFilesOfAPair) {
  const std::string a = scratch_.write("a.dat", "earlier a\n");
  const std::string b = scratch_.write("b.dat", "earlier b\n");
  expect_error(error_of([&] {
                 gridkit::OutputFile first("maker", a);
                 gridkit::OutputFile second("maker", b);
                 ASSERT_EQ(first.write("new a\n", 6), 0);
                 first.finish();
                 second.fail(ENOSPC);
               }),
               b, ENOSPC, "maker: cannot write '" + b + "': No space left on device");
  EXPECT_EQ(read_file(a), "earlier a\n");
  EXPECT_EQ(read_file(b), "earlier b\n");
  EXPECT_EQ(names(), (std::set<std::string>{"a.dat", "b.dat"}));
}

// The library installs no signal handler unasked; asked, it keeps an ignored
// signal ignored.
TEST(OutputFileSignals, HandlersOnlyOnRequest) {
  gridkit::test::ScratchDir scratch;
  const std::string file = scratch.file("m.dat");
  const auto r = gridkit::test::run_in_child([&] {
    const auto handler = [](int sig) {
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      return now.sa_handler;
    };
    std::signal(SIGHUP, SIG_IGN);
    {
      gridkit::OutputFile out("test", file);
      out.commit();
    }
    if (handler(SIGTERM) != SIG_DFL || handler(SIGINT) != SIG_DFL) _exit(3);
    gridkit::OutputFile::remove_temporaries_on_signal();
    if (handler(SIGTERM) == SIG_DFL || handler(SIGPIPE) == SIG_DFL) _exit(4);
    if (handler(SIGHUP) != SIG_IGN) _exit(5);
  });
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
