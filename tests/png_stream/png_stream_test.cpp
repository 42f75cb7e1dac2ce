// The streaming PNG encoder: what libpng and zlib read back from it, the same
// bytes for every thread count and way of feeding rows, and its errors.
#include "png_stream.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gridkit/utils/output_file.hpp"
#include "gridkit/utils/text_file_error.hpp"
#include "support/png_pixels.hpp"
#include "support/scratch_dir.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with flat areas, gradients and noise, so that every filter type
// is chosen somewhere and matches reach across rows.
Bytes picture(int width, int height) {
  Bytes rgb(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525U + 1013904223U;
      const std::size_t at = 3 * (static_cast<std::size_t>(y) * width + x);
      const int region = (x / 7 + y / 5) % 4;
      for (int k = 0; k < 3; ++k) {
        std::uint8_t v = 0;
        switch (region) {
          case 0:
            v = static_cast<std::uint8_t>(40 * k);
            break;
          case 1:
            v = static_cast<std::uint8_t>(x * (k + 1) + y);
            break;
          case 2:
            v = static_cast<std::uint8_t>(seed >> (8 * k));
            break;
          default:
            v = static_cast<std::uint8_t>((static_cast<unsigned>(x) * static_cast<unsigned>(x) +
                                           static_cast<unsigned>(y) * 3U) >> k);
            break;
        }
        rgb[at + k] = v;
      }
    }
  }
  return rgb;
}

// Encodes `rgb` into the file `path`, rows given `step` at a time.
void encode(const std::string& path, int width, int height, const Bytes& rgb, int threads,
            std::size_t step) {
  gridkit::OutputFile out("test", path);
  png_stream::PngStream png(out, width, height, threads);
  const std::size_t row = 3 * static_cast<std::size_t>(width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); y += step) {
    png.add_rows(rgb.data() + y * row, std::min(step, static_cast<std::size_t>(height) - y));
  }
  png.finish();
  out.commit();
}

std::uint32_t get32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The file's chunks read one by one, each CRC checked: the IDAT data joined,
// or a sentence saying what is wrong.
std::string idat_data(const std::string& png, std::string& data) {
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "no PNG signature";
  std::size_t at = 8;
  std::string last;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = get32(png, at);
    if (at + 12 + length > png.size()) return "a chunk runs past the end";
    const std::string type = png.substr(at + 4, 4);
    const auto* bytes = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    if (crc32(0, bytes, 4 + length) != get32(png, at + 8 + length)) return type + ": bad CRC";
    if (type == "IDAT") data += png.substr(at + 8, length);
    last = type;
    at += 12 + length;
  }
  if (at != png.size() || last != "IEND") return "the file does not end with IEND";
  return {};
}

// Inflates the joined IDAT data with zlib, which checks the zlib header and
// the adler32; the inflated bytes, or a sentence saying what is wrong.
std::string inflate_all(const std::string& data, Bytes& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "inflateInit failed";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  Bytes piece(1 << 16);
  while (result == Z_OK) {
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), piece.data(), z.next_out);
  }
  const uInt left = z.avail_in;
  inflateEnd(&z);
  if (result != Z_STREAM_END) return "inflate: " + std::to_string(result);
  if (left != 0) return std::to_string(left) + " bytes after the stream's end";
  return {};
}

struct Size {
  int width;
  int height;
};
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << 'x' << s.height; }

class Decodes : public ::testing::TestWithParam<Size> {};

// One pixel; one band; several bands whose last is short; bands of one row
// (rows longer than a band), the context being a single row; narrow rows,
// whose context spans many rows and more than a band before it.
INSTANTIATE_TEST_SUITE_P(Sizes, Decodes,
                         ::testing::Values(Size{1, 1}, Size{5, 3}, Size{1000, 200}, Size{90001, 3},
                                           Size{10, 9000}, Size{3, 60000}));

TEST_P(Decodes, ToThePixelsGivenThroughLibpngAndZlib) {
  const auto [width, height] = GetParam();
  const gridkit::test::ScratchDir dir;
  const std::string path = dir.file("p.png");
  const Bytes rgb = picture(width, height);
  encode(path, width, height, rgb, 4, 7);

  const gridkit::test::PngPixels back = gridkit::test::png_pixels(path);
  EXPECT_EQ(back.width, width);
  EXPECT_EQ(back.height, height);
  EXPECT_TRUE(back.rgb == rgb) << "libpng reads other pixels";

  std::string data;
  ASSERT_EQ(idat_data(gridkit::test::read_file(path), data), "");
  Bytes filtered;
  ASSERT_EQ(inflate_all(data, filtered), "");
  EXPECT_EQ(filtered.size(), static_cast<std::size_t>(height) * (3 * width + 1));
}

TEST(PngStream, SameBytesForEveryThreadCountAndWayOfFeedingRows) {
  // Several bands, some of them short of what the threads could take.
  constexpr int width = 700;
  constexpr int height = 500;
  const Bytes rgb = picture(width, height);
  const gridkit::test::ScratchDir dir;
  encode(dir.file("one.png"), width, height, rgb, 1, height);
  const std::string want = gridkit::test::read_file(dir.file("one.png"));
  ASSERT_GT(want.size(), 100U);
  struct Run {
    int threads;
    std::size_t step;
  };
  for (const Run run : {Run{1, 1}, Run{2, 3}, Run{3, 500}, Run{8, 1}, Run{64, 113}}) {
    encode(dir.file("p.png"), width, height, rgb, run.threads, run.step);
    EXPECT_TRUE(gridkit::test::read_file(dir.file("p.png")) == want)
        << run.threads << " threads, " << run.step << " rows at a time";
  }
}

TEST(PngStream, RefusesSizesItCannotEncode) {
  const gridkit::test::ScratchDir dir;
  gridkit::OutputFile out("test", dir.file("p.png"));
  for (const Size s : {Size{0, 1}, Size{1, 0}, Size{png_stream::max_side + 1, 1},
                       Size{1, png_stream::max_side + 1}}) {
    EXPECT_NE(png_stream::size_problem(s.width, s.height), "");
    EXPECT_THROW(png_stream::PngStream(out, s.width, s.height, 2), std::invalid_argument);
  }
  EXPECT_EQ(png_stream::size_problem(png_stream::max_side, 1), "");
}

TEST(PngStream, RowsMustMatchTheHeight) {
  const gridkit::test::ScratchDir dir;
  const Bytes rgb = picture(4, 3);
  for (int threads : {1, 3}) {
    gridkit::OutputFile out("test", dir.file("p.png"));
    png_stream::PngStream png(out, 4, 3, threads);
    png.add_rows(rgb.data(), 2);
    EXPECT_THROW(png.finish(), std::logic_error);
    EXPECT_THROW(png.add_rows(rgb.data(), 2), std::logic_error);
    png.add_rows(rgb.data(), 1);
    png.finish();
  }
}

// Past the file-size limit a write fails with EFBIG: reported on the
// caller's thread as OutputFile reports it, the name left without a file.
TEST(PngStream, AFailedWriteIsThrownToTheCallerAndLeavesNoFile) {
  std::signal(SIGXFSZ, SIG_IGN);
  const Bytes rgb = picture(600, 2000);
  const gridkit::test::ScratchDir dir;
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  for (int threads : {1, 4}) {
    rlimit small = was;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string what;
    try {
      gridkit::OutputFile out("test", dir.file("p.png"));
      png_stream::PngStream png(out, 600, 2000, threads);
      for (int y = 0; y < 2000; ++y) png.add_rows(rgb.data() + 1800 * y, 1);
      png.finish();
      out.commit();
    } catch (const gridkit::text_file_error& e) {
      what = e.what();
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    EXPECT_NE(what.find("test: cannot write"), std::string::npos) << threads << ": " << what;
    EXPECT_NE(what.find("File too large"), std::string::npos) << what;
    EXPECT_TRUE(gridkit::test::names_in(dir.path()).empty());
  }
}

}  // namespace
