// Command line of fractal-serve.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace fractal_serve {

struct Options {
  std::string bind = "127.0.0.1";
  int port = 8080;            // 0: a free port
  int threads = 0;            // tiles drawn at once; 0: one per CPU
  std::size_t cache_mb = 64;  // MiB of encoded tiles kept
  int max_iterations = 10000;
  bool help = false;
  bool version = false;
};

// The --help text and the --version line.
std::string usage();
std::string version();

// Parses the arguments after the program name into `options` (which holds the
// defaults on entry):
//   --bind ADDRESS       a numeric IPv4 or IPv6 address, or a host name
//   --port N             0 ... 65535
//   --threads N          0 ... 4096
//   --cache-mb N         0 ... 1048576
//   --max-iterations N   1 ... INT_MAX
//   -h, --help, --version
// as fractal's command line reads them (command_line::Scanner: --name=VALUE
// or the next argument, prefixes, a later option overriding an earlier one).
// Operands are refused. Returns an empty text, else one sentence naming the
// option and what is wrong. Uses getopt_long's global state.
std::string parse_options(std::span<const std::string_view> args, Options& options);

}  // namespace fractal_serve
