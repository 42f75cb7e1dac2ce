// Test support: fractal-serve (FRACTAL_SERVE_EXE) run as a child process, its
// URL read from the first line of its standard output, its standard error
// kept in a file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.hpp"

namespace gridkit::test {

class ServeProcess {
 public:
  // Starts the server with `args` and waits (up to 10 s) for its first line.
  // Throws std::runtime_error when it cannot start or says nothing.
  explicit ServeProcess(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string err_path = (dir_.path() / "stderr").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open("/dev/null", O_RDONLY);
      if (err < 0 || in < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(in, 0) < 0) {
        ::_exit(127);
      }
      std::vector<char*> argv = {const_cast<char*>(FRACTAL_SERVE_EXE)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(FRACTAL_SERVE_EXE, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    std::string line;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c[256];
      const ssize_t n = ::read(out_, c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    if (line.find('\n') == std::string::npos) {
      stop(SIGKILL, std::chrono::seconds(5));
      throw std::runtime_error("fractal-serve said no URL: " + err());
    }
    url_ = line.substr(0, line.find('\n'));
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  ~ServeProcess() {
    if (pid_ > 0) stop(SIGKILL, std::chrono::seconds(5));
    if (out_ >= 0) ::close(out_);
  }

  // "http://127.0.0.1:40123/", its host and its port.
  const std::string& url() const { return url_; }
  std::string host() const {
    const std::size_t from = url_.find("//") + 2;
    return url_.substr(from, url_.rfind(':') - from);
  }
  int port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }
  pid_t pid() const { return pid_; }

  // What it wrote on standard error so far.
  std::string err() const { return read_file(dir_.path() / "stderr"); }

  // Its peak resident memory so far, in bytes (VmHWM); 0 when unknown.
  std::size_t peak_memory() const {
    const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
    const std::size_t at = status.find("VmHWM:");
    if (at == std::string::npos) return 0;
    return std::stoull(status.substr(at + 6)) * 1024;
  }

  struct End {
    bool ended = false;  // within the time given
    bool exited = false;
    int status = -1;
    int signal = 0;
    double seconds = 0;  // from the signal to the end
  };
  // Sends `sig` and waits for the end, up to `within` (then kills it).
  End stop(int sig, std::chrono::milliseconds within) {
    End e;
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid_, sig);
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      const auto spent = std::chrono::steady_clock::now() - start;
      if (r == pid_) {
        e.ended = true;
        e.exited = WIFEXITED(status);
        e.status = e.exited ? WEXITSTATUS(status) : -1;
        e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        e.seconds = std::chrono::duration<double>(spent).count();
        break;
      }
      if (spent > within) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return e;
  }

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string url_;
};

}  // namespace gridkit::test
