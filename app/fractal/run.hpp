// The fractal program's whole run.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "escape_values.hpp"
#include "window.hpp"

namespace fractal {

// The picture file's format: the matrix text, or a NumPy .npy file of the
// same doubles (version 1.0, '<f8', C order, shape (height, width)).
enum class PictureFormat { text, npy };

// What one run computes and where it writes. The defaults are the program's
// own window (window.hpp) and file names.
struct RunConfig {
  int width = grid_points;   // points on the real axis: matrix columns
  int height = grid_points;  // points on the imaginary axis: matrix rows
  double x_min = fractal::x_min;
  double x_max = fractal::x_max;
  double y_min = fractal::y_min;
  double y_max = fractal::y_max;
  int iterations = max_iterations;
  double radius = escape_radius;
  PictureFormat format = PictureFormat::text;
  ValueKind values = ValueKind::classic;  // what each point of the matrix holds
  // Set: the Julia set of this c (z <- z*z + c, z at first the grid point);
  // unset: the Mandelbrot set (c the grid point, z = c at first).
  std::optional<std::complex<double>> julia;
  std::string output = "fractal_ft.dat";
  std::string coord = "coord_ft.dat";
  bool quiet = false;     // no progress lines and no " Saving..."
  bool progress = false;  // a progress bar on standard error
  bool sync = false;      // durable files (gridkit::OutputOptions::sync)
};

// Computes the escape-time picture (config.julia: of that Julia set) of
// config's window on a width x height
// grid, axes linspace(x_min, x_max, width) and linspace(y_min, y_max,
// height), on gridkit::thread_count() threads; the bytes are the same for
// every thread count. Writes "Iteration n" on standard output, each line
// flushed before any point starts iteration n and the lines coming as the
// work advances, then " Saving..."; config.quiet writes nothing there,
// neither does a run that writes a file to standard output ("-",
// "/dev/stdout"). config.progress draws a bar of the points finished on
// standard error (ProgressBar). With the lines, every point advances in
// rounds between them; without, tiles are computed one by one, each to its
// end.
// config.output (each point's value, config.values, in the matrix text format
// or, with config.format npy, as a .npy file of the same doubles after a
// header of gridkit::npy_header_bytes) and config.coord (the four window
// bounds, always text) are opened before the work, and a
// name that cannot be opened or is refused ends the run at once, before any
// progress line; so does a picture whose text does not fit in the free space
// of its file system (exit status 2). The picture is written while the work
// goes on, tile by tile, the window after it, each into its temporary
// (gridkit::OutputFile; "-" is standard output); only once both are whole
// and closed are both renamed over their names, together
// (gridkit::OutputFile::commit_pair), so that a failure of either, or a
// catchable signal, leaves both earlier files as they were or both new ones
// (but for SIGKILL in the tenth of a millisecond between the renames). The
// picture's attribute window_tag::attribute holds the window's text, where
// its file system keeps such attributes.
//
// Returns the exit status, 0. Memory that cannot be had, a file that cannot
// be opened or written, and lost standard output end the process with a
// diagnostic on standard error and a non-zero status. A write that fails
// stops every thread at its next tile and is reported at once, without
// " Saving..."; so does a progress line or " Saving..." that cannot be
// written, before either file is replaced. Threads started:
// gridkit::thread_count(), at most one per tile and threads_per_cpu per CPU
// (run_limits.hpp). Memory in use, whatever the width and height: about 450
// KB per thread (530 KB for count and smooth values); with the lines, also
// for each tile of 4096 points not yet written one byte per point (13 for
// count and smooth values) and 20 per point still
// inside the radius after the first round of iterations, and a run whose
// storage passes storage_limit() stops saying so. Never the whole picture.
// The config is taken as valid: sizes and iterations >= 1, a finite radius >
// 0 (> 1 for smooth values), finite bounds with x_min < x_max and y_min <
// y_max, a finite x_max - x_min and y_max - y_min, and a finite julia.
int run(const RunConfig& config = {});

// The values of rows [first_row, first_row + rows) of config's grid (row 0 is
// the file's first line, at y_min), row by row, into out[0, rows * width):
// the doubles config.output would hold, the same bits on every thread count.
// Computed on gridkit::thread_count() threads (at most one per tile of 4096
// points), without progress lines; rows past the grid's height are not
// asked for. Allocates about 500 KB per thread; throws std::bad_alloc when
// it cannot be had. The config is taken as valid, as by run().
void compute_rows(const RunConfig& config, std::uint64_t first_row, std::uint64_t rows,
                  double* out);

// Takes the values of a tile of compute_rows: points [first, first + count)
// counted from the first point of row first_row, at values[0, count) (valid
// during the call). Called from any thread, for different tiles at once;
// worker in [0, gridkit::thread_count()) names the calling thread.
using RowValues =
    std::function<void(int worker, std::uint64_t first, std::size_t count, const double* values)>;

// compute_rows with each tile's values handed to `take` as soon as they are
// settled, for a caller that uses them on the threads that computed them.
// Allocates also a tile's values per thread (32 KB). An exception from `take`
// stops the work and is rethrown once every thread has stopped.
void compute_rows(const RunConfig& config, std::uint64_t first_row, std::uint64_t rows,
                  const RowValues& take);

// The values of config's whole grid, row by row, into out[0, width * height),
// as compute_rows gives them, on `threads` threads (0: gridkit::thread_count();
// at most one per tile of 4096 points and threads_per_cpu per CPU), the same
// bits on every count. Before the work, and after each tile it computes, the
// calling thread calls keep_going() (so at least once, even where the other
// threads take every tile): once that returns false no further tile starts,
// and the call returns false when every thread has stopped, out holding only some of the
// values. Returns true when out holds them all. An exception from keep_going
// stops the work the same way and is rethrown then. Allocates and throws as
// compute_rows; threads must be >= 0.
//
// With check StopCheck::rounds, keep_going is asked instead before each round
// of iterations, every point advancing in rounds as run() does with its
// progress lines (the first as long as about 2^26 point-iterations, the
// later ones up to about a fifth of a second): a stop then
// comes soon even where a single tile takes long, but the points still
// computing are kept between rounds (escape_time_tiles: about 20 bytes each
// and a byte per point).
enum class StopCheck { tiles, rounds };
bool compute_grid(const RunConfig& config, int threads, double* out,
                  const std::function<bool()>& keep_going, StopCheck check = StopCheck::tiles);

}  // namespace fractal
