// fractal-png: draws the two files written by fractal as a PNG.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"
#include "options.hpp"
#include "png_write.hpp"
#include "render.hpp"

namespace {

// Exit statuses: 2 for a bad command line, 1 for input that cannot be drawn,
// a picture that cannot be encoded or a lost standard output, 2 for an input
// file that cannot be read (the output file, when it cannot be written, stops
// with status 2 as well).
constexpr int bad_usage = 2;
constexpr int failed = 1;
constexpr int unreadable = 2;

int fail(const std::string& file, const std::string& why) {
  std::cerr << "fractal-png: " << file << ": " << why << '\n';
  return failed;
}

// The input that `output` is, under any name (a link to it, say); empty when
// it is none of them or does not exist yet.
std::string input_at(const fractal_png::Options& options) {
  struct stat out {};
  if (::stat(options.output_path.c_str(), &out) != 0) return {};
  for (const std::string* input : {&options.fractal_path, &options.coord_path}) {
    struct stat in {};
    if (::stat(input->c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      return *input;
    }
  }
  return {};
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
                "is the input file '" + input + "'; give the picture another name with -o");
  }
  gridkit::RealMatrix window;
  gridkit::RealMatrix values;
  try {
    window = gridkit::read_matrix(options.coord_path);
    if (std::string why = fractal_png::check_window(window); !why.empty()) {
      return fail(options.coord_path, why);
    }
    values = gridkit::read_matrix(options.fractal_path);
  } catch (const gridkit::text_file_error& e) {
    std::cerr << "fractal-png: " << e.message() << '\n';
    return unreadable;
  }
  if (std::string why = fractal_png::check_fractal(values); !why.empty()) {
    return fail(options.fractal_path, why);
  }

  const fractal_png::Image image = fractal_png::render(values, *options.colormap, options.interior);
  if (std::string why = fractal_png::write_png(options.output_path, image); !why.empty()) {
    return fail(options.output_path, "cannot encode the picture: " + why);
  }
  std::cout << "fractal-png: wrote " << options.output_path << " (" << image.width << " x "
            << image.height << " pixels, x from " << window(1, 1) << " to " << window(2, 1)
            << ", y from " << window(3, 1) << " to " << window(4, 1) << ", "
            << options.colormap->name << ")\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  fractal_png::Options options;
  if (std::string why = fractal_png::parse_options(args, options); !why.empty()) {
    std::cerr << "fractal-png: " << why << "\nTry 'fractal-png --help'.\n";
    return bad_usage;
  }
  if (options.help) {
    std::cout << fractal_png::usage();
    return flush_stdout(0);
  }
  int status = failed;
  try {
    status = run(options);
  } catch (const std::bad_alloc&) {
    std::cerr << "fractal-png: not enough memory for the picture\n";
  }
  return flush_stdout(status);
}
