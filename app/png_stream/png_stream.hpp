// Writing an 8-bit RGB PNG row by row, its rows compressed on several threads,
// without ever holding the whole picture.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gridkit/utils/output_file.hpp"

namespace gridkit::detail {
class HelperThreads;
}

namespace png_stream {

// The largest width and height of a picture: libpng's default limit on both,
// so that every common reader takes the file.
inline constexpr int max_side = 1'000'000;

// Why a width x height picture cannot be encoded ("the picture is empty", "a
// PNG holds at most 1000000 pixels each way"), or an empty text.
std::string size_problem(int width, int height);

// An 8-bit RGB PNG (with an sRGB chunk) written into an OutputFile (or a
// string) as its rows come, top row first.
//
// Example:
//   gridkit::OutputFile out("tool", "picture.png");
//   png_stream::PngStream png(out, width, height, gridkit::thread_count());
//   for (...) png.add_rows(rgb_of_some_rows, count);   // 3 * width bytes a row
//   png.finish();
//   out.commit();
//
// The rows are cut into bands of a fixed number of rows, chosen from the
// width alone, and each band is filtered and compressed as a piece of one
// zlib stream: the file's bytes are the same for every thread count. The
// bands are compressed on `threads` threads of the object's own (none for
// `threads` <= 1: then on the caller's) and written in order.
//
// Memory: per thread its compressor (about 300 KB), and at most 2 * threads
// + 1 bands (each about 256 KB of rows or one row when a row is longer, three
// times over: the rows, their filtered bytes and their compression) in
// flight; add_rows() waits while that many are. Allocation failures throw
// std::bad_alloc.
//
// Errors: a write that fails (OutputFile::write's errno) is reported by the
// next add_rows() or finish() on the caller's thread through
// OutputFile::fail(), which throws gridkit::text_file_error and leaves the
// file's name untouched. Destroying the object before finish() stops its
// threads and leaves the file unfinished (the caller then does not commit
// it).
class PngStream {
 public:
  // Writes the file's signature and header at once (a failure throws as
  // above). Requires size_problem(width, height) to be empty, else throws
  // std::invalid_argument with that sentence. Threads that cannot be started
  // leave the work to those that could, or to the caller.
  PngStream(gridkit::OutputFile& out, int width, int height, int threads);
  // The same file's bytes appended to `out`, which outlives the object; the
  // only failure is memory, thrown as std::bad_alloc.
  PngStream(std::string& out, int width, int height, int threads);
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;
  ~PngStream();

  // Appends `count` rows of 3 * width bytes each (r, g, b per pixel, left to
  // right), held at `rgb` one after another. More rows than the height in
  // all throws std::logic_error.
  void add_rows(const std::uint8_t* rgb, std::size_t count);

  // After the last row: waits for every band to be written and writes the
  // end of the file. Fewer rows than the height throws std::logic_error.
  void finish();

 private:
  struct Band;
  struct Compressor;

  void begin_band();
  void submit();
  void work(std::size_t worker);
  void compress(Compressor& c, Band& band) const;
  // Takes a compressed band; writes every band whose turn has come unless
  // another thread is writing them.
  void done(Band& band);
  [[nodiscard]] bool failed() const noexcept;  // under lock_
  PngStream(gridkit::OutputFile* file, std::string* memory, int width, int height, int threads);
  // Writes to the file or the string: 0 or the errno.
  int write(const unsigned char* data, std::size_t size) noexcept;
  [[noreturn]] void fail(int err);
  void put(const unsigned char* data, std::size_t size);
  [[noreturn]] void throw_failure();
  void stop() noexcept;

  gridkit::OutputFile* const file_;  // the output: a file, or else
  std::string* const memory_;        // a string
  const std::size_t row_bytes_;  // 3 * width
  const std::uint64_t height_;
  const std::size_t band_rows_;     // rows a band holds, the last band fewer
  const std::size_t context_rows_;  // rows before a band that precede its data
  const std::uint64_t bands_;       // bands in the picture

  std::mutex lock_;
  std::condition_variable slot_free_;   // the caller waits on it for a band
  std::condition_variable work_ready_;  // the workers wait on it for work
  std::vector<std::unique_ptr<Band>> slots_;
  std::vector<Band*> free_;        // slots not in flight
  std::deque<Band*> queue_;        // bands waiting for a worker
  std::vector<Band*> compressed_;  // compressed, waiting for their turn to be written
  std::uint64_t next_write_ = 0;   // the band to write next
  bool writing_ = false;           // a thread is writing bands
  bool stopping_ = false;
  int write_error_ = 0;         // the first failed write's errno
  bool memory_failed_ = false;  // a band could not be compressed for want of memory
  std::uint32_t adler_ = 1;     // adler32 of the bands written

  // The caller's side: the band being filled and the rows before it.
  Band* filling_ = nullptr;
  std::uint64_t rows_added_ = 0;
  std::vector<std::uint8_t> tail_;  // the last rows added, context of the next band
  std::size_t tail_rows_ = 0;

  std::unique_ptr<Compressor> own_;  // the caller's compressor, without threads
  std::vector<std::unique_ptr<Compressor>> compressors_;
  std::function<void(int)> work_body_;  // what each thread runs: work(thread - 1)
  std::unique_ptr<gridkit::detail::HelperThreads> threads_;  // none: compressed by the caller
};

}  // namespace png_stream
