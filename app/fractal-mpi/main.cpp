// fractal-mpi: fractal's picture computed by the ranks of an MPI job
// (distributed_run.hpp), with fractal's options and bytes.
#include <mpi.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "distributed_run.hpp"
#include "escape_time.hpp"
#include "local_ranks.hpp"
#include "gridkit/utils/output_file.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "options.hpp"
#include "rank_agreement.hpp"

namespace {

constexpr int bad_usage = 2;

// fractal's texts, named for this program.
std::string renamed(std::string text) {
  const std::string from = "Usage: fractal ";
  if (text.starts_with(from)) {
    text.replace(0, from.size(), "Usage: mpiexec [-n RANKS] fractal-mpi ");
  }
  const std::string version = "fractal (gridkit)";
  if (text.starts_with(version)) text.replace(0, version.size(), "fractal-mpi (gridkit)");
  return text;
}

int finish(int status) {
  MPI_Finalize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // No output file may take the place of a closed standard stream.
  if (!gridkit::OutputFile::open_standard_descriptors()) return 1;
  // A job ended by a signal (Open MPI ends the other ranks with SIGTERM
  // when one dies) leaves no temporary; before MPI starts its threads.
  gridkit::OutputFile::remove_temporaries_on_signal();
  // Past a file-size limit a write fails with EFBIG and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  fractal::detail::prefer_shared_memory();
  int provided = 0;
  // Threads write at once where MPI allows it, else they take turns.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (provided < MPI_THREAD_SERIALIZED) {
    if (rank == 0) std::fputs("fractal-mpi: the MPI library cannot serve threads\n", stderr);
    return finish(1);
  }
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  fractal::CommandLine line;
  // Every rank parses its own arguments (mpiexec may give each its own); the
  // lowest rank that cannot says why, and nothing starts unless all agree.
  const std::string why = fractal::parse_options(args, line);
  if (const int bad = fractal::detail::lowest_rank_with(MPI_COMM_WORLD, !why.empty()); bad >= 0) {
    if (rank == bad) {
      std::fprintf(stderr, "fractal-mpi: %s\nTry 'fractal-mpi --help'.\n", why.c_str());
    }
    return finish(bad_usage);
  }
  if (const std::string differ = fractal::detail::options_disagreement(MPI_COMM_WORLD, line);
      !differ.empty()) {
    if (rank == 0) std::fprintf(stderr, "fractal-mpi: %s\n", differ.c_str());
    return finish(bad_usage);
  }
  if (!line.picture.path.empty()) {
    if (rank == 0) {
      std::fputs(
          "fractal-mpi: option '--png' is fractal's alone; draw the matrix with "
          "fractal-png\nTry 'fractal-mpi --help'.\n",
          stderr);
    }
    return finish(bad_usage);
  }
  switch (line.action) {
    case fractal::CommandLine::Action::help:
    case fractal::CommandLine::Action::version: {
      int status = 0;
      if (rank == 0) {
        const std::string text =
            renamed(line.action == fractal::CommandLine::Action::help ? fractal::usage(false)
                                                                      : fractal::version());
        status = std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
      }
      return finish(status);
    }
    case fractal::CommandLine::Action::run:
      break;
  }
  // A kernel path forced for tests and benchmarks must run here.
  std::string problem;
  (void)fractal::chosen_path(problem);
  if (const int bad = fractal::detail::lowest_rank_with(MPI_COMM_WORLD, !problem.empty());
      bad >= 0) {
    if (rank == bad) std::fprintf(stderr, "fractal-mpi: %s\n", problem.c_str());
    return finish(1);
  }
  // By default the ranks on one machine share its CPUs rather than each
  // starting a thread on every one of them.
  gridkit::set_thread_count(line.threads != 0 ? line.threads
                                              : fractal::detail::local_thread_share(MPI_COMM_WORLD));
  return finish(fractal::run_distributed(MPI_COMM_WORLD, line.config));
}
