// fractal-serve: the explorer's server. The signals that stop it are waited
// for by the main thread (blocked everywhere else), so that stopping is
// ordinary code and not a signal handler's.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gridkit/utils.hpp"
#include "gridkit/utils/output_file.hpp"
#include "options.hpp"
#include "server.hpp"

namespace {

constexpr int bad_usage = 2;
constexpr int cannot_listen = 1;

// Whether every address `name` stands for is a loopback one.
bool loopback_only(const std::string& name) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = found != nullptr;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      loopback = loopback && IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    } else {
      loopback = false;
    }
  }
  ::freeaddrinfo(found);
  return loopback;
}

int cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // No socket may take the place of a closed standard stream; a closed
  // standard output still fails the run, where the URL would go.
  const bool stdout_closed = ::fcntl(STDOUT_FILENO, F_GETFD) < 0;
  if (!gridkit::OutputFile::open_standard_descriptors()) return cannot_listen;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  fractal_serve::Options options;
  if (std::string why = fractal_serve::parse_options(args, options); !why.empty()) {
    std::cerr << "fractal-serve: " << why << "\nTry 'fractal-serve --help'.\n";
    return bad_usage;
  }
  if (options.help || options.version) {
    std::cout << (options.help ? fractal_serve::usage() : fractal_serve::version()) << std::flush;
    return std::cout ? 0 : 1;
  }
  // A request's failure throws; nothing in the library ends the process.
  gridkit::set_failure_mode(gridkit::failure_mode::throw_error);
  // A closed connection is an error of its write, not the end of the server.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const int threads = options.threads > 0 ? options.threads : cpus();
  fractal_serve::tune_memory(threads);
  fractal_serve::Server server({.threads = threads,
                                .cache_bytes = options.cache_mb << 20,
                                .max_iterations = options.max_iterations});
  const int port = server.bind(options.bind, options.port);
  if (port < 0) {
    std::cerr << "fractal-serve: cannot listen on " << options.bind << " port " << options.port
              << " (in use, not permitted, or no address of this machine)\n";
    return cannot_listen;
  }
  // The warning before the URL, so that whoever reads the URL has it.
  if (!loopback_only(options.bind)) {
    std::cerr << "fractal-serve: warning: listening on " << options.bind
              << ", which other machines may reach; the explorer has no authentication (put a "
                 "reverse proxy with authentication in front of it to share it)\n";
  }
  const bool v6 = options.bind.find(':') != std::string::npos;
  std::cout << "http://" << (v6 ? "[" : "") << options.bind << (v6 ? "]" : "") << ':' << port
            << "/\n"
            << std::flush;
  // Whoever started it learns the URL from that line alone.
  if (stdout_closed || !std::cout) {
    std::cerr << "fractal-serve: cannot write the URL to standard output\n";
    return cannot_listen;
  }

  std::promise<bool> listened;
  std::future<bool> done = listened.get_future();
  std::thread listener([&server, &listened] { listened.set_value(server.listen()); });
  int signal = 0;
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    timespec poll{0, 100'000'000};
    signal = ::sigtimedwait(&stop_signals, nullptr, &poll);
    if (signal > 0) break;
  }
  server.stop();
  // Requests under way end at their next piece; an idle connection may wait
  // out its keep-alive time, which the process need not.
  if (done.wait_for(std::chrono::milliseconds(400)) != std::future_status::ready) {
    std::cout.flush();
    std::_Exit(0);
  }
  listener.join();
  if (signal <= 0 && !done.get()) {
    std::cerr << "fractal-serve: listening on " << options.bind << " failed\n";
    return cannot_listen;
  }
  return 0;
}
