// One loadtxt or savetxt call as a whole process, for timing side by side with
// other programs (tools/bench_matrix_text.sh):
//
//   matrix_text_run load FILE [--threads T] [--time]
//       reads FILE with loadtxt and prints "ROWS x COLS checksum HEX";
//   matrix_text_run save FILE KIND N [--threads T] [--time]
//       makes an N x N matrix of KIND (random-bits, uniform, fractal) and
//       writes it to FILE with savetxt;
//   matrix_text_run gen KIND N [--threads T] [--time]
//       only makes the matrix, and prints its checksum as load does.
//
// --threads T sets gridkit's thread count (0: all CPUs this process may run
// on, the default); the random kinds are made on as many threads.
// --options reads or writes through the overloads that take LoadOptions or
// SaveOptions, with their defaults; --csv through the same overloads with the
// delimiter ','; --shortest (save only, with or without --csv) writes the
// shortest form of each value.
// --time prints the duration of each step on standard error, one line each:
// "loadtxt 12.345 ms"; "generation ... ms" then "savetxt ... ms"; or
// "generation ... ms". Bad arguments give a usage text on standard error and
// exit status 2; loadtxt and savetxt stop the process as they document.
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gridkit/utils.hpp"
#include "matrix_kinds.hpp"

namespace {

constexpr const char* usage =
    "usage: matrix_text_run load FILE [--threads T] [--time] [--options | --csv]\n"
    "       matrix_text_run save FILE KIND N [--threads T] [--time] [--options | --csv]\n"
    "                       [--shortest]\n"
    "       matrix_text_run gen KIND N [--threads T] [--time]\n"
    "KIND: random-bits, uniform or fractal; N >= 1; T >= 0 (0: all CPUs)\n";

int bad_arguments(const std::string& why) {
  std::fprintf(stderr, "matrix_text_run: %s\n%s", why.c_str(), usage);
  return 2;
}

std::optional<int> parse_int(std::string_view text, int min, int max) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Runs f() and, when `report` is set, prints its duration under `name`.
template <class F>
auto timed(bool report, const char* name, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  auto finish = [&] {
    if (!report) return;
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "%s %.3f ms\n", name, ms.count());
  };
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    finish();
  } else {
    auto result = f();
    finish();
    return result;
  }
}

void print_checksum(const gridkit::RealMatrix& m) {
  std::printf("%d x %d checksum %016" PRIx64 "\n", m.rows(), m.cols(), gridkit_bench::checksum(m));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> words;
  std::optional<int> threads;
  bool report_time = false;
  bool options = false;
  bool csv = false;
  bool shortest = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--time") {
      report_time = true;
    } else if (arg == "--options") {
      options = true;
    } else if (arg == "--csv") {
      csv = true;
    } else if (arg == "--shortest") {
      shortest = true;
    } else if (arg == "--threads") {
      if (i + 1 == argc) return bad_arguments("--threads needs a count");
      threads = parse_int(argv[++i], 0, 1 << 16);
      if (!threads) return bad_arguments(std::string("bad thread count: ") + argv[i]);
    } else if (arg.starts_with("--")) {
      return bad_arguments(std::string("unknown option ") + argv[i]);
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return bad_arguments("no command");
  const std::string_view command = words[0];
  const std::size_t expected = command == "load" ? 2 : command == "save" ? 4 : 3;
  if (command != "load" && command != "save" && command != "gen") {
    return bad_arguments("unknown command " + std::string(command));
  }
  if (words.size() != expected) {
    return bad_arguments(std::string(command) + " takes " + std::to_string(expected - 1) +
                         " arguments");
  }
  if (options && csv) return bad_arguments("--options and --csv exclude each other");
  if (shortest && command != "save") return bad_arguments("--shortest is for save");
  if (threads) gridkit::set_thread_count(*threads);
  gridkit::LoadOptions load_options;
  gridkit::SaveOptions save_options;
  if (csv) {
    load_options.delimiter = ',';
    save_options.delimiter = ",";
  }
  save_options.shortest = shortest;
  const bool overload = options || csv || shortest;

  if (command == "load") {
    gridkit::RealMatrix d;
    timed(report_time, "loadtxt", [&] {
      if (overload) {
        gridkit::loadtxt(words[1], d, load_options);
      } else {
        gridkit::loadtxt(words[1], d);
      }
    });
    print_checksum(d);
    return 0;
  }

  const std::size_t at = command == "save" ? 2 : 1;
  const auto kind = gridkit_bench::parse_kind(words[at]);
  if (!kind) return bad_arguments("unknown kind " + std::string(words[at]));
  const auto n = parse_int(words[at + 1], 1, 1 << 20);
  if (!n) return bad_arguments("bad size " + std::string(words[at + 1]));
  try {
    const gridkit::RealMatrix d =
        timed(report_time, "generation", [&] { return gridkit_bench::make_matrix(*kind, *n); });
    if (command == "gen") {
      print_checksum(d);
    } else {
      timed(report_time, "savetxt", [&] {
        if (overload) {
          gridkit::savetxt(words[1], d, save_options);
        } else {
          gridkit::savetxt(words[1], d);
        }
      });
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "matrix_text_run: cannot allocate a %d x %d matrix\n", *n, *n);
    return 1;
  }
  return 0;
}
