// Test support: run a program in a directory of its own, optionally after
// preparing the child process (limits, privileges, namespaces), and collect
// its output and how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace gridkit::test {

// Runs in the child after it has entered its directory and before it execs;
// returns an empty text on success, else what went wrong.
using ChildSetup = std::function<std::string()>;

struct ProgramResult {
  // Non-empty when the child could not be set up or the program not started;
  // the other fields are then meaningless.
  std::string setup_error;
  bool exited = false;   // ended through exit (else killed by a signal)
  int exit_status = -1;  // when exited
  int signal = 0;        // when killed
  std::string out;
  std::string err;
};

namespace detail {

inline std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Reads both pipes to their ends without letting either fill up.
inline void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
}

// Forks; the child enters `dir`, runs `setup`, then execs `exe` (or, when exe
// is empty, exits 0). Setup and exec failures come back through a
// close-on-exec pipe so that they cannot be mistaken for the program's own.
inline ProgramResult spawn(const std::string& exe, const std::string& dir,
                           const ChildSetup& setup) {
  ProgramResult r;
  int out[2];
  int err[2];
  int status[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    r.setup_error = errno_text("pipe");
    return r;
  }
  // Opened before any privilege is dropped, so that the path need not be
  // searchable by whoever the child becomes.
  const int exe_fd = exe.empty() ? -1 : open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  if (!exe.empty() && exe_fd < 0) {
    r.setup_error = errno_text(exe.c_str());
    return r;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    auto report = [&](const std::string& msg) {
      [[maybe_unused]] const ssize_t n = write(status[1], msg.data(), msg.size());
      _exit(127);
    };
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
      report(errno_text("redirect"));
    }
    if (chdir(dir.c_str()) != 0) report(errno_text(dir.c_str()));
    if (setup) {
      const std::string why = setup();
      if (!why.empty()) report(why);
    }
    if (exe_fd < 0) _exit(0);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), nullptr};
    fexecve(exe_fd, argv.data(), environ);
    report(errno_text(exe.c_str()));
  }
  close(out[1]);
  close(err[1]);
  close(status[1]);
  if (exe_fd >= 0) close(exe_fd);
  if (pid < 0) {
    r.setup_error = errno_text("fork");
    close(out[0]);
    close(err[0]);
    close(status[0]);
    return r;
  }

  drain(out[0], err[0], r.out, r.err);
  char buf[512];
  ssize_t n = 0;
  while ((n = read(status[0], buf, sizeof buf)) > 0) r.setup_error.append(buf, n);
  close(status[0]);

  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.exited = WIFEXITED(st);
  r.exit_status = r.exited ? WEXITSTATUS(st) : -1;
  r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return r;
}

}  // namespace detail

// Runs the program `exe` without arguments, stdin from /dev/null, in `dir`,
// after `setup` (if any) in the child. Never throws; a failure to start shows
// in setup_error.
inline ProgramResult run_program(const std::string& exe, const std::string& dir,
                                 const ChildSetup& setup = {}) {
  return detail::spawn(exe, dir, setup);
}

// Tries `setup` in a throw-away child that has entered `dir`: returns an
// empty text when it works here, else why not. Lets a test skip a fault this
// machine cannot inject before it relies on it.
inline std::string try_setup(const std::string& dir, const ChildSetup& setup) {
  return detail::spawn({}, dir, setup).setup_error;
}

}  // namespace gridkit::test
