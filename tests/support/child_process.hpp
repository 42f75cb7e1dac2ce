// Test support: run code or a program in a child process and collect what it
// writes to standard output and standard error, and how it ended.
//
// run_in_child runs a function of the test program itself (a routine that
// stops the process, say); run_program execs a program in a directory, after
// an optional setup in the child (limits, privileges, namespaces). Both give
// the child an empty standard input and read its two streams apart, so a test
// can tell which stream a line went to.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gridkit::test {

// Runs in the child before its body or program; returns an empty text on
// success, else what went wrong.
using ChildSetup = std::function<std::string()>;

struct ChildResult {
  // Non-empty when the child could not be set up or the program not started;
  // the other fields are then meaningless.
  std::string setup_error;
  bool exited = false;   // ended through exit (else killed by a signal)
  int exit_status = -1;  // when exited, else -1
  int signal = 0;        // when killed, else 0
  std::string out;       // standard output
  std::string err;       // standard error
};

namespace detail {

inline std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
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

// What the child does once its streams, directory and setup are in place.
// It does not return: it execs or exits.
using ChildBody = std::function<void(const std::function<void(const std::string&)>& report)>;

// Forks; the child takes an empty standard input and the two output pipes,
// enters `dir` (unless empty), runs `setup`, then `body`. Failures before or
// instead of the body come back through a close-on-exec pipe, so that they
// cannot be mistaken for the body's own output.
inline ChildResult spawn(const std::string& dir, const ChildSetup& setup, const ChildBody& body) {
  ChildResult r;
  int in[2];
  int out[2];
  int err[2];
  int status[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(status, O_CLOEXEC) != 0) {
    r.setup_error = errno_text("pipe");
    return r;
  }
  close(in[1]);  // the child reads end-of-file at once

  std::fflush(nullptr);  // nothing buffered in the parent is written twice
  const pid_t pid = fork();
  if (pid == 0) {
    auto report = [&](const std::string& msg) {
      [[maybe_unused]] const ssize_t n = write(status[1], msg.data(), msg.size());
      _exit(127);
    };
    if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(err[1], STDERR_FILENO) < 0) {
      report(errno_text("redirect"));
    }
    if (!dir.empty() && chdir(dir.c_str()) != 0) report(errno_text(dir));
    if (setup) {
      const std::string why = setup();
      if (!why.empty()) report(why);
    }
    body(report);
    _exit(0);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(status[1]);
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

// Runs body() in a forked child of the test program, in the current
// directory, after `setup` (if any). The child exits 0 when body returns; an
// exception escaping body ends it with status 125 and a line on standard
// error, so that it never runs on into the rest of the test program.
inline ChildResult run_in_child(const std::function<void()>& body, const ChildSetup& setup = {}) {
  return detail::spawn({}, setup, [&](const auto&) {
    try {
      body();
    } catch (...) {
      std::fflush(nullptr);
      std::fputs("run_in_child: an exception escaped the child's body\n", stderr);
      _exit(125);
    }
    std::fflush(nullptr);
    _exit(0);
  });
}

// Runs the program `exe` with `args` in `dir`, after `setup` (if any) in the
// child. The program is opened before setup, so that its path need not be
// reachable by whoever the setup makes the child. Never throws; a failure to
// start shows in setup_error.
inline ChildResult run_program(const std::string& exe, const std::string& dir,
                               const ChildSetup& setup = {},
                               const std::vector<std::string>& args = {}) {
  const int exe_fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  if (exe_fd < 0) {
    ChildResult r;
    r.setup_error = detail::errno_text(exe);
    return r;
  }
  ChildResult r = detail::spawn(dir, setup, [&](const auto& report) {
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    fexecve(exe_fd, argv.data(), environ);
    report(detail::errno_text(exe));
  });
  close(exe_fd);
  return r;
}

// Tries `setup` in a throw-away child that has entered `dir`: returns an
// empty text when it works here, else why not. Lets a test skip a fault this
// machine cannot inject before it relies on it.
inline std::string try_setup(const std::string& dir, const ChildSetup& setup) {
  return detail::spawn(dir, setup, [](const auto&) { _exit(0); }).setup_error;
}

// A ChildSetup that sends the child's standard output into its standard
// error, so that `err` holds both streams in the order they were written.
inline std::string stdout_into_stderr() {
  return dup2(STDERR_FILENO, STDOUT_FILENO) < 0 ? detail::errno_text("dup2") : std::string();
}

// Success when `r` is how gridkit's stop_error ends a process: exit status
// 1, the record " <message>" alone on standard output and "STOP 1" alone on
// standard error. Use as EXPECT_TRUE(stopped_with(run_in_child(...), "...")).
inline ::testing::AssertionResult stopped_with(const ChildResult& r, std::string_view message) {
  std::string record(1, ' ');
  record.append(message);
  record += '\n';
  if (r.setup_error.empty() && r.exited && r.exit_status == 1 && r.out == record &&
      r.err == "STOP 1\n") {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  if (!r.setup_error.empty()) return failure << "the child could not be set up: " << r.setup_error;
  if (r.exited) {
    failure << "exit status " << r.exit_status;
  } else {
    failure << "killed by signal " << r.signal;
  }
  return failure << " (want 1)\nstdout: \"" << r.out << "\" (want \"" << record << "\")\nstderr: \""
                 << r.err << "\" (want \"STOP 1\\n\")";
}

}  // namespace gridkit::test
