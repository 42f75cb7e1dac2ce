// fractal-png: draws the two files written by fractal (the matrix as text or
// .npy) as a PNG.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"
#include "options.hpp"
#include "png_write.hpp"
#include "read_values.hpp"
#include "render.hpp"
#include "same_file.hpp"
#include "utils/internal/stop_error.hpp"
#include "window_tag.hpp"

namespace {

// Exit statuses: 2 for a bad command line or an output file that cannot be
// written, 1 for input that cannot be read or drawn, a picture that cannot be
// encoded or a lost standard output.
constexpr int bad_usage = 2;
constexpr int not_written = 2;
constexpr int failed = 1;

// Every message is the library's form: "fractal-png: " and a sentence that
// names the file quoted, each byte that is no printable ASCII as \xHH.
std::string named(const std::string& file) {
  // Appended in place: g++ 12 at -O2 warns (-Wrestrict) on "'" + a temporary.
  std::string quoted(1, '\'');
  quoted += gridkit::detail::escaped(file);
  quoted += '\'';
  return quoted;
}

int fail(const std::string& message) {
  std::cerr << "fractal-png: " << message << '\n';
  return failed;
}

int fail(const std::string& file, const std::string& why) { return fail(named(file) + ": " + why); }

bool to_stdout(const fractal_png::Options& options) {
  return gridkit::OutputFile::descriptor_named(options.output_path, {.dash_is_stdout = true}) ==
         STDOUT_FILENO;
}

// The input that `output` is, under any name (a link to it, say); empty when
// it is none of them.
std::string input_at(const fractal_png::Options& options) {
  for (const std::string* input : {&options.fractal_path, &options.coord_path}) {
    if (command_line::same_file(options.output_path, *input)) return *input;
  }
  return {};
}

// Why `path` cannot be read, or an empty text. The reader would say so too,
// but in its own words; this way the message is the program's. Nothing is
// opened, so that a FIFO's writer sees only the real reader.
std::string cannot_read(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) {
    return "cannot read " + named(path) + ": " + std::strerror(errno);
  }
  return {};
}

// Why the picture cannot be drawn with `window`: it names another window
// (window_tag.hpp), as after a run killed between its two renames; else an
// empty text. A name that is no window is no pair's either: it is left alone.
std::string other_window(const fractal_png::Options& options, const gridkit::RealMatrix& window) {
  const std::optional<std::string> tag = window_tag::named_by(options.fractal_path);
  if (!tag) return {};
  gridkit::RealMatrix own;
  try {
    own = gridkit::parse_matrix(*tag);
  } catch (const gridkit::text_file_error&) {
    return {};
  }
  if (own.rows() != 4 || own.cols() != 1) return {};
  bool same = true;
  for (int i = 1; i <= 4; ++i) same = same && own(i, 1) == window(i, 1);
  if (same) return {};
  auto text = [](double v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  return "computed for the window x from " + text(own(1, 1)) + " to " + text(own(2, 1)) +
         ", y from " + text(own(3, 1)) + " to " + text(own(4, 1)) + ", not the one " +
         named(options.coord_path) +
         " holds; the two files are no pair (a run of fractal ended between writing them?)";
}

// Lines lost on standard output fail the run, whatever it did before.
int flush_stdout(int status) {
  errno = 0;
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
    const int err = errno != 0 ? errno : EIO;
    std::cerr << "fractal-png: cannot write to standard output: " << std::strerror(err) << '\n';
    return failed;
  }
  return status;
}

int run(const fractal_png::Options& options) {
  if (const std::string input = input_at(options); !input.empty()) {
    return fail(options.output_path,
                "is the input file " + named(input) + "; give the picture another name with -o");
  }
  for (const std::string* input : {&options.coord_path, &options.fractal_path}) {
    if (std::string why = cannot_read(*input); !why.empty()) return fail(why);
  }
  gridkit::RealMatrix window;
  gridkit::RealMatrix values;
  try {
    window = gridkit::read_matrix(options.coord_path);
    if (std::string why = fractal_png::check_window(window); !why.empty()) {
      return fail(options.coord_path, why);
    }
    if (std::string why = other_window(options, window); !why.empty()) {
      return fail(options.fractal_path, why);
    }
    values = fractal_png::read_values(options.fractal_path);
  } catch (const gridkit::text_file_error& e) {
    std::cerr << "fractal-png: " << e.message() << '\n';
    return failed;
  }
  const fractal_png::ValueKind kind =
      options.values.value_or(fractal_png::infer_value_kind(values));
  if (std::string why = fractal_png::check_values(values, kind); !why.empty()) {
    return fail(options.fractal_path, why);
  }
  const fractal_png::Drawing& drawing = options.drawing;
  const fractal_png::MapChoice map = drawing.map.value_or(fractal_png::default_map(kind));
  const fractal_png::PictureSize grid{values.cols(), values.rows()};
  // K x K points make a pixel, at the size of the grid of the blocks.
  const int k = drawing.supersample;
  if (grid.width % k != 0 || grid.height % k != 0) {
    return fail(options.fractal_path,
                "a " + std::to_string(grid.height) + " x " + std::to_string(grid.width) +
                    " matrix cannot be cut into blocks of " + std::to_string(k) + " x " +
                    std::to_string(k) + " points for --supersample " + std::to_string(k));
  }
  const fractal_png::PictureSize blocks{grid.width / k, grid.height / k};
  const fractal_png::PictureSize size =
      options.pixel_per_point
          ? blocks
          : fractal_png::square_pixel_size(blocks.width, blocks.height, window(2, 1) - window(1, 1),
                                           window(4, 1) - window(3, 1));

  const fractal_png::Image image =
      fractal_png::render(values, fractal_png::map_values(values, kind, map), *drawing.colormap,
                          drawing.interior, size);
  if (std::string why = fractal_png::write_png(options.output_path, image, options.sync);
      !why.empty()) {
    return fail(options.output_path, "cannot encode the picture: " + why);
  }
  // The picture itself went to standard output.
  if (options.quiet || to_stdout(options)) return 0;
  std::cout << "fractal-png: wrote " << options.output_path << " (" << image.width << " x "
            << image.height << " pixels, x from " << window(1, 1) << " to " << window(2, 1)
            << ", y from " << window(3, 1) << " to " << window(4, 1) << ", "
            << drawing.colormap->name << ", " << fractal_png::kind_name(kind) << " values, "
            << fractal_png::map_name(map) << " map";
  if (k > 1) std::cout << ", " << k << " x " << k << " points a pixel";
  if (!(size == blocks)) {
    std::cout << ", square pixels from " << grid.width << " x " << grid.height << " points";
  }
  std::cout << ")\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // No output file may take the place of a closed standard stream.
  if (!gridkit::OutputFile::open_standard_descriptors()) return failed;
  gridkit::OutputFile::remove_temporaries_on_signal();
  // Past a file-size limit a write then fails with EFBIG and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  fractal_png::Options options;
  if (std::string why = fractal_png::parse_options(args, options); !why.empty()) {
    std::cerr << "fractal-png: " << why << "\nTry 'fractal-png --help'.\n";
    return bad_usage;
  }
  if (options.help || options.version) {
    std::cout << (options.help ? fractal_png::usage() : fractal_png::version());
    return flush_stdout(0);
  }
  int status = failed;
  try {
    status = run(options);
  } catch (const gridkit::text_file_error& e) {
    // The picture's file could not be written; an earlier one is kept.
    std::cerr << e.what() << '\n';
    return not_written;
  } catch (const std::bad_alloc&) {
    std::cerr << "fractal-png: not enough memory for the picture\n";
  }
  return flush_stdout(status);
}
