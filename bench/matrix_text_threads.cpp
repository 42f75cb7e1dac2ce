// loadtxt and savetxt of whole files in one process, for each thread count:
// the calls that matrix_text_run makes, without the process's start, its
// first touch of fresh memory and its exit (tools/bench_matrix_text.sh times
// those whole). Cases are named
//
//   loadtxt/KIND/N/threads:T    read an N x N file of KIND
//   savetxt/KIND/N/threads:T    write an N x N matrix of KIND (made untimed)
//   loadtxt-options/...         the same file through loadtxt with LoadOptions{}
//   savetxt-options/...         the same matrix through savetxt with SaveOptions{}
//   loadtxt-csv/...             a file of the same matrix with the delimiter ','
//   savetxt-csv-shortest/...    that matrix written with ',' and shortest values
//
// for KIND random-bits, uniform, fractal; N 100, 1000; T 1, 2, 4, 8 and all
// (the default, every CPU the process may run on). Times are wall-clock, as
// the calls run on several threads. Files go to the working directory (run
// from the file system of interest) and are removed at exit; a file is made
// only when a case that needs it runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "gridkit/utils.hpp"
#include "matrix_kinds.hpp"

namespace {

using gridkit_bench::MatrixKind;

struct Case {
  const char* name;
  MatrixKind kind;
};
constexpr Case kinds[] = {{"random-bits", MatrixKind::random_bits},
                          {"uniform", MatrixKind::uniform},
                          {"fractal", MatrixKind::fractal}};
constexpr int sizes[] = {100, 1000};
constexpr int thread_counts[] = {1, 2, 4, 8, 0};

std::string scratch_name(const std::string& what) {
  return "matrix_text_threads." + std::to_string(::getpid()) + "." + what;
}

struct Input {
  gridkit::RealMatrix matrix;
  std::string file;
  std::int64_t bytes = 0;
  std::string csv_file;  // the matrix written with the delimiter ','
  std::int64_t csv_bytes = 0;
};

gridkit::LoadOptions csv_load() {
  gridkit::LoadOptions o;
  o.delimiter = ',';
  return o;
}

gridkit::SaveOptions csv_save(bool shortest) {
  gridkit::SaveOptions o;
  o.delimiter = ",";
  o.shortest = shortest;
  return o;
}

// Matrices and their files, made once per (kind, size) on first use.
std::map<std::pair<MatrixKind, int>, Input>& inputs() {
  static std::map<std::pair<MatrixKind, int>, Input> made;
  return made;
}

const Input& input(const Case& c, int n) {
  auto [at, is_new] = inputs().try_emplace({c.kind, n});
  Input& in = at->second;
  if (is_new) {
    gridkit::set_thread_count(0);
    in.matrix = gridkit_bench::make_matrix(c.kind, n);
    in.file = scratch_name(std::string(c.name) + "." + std::to_string(n) + ".dat");
    gridkit::savetxt(in.file, in.matrix);
    in.bytes = static_cast<std::int64_t>(std::filesystem::file_size(in.file));
    in.csv_file = in.file + ".csv";
    gridkit::savetxt(in.csv_file, in.matrix, csv_save(false));
    in.csv_bytes = static_cast<std::int64_t>(std::filesystem::file_size(in.csv_file));
  }
  return in;
}

void count(benchmark::State& state, const Input& in, std::int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.matrix.size()));
}

// How a case reads or writes.
enum class Via { classic, options, csv };

void load(benchmark::State& state, Case c, int n, int threads, Via via) {
  const Input& in = input(c, n);
  const gridkit::LoadOptions options = via == Via::csv ? csv_load() : gridkit::LoadOptions{};
  const std::string& file = via == Via::csv ? in.csv_file : in.file;
  gridkit::set_thread_count(threads);
  for (auto _ : state) {
    gridkit::RealMatrix d;
    if (via == Via::classic) {
      gridkit::loadtxt(file, d);
    } else {
      gridkit::loadtxt(file, d, options);
    }
    benchmark::DoNotOptimize(d.data());
  }
  gridkit::set_thread_count(0);
  count(state, in, via == Via::csv ? in.csv_bytes : in.bytes);
}

void save(benchmark::State& state, Case c, int n, int threads, Via via) {
  const Input& in = input(c, n);
  const gridkit::SaveOptions options = via == Via::csv ? csv_save(true) : gridkit::SaveOptions{};
  const std::string out = scratch_name("out");
  gridkit::set_thread_count(threads);
  for (auto _ : state) {
    if (via == Via::classic) {
      gridkit::savetxt(out, in.matrix);
    } else {
      gridkit::savetxt(out, in.matrix, options);
    }
  }
  gridkit::set_thread_count(0);
  count(state, in, static_cast<std::int64_t>(std::filesystem::file_size(out)));
  std::remove(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kinds) {
    for (const int n : sizes) {
      for (const int t : thread_counts) {
        const std::string suffix = std::string("/") + c.name + "/" + std::to_string(n) +
                                   "/threads:" + (t == 0 ? "all" : std::to_string(t));
        struct Kind {
          const char* name;
          void (*fn)(benchmark::State&, Case, int, int, Via);
          Via via;
        };
        for (const Kind& k :
             {Kind{"loadtxt", &load, Via::classic}, Kind{"savetxt", &save, Via::classic},
              Kind{"loadtxt-options", &load, Via::options},
              Kind{"savetxt-options", &save, Via::options}, Kind{"loadtxt-csv", &load, Via::csv},
              Kind{"savetxt-csv-shortest", &save, Via::csv}}) {
          benchmark::RegisterBenchmark((k.name + suffix).c_str(), k.fn, c, n, t, k.via)
              ->UseRealTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, in] : inputs()) {
    std::remove(in.file.c_str());
    std::remove(in.csv_file.c_str());
  }
  return 0;
}
