// fractal-png: draws the two files written by fractal as a PNG.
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

// Exit statuses: 2 for a bad command line, 1 for input that cannot be drawn or
// a picture that cannot be written (loadtxt stops with its own status).
constexpr int bad_usage = 2;
constexpr int failed = 1;

int fail(const std::string& file, const std::string& why) {
  std::cerr << "fractal-png: " << file << ": " << why << '\n';
  return failed;
}

int run(const fractal_png::Options& options) {
  gridkit::RealMatrix window;
  gridkit::loadtxt(options.coord_path, window);
  if (std::string why = fractal_png::check_window(window); !why.empty()) {
    return fail(options.coord_path, why);
  }
  gridkit::RealMatrix values;
  gridkit::loadtxt(options.fractal_path, values);
  if (std::string why = fractal_png::check_fractal(values); !why.empty()) {
    return fail(options.fractal_path, why);
  }

  const fractal_png::Image image = fractal_png::render(values, *options.colormap, options.interior);
  if (std::string why = fractal_png::write_png(options.output_path, image); !why.empty()) {
    return fail(options.output_path, "cannot write the picture: " + why);
  }
  std::cout << "fractal-png: wrote " << options.output_path << " (" << image.width << " x "
            << image.height << " pixels, x from " << window(1, 1) << " to " << window(2, 1)
            << ", y from " << window(3, 1) << " to " << window(4, 1) << ", "
            << options.colormap->name << ")\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  fractal_png::Options options;
  if (std::string why = fractal_png::parse_options(args, options); !why.empty()) {
    std::cerr << "fractal-png: " << why << "\nTry 'fractal-png --help'.\n";
    return bad_usage;
  }
  if (options.help) {
    std::cout << fractal_png::usage();
    return 0;
  }
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    std::cerr << "fractal-png: not enough memory for the picture\n";
    return failed;
  }
}
