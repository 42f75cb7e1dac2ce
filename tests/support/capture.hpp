// Test support: run code in a child process and capture what it writes to
// standard output and standard error, and how it ended (programs are run by
// run_program.hpp).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace gridkit::test {

struct Outcome {
  int exit_code = -1;  // exit status, or -1 when the child was killed by a signal
  int signal = 0;      // the signal that ended the child, 0 if it exited
  std::string out;     // standard output
  std::string err;     // standard error
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs body() in a forked child whose standard output and error go to
// temporary files; the child exits 0 if body returns.
inline Outcome capture(const std::function<void()>& body) {
  char out_path[] = "/tmp/gridkit_out_XXXXXX";
  char err_path[] = "/tmp/gridkit_err_XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(out_fd);
  close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  unlink(out_path);
  unlink(err_path);
  return r;
}

}  // namespace gridkit::test
