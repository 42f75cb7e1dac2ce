// One zlib stream from many threads: each band is compressed as raw deflate
// data on its own, ended by a sync flush (which closes its last block on a
// byte boundary, with an empty stored block) or, for the last band, by the
// stream's end, so that the bands' pieces joined in order are one deflate
// stream. Each band is primed with the 32 KB of filtered bytes before it as
// its dictionary, as the decoder's window holds them, so that matches reach
// across the join and the file compresses as a single stream would. Those
// bytes are filtered again from the rows before the band (the context rows),
// which the band carries, so that no band waits for another. The zlib header
// leads the first band's chunk; the stream's adler32, combined band by band
// in order (adler32_combine), ends the last one.
//
// Each row is filtered as libpng chooses by default: of the five PNG filters,
// the one whose bytes, read as signed, have the smallest sum of magnitudes.
// Every choice depends on the row and the one above it only, so the bands'
// boundaries, fixed by the width, decide every byte: not the thread count.
#include "png_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "utils/internal/parallel.hpp"

namespace png_stream {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t band_bytes = std::size_t{1} << 18;  // of filtered rows, at least one row
constexpr std::size_t window_bytes = 32768;               // deflate's reach
// zlib's level 4: at 8000 x 8000 pixels 12% larger files than its default 6,
// for a quarter less compression time.
constexpr int level = 4;
constexpr int bpp = 3;  // bytes per pixel

void put32(unsigned char* at, std::uint32_t v) {
  at[0] = static_cast<unsigned char>(v >> 24);
  at[1] = static_cast<unsigned char>(v >> 16);
  at[2] = static_cast<unsigned char>(v >> 8);
  at[3] = static_cast<unsigned char>(v);
}

std::uint32_t crc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(crc, data, size));
}

// A whole chunk: length, type, data and CRC.
std::vector<unsigned char> chunk(const char (&type)[5], const std::vector<unsigned char>& data) {
  std::vector<unsigned char> c(12 + data.size());
  put32(c.data(), static_cast<std::uint32_t>(data.size()));
  std::memcpy(c.data() + 4, type, 4);
  std::copy(data.begin(), data.end(), c.begin() + 8);
  put32(c.data() + 8 + data.size(), crc(0, c.data() + 4, 4 + data.size()));
  return c;
}

// The magnitude of a filtered byte (the low 8 bits of v) read as signed.
unsigned cost(int v) {
  const unsigned byte = static_cast<unsigned>(v) & 0xffU;
  return byte < 128 ? byte : 256U - byte;
}

// Paeth's predictor, written without branches so that the loops vectorise.
int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int b_or_c = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : b_or_c;
}

// Calls f(i, x, a, b, c) for each byte x = row[i] of the n bytes of `row`,
// with a the byte to its left, b the one above (in `up`) and c the one above
// a, 0 where there is none: the first pixel apart, so that the rest runs
// without a test.
template <typename F>
void each_byte(const std::uint8_t* row, const std::uint8_t* up, std::size_t n, F f) {
  const std::size_t head = std::min<std::size_t>(n, bpp);
  for (std::size_t i = 0; i < head; ++i) f(i, row[i], 0, up[i], 0);
  for (std::size_t i = head; i < n; ++i) f(i, row[i], row[i - bpp], up[i], up[i - bpp]);
}

// Writes the filter type and the filtered bytes of `row` (n bytes, `up` the
// row above) to out[0, n + 1): the first filter of the smallest cost, the
// five costs summed in one pass (a row of max_side pixels costs at most
// 3 * 10^6 * 128, within 32 bits).
void filter_row(const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
                unsigned char* out) {
  std::uint32_t none = 0;
  std::uint32_t sub = 0;
  std::uint32_t above = 0;
  std::uint32_t average = 0;
  std::uint32_t predicted = 0;
  each_byte(row, up, n, [&](std::size_t, int x, int a, int b, int c) {
    none += cost(x);
    sub += cost(x - a);
    above += cost(x - b);
    average += cost(x - (a + b) / 2);
    predicted += cost(x - paeth(a, b, c));
  });
  const std::array<std::uint32_t, 5> costs = {none, sub, above, average, predicted};
  const auto best = static_cast<int>(std::min_element(costs.begin(), costs.end()) - costs.begin());
  out[0] = static_cast<unsigned char>(best);
  unsigned char* const to = out + 1;
  const auto put = [to](std::size_t i, int v) { to[i] = static_cast<unsigned char>(v); };
  switch (best) {
    case 0:
      return each_byte(row, up, n, [&](std::size_t i, int x, int, int, int) { put(i, x); });
    case 1:
      return each_byte(row, up, n, [&](std::size_t i, int x, int a, int, int) { put(i, x - a); });
    case 2:
      return each_byte(row, up, n, [&](std::size_t i, int x, int, int b, int) { put(i, x - b); });
    case 3:
      return each_byte(row, up, n,
                       [&](std::size_t i, int x, int a, int b, int) { put(i, x - (a + b) / 2); });
    default:
      return each_byte(row, up, n, [&](std::size_t i, int x, int a, int b, int c) {
        put(i, x - paeth(a, b, c));
      });
  }
}

}  // namespace

std::string size_problem(int width, int height) {
  if (width < 1 || height < 1) return "the picture is empty";
  if (width > max_side || height > max_side) {
    return "a PNG holds at most " + std::to_string(max_side) + " pixels each way";
  }
  return {};
}

// A band of rows and what becomes of it. `raw` holds, one after another, the
// row above the context (when there is one: else the first row held is the
// picture's first, under a row of zeros), the context rows, then the band's
// own rows; `chunk` its IDAT chunk, less the last band's trailer.
struct PngStream::Band {
  std::uint64_t index = 0;
  bool has_above = false;
  std::size_t context = 0;
  std::size_t rows = 0;
  std::vector<std::uint8_t> raw;
  std::vector<unsigned char> filtered;
  std::vector<unsigned char> chunk;
  std::size_t chunk_bytes = 0;  // the chunk's bytes so far, its CRC included but for the last
  std::uint32_t crc = 0;        // of the chunk's type and data so far
  std::uint32_t adler = 1;      // of the band's own filtered rows
};

struct PngStream::Compressor {
  explicit Compressor(std::size_t row_bytes) : zeros(row_bytes, 0) {
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { deflateEnd(&z); }

  z_stream z{};
  std::vector<std::uint8_t> zeros;  // the row above the first
};

PngStream::PngStream(std::string& out, int width, int height, int threads)
    : PngStream(nullptr, &out, width, height, threads) {}

PngStream::PngStream(gridkit::OutputFile& out, int width, int height, int threads)
    : PngStream(&out, nullptr, width, height, threads) {}

PngStream::PngStream(gridkit::OutputFile* file, std::string* memory, int width, int height,
                     int threads)
    : file_(file),
      memory_(memory),
      row_bytes_(bpp * static_cast<std::size_t>(std::max(width, 1))),
      height_(static_cast<std::uint64_t>(std::max(height, 1))),
      band_rows_(std::max<std::size_t>(1, band_bytes / (row_bytes_ + 1))),
      context_rows_((window_bytes + row_bytes_) / (row_bytes_ + 1)),
      bands_((height_ + band_rows_ - 1) / band_rows_) {
  if (std::string why = size_problem(width, height); !why.empty()) {
    throw std::invalid_argument(why);
  }
  std::vector<unsigned char> header(13);
  put32(header.data(), static_cast<std::uint32_t>(width));
  put32(header.data() + 4, static_cast<std::uint32_t>(height));
  header[8] = 8;  // bits per channel
  header[9] = 2;  // RGB
  put(signature, sizeof signature);
  const auto ihdr = chunk("IHDR", header);
  put(ihdr.data(), ihdr.size());
  const auto srgb = chunk("sRGB", {0});  // perceptual
  put(srgb.data(), srgb.size());

  tail_.resize((context_rows_ + 1) * row_bytes_);
  const int workers = static_cast<int>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(threads, 1)), bands_));
  if (workers > 1) {
    for (int i = 0; i < workers; ++i) {
      compressors_.push_back(std::make_unique<Compressor>(row_bytes_));
    }
    work_body_ = [this](int thread) { work(static_cast<std::size_t>(thread - 1)); };
    threads_ = std::make_unique<gridkit::detail::HelperThreads>(work_body_);
    // As many as can be had; without any the caller compresses.
    if (threads_->start(static_cast<std::size_t>(workers)) == 0) threads_.reset();
  }
  if (!threads_) {
    compressors_.clear();
    own_ = std::make_unique<Compressor>(row_bytes_);
  }
  const std::size_t slots = !threads_ ? 1 : 2 * threads_->size() + 1;
  for (std::size_t i = 0; i < slots; ++i) {
    slots_.push_back(std::make_unique<Band>());
    free_.push_back(slots_.back().get());
  }
}

PngStream::~PngStream() { stop(); }

void PngStream::stop() noexcept {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  threads_.reset();  // joins
}

int PngStream::write(const unsigned char* data, std::size_t size) noexcept {
  const auto* const bytes = reinterpret_cast<const char*>(data);
  if (file_ != nullptr) return file_->write(bytes, size);
  try {
    memory_->append(bytes, size);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

void PngStream::fail(int err) {
  if (file_ == nullptr) throw std::bad_alloc();  // memory is all a string's append lacks
  file_->fail(err);
}

void PngStream::put(const unsigned char* data, std::size_t size) {
  if (const int err = write(data, size); err != 0) fail(err);
}

void PngStream::throw_failure() {
  stop();
  if (memory_failed_) throw std::bad_alloc();
  fail(write_error_);
}

void PngStream::add_rows(const std::uint8_t* rgb, std::size_t count) {
  if (count > height_ - rows_added_) {
    throw std::logic_error("PngStream::add_rows: more rows than the picture's height");
  }
  while (count > 0) {
    if (filling_ == nullptr) begin_band();
    Band& b = *filling_;
    const std::size_t take = std::min(count, band_rows_ - b.rows);
    const std::size_t held = (b.has_above ? 1 : 0) + b.context + b.rows;
    std::memcpy(b.raw.data() + held * row_bytes_, rgb, take * row_bytes_);
    b.rows += take;
    rows_added_ += take;
    rgb += take * row_bytes_;
    count -= take;
    if (b.rows == band_rows_ || rows_added_ == height_) submit();
  }
}

void PngStream::begin_band() {
  Band* b = nullptr;
  {
    std::unique_lock<std::mutex> hold(lock_);
    slot_free_.wait(hold, [this] { return !free_.empty() || failed(); });
    if (failed()) {
      hold.unlock();
      throw_failure();
    }
    b = free_.back();
    free_.pop_back();
  }
  // Storage of the largest band, so that the workers allocate nothing.
  const std::size_t most_rows = 1 + context_rows_ + band_rows_;
  b->raw.resize(most_rows * row_bytes_);
  b->filtered.resize((context_rows_ + band_rows_) * (row_bytes_ + 1));
  b->index = rows_added_ / band_rows_;
  b->has_above = tail_rows_ == context_rows_ + 1;
  b->context = b->has_above ? context_rows_ : tail_rows_;
  b->rows = 0;
  std::memcpy(b->raw.data(), tail_.data(), tail_rows_ * row_bytes_);
  filling_ = b;
}

void PngStream::submit() {
  Band* const b = filling_;
  filling_ = nullptr;
  // The rows before the next band: the last ones this band holds.
  const std::size_t held = (b->has_above ? 1 : 0) + b->context + b->rows;
  tail_rows_ = std::min(held, context_rows_ + 1);
  std::memcpy(tail_.data(), b->raw.data() + (held - tail_rows_) * row_bytes_,
              tail_rows_ * row_bytes_);
  if (!threads_) {
    try {
      compress(*own_, *b);
    } catch (const std::bad_alloc&) {
      const std::lock_guard<std::mutex> hold(lock_);
      memory_failed_ = true;
    }
    done(*b);
    std::unique_lock<std::mutex> hold(lock_);
    if (failed()) {
      hold.unlock();
      throw_failure();
    }
    return;
  }
  {
    const std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(b);
  }
  work_ready_.notify_one();
}

void PngStream::work(std::size_t worker) {
  Compressor& c = *compressors_[worker];
  for (;;) {
    Band* b = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      work_ready_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      b = queue_.front();
      queue_.pop_front();
    }
    try {
      compress(c, *b);
    } catch (const std::bad_alloc&) {
      const std::lock_guard<std::mutex> hold(lock_);
      memory_failed_ = true;
    }
    done(*b);
  }
}

void PngStream::compress(Compressor& c, Band& band) const {
  const std::size_t line = row_bytes_ + 1;
  const std::uint8_t* row = band.raw.data() + (band.has_above ? row_bytes_ : 0);
  const std::size_t rows = band.context + band.rows;
  for (std::size_t r = 0; r < rows; ++r, row += row_bytes_) {
    const std::uint8_t* up = r == 0 && !band.has_above ? c.zeros.data() : row - row_bytes_;
    filter_row(row, up, row_bytes_, band.filtered.data() + r * line);
  }

  z_stream& z = c.z;
  deflateReset(&z);
  if (band.context > 0) {
    const std::size_t have = band.context * line;
    const std::size_t dict = std::min(have, window_bytes);
    deflateSetDictionary(&z, band.filtered.data() + have - dict, static_cast<uInt>(dict));
  }
  unsigned char* const data = band.filtered.data() + band.context * line;
  const std::size_t size = band.rows * line;
  band.adler = static_cast<std::uint32_t>(::adler32_z(1, data, size));

  const bool first = band.index == 0;
  const bool last = band.index + 1 == bands_;
  const std::size_t lead = 8 + (first ? 2 : 0);
  // Room for the sync flush's empty block and the trailer beyond the bound.
  std::size_t room = lead + deflateBound(&z, static_cast<uLong>(size)) + 64;
  if (band.chunk.size() < room) band.chunk.resize(room);
  z.next_in = data;
  z.avail_in = static_cast<uInt>(size);
  std::size_t produced = lead;
  for (;;) {
    z.next_out = band.chunk.data() + produced;
    z.avail_out = static_cast<uInt>(band.chunk.size() - 8 - produced);
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = static_cast<std::size_t>(z.next_out - band.chunk.data());
    if (last ? result == Z_STREAM_END : z.avail_out > 0) break;
    band.chunk.resize(2 * band.chunk.size());
  }
  unsigned char* const at = band.chunk.data();
  if (first) {
    at[8] = 0x78;  // deflate, a 32 KB window
    at[9] = 0x5e;  // a fast level (2 to 5), no dictionary; a multiple of 31
  }
  const std::size_t data_bytes = produced - 8 + (last ? 4 : 0);
  put32(at, static_cast<std::uint32_t>(data_bytes));
  constexpr std::array<unsigned char, 4> idat{'I', 'D', 'A', 'T'};
  std::copy(idat.begin(), idat.end(), at + 4);
  band.crc = crc(0, at + 4, produced - 4);
  band.chunk_bytes = produced;
  if (!last) {
    put32(at + produced, band.crc);
    band.chunk_bytes += 4;
  }
}

bool PngStream::failed() const noexcept { return write_error_ != 0 || memory_failed_; }

void PngStream::done(Band& band) {
  std::unique_lock<std::mutex> hold(lock_);
  compressed_.push_back(&band);
  if (writing_) return;
  writing_ = true;
  for (;;) {
    const auto next = std::find_if(compressed_.begin(), compressed_.end(),
                                   [this](const Band* b) { return b->index == next_write_; });
    if (next == compressed_.end()) break;
    Band* const b = *next;
    compressed_.erase(next);
    const bool to_write = !failed() && !stopping_;
    hold.unlock();
    int err = 0;
    if (to_write) {
      // The bands before this one are written: the stream's check value
      // takes this band's, and the last band's chunk ends with it.
      adler_ = static_cast<std::uint32_t>(
          ::adler32_combine(adler_, b->adler, static_cast<z_off_t>(b->rows * (row_bytes_ + 1))));
      if (b->index + 1 == bands_) {
        unsigned char* const end = b->chunk.data() + b->chunk_bytes;
        put32(end, adler_);
        put32(end + 4, crc(b->crc, end, 4));
        b->chunk_bytes += 8;
      }
      err = write(b->chunk.data(), b->chunk_bytes);
    }
    hold.lock();
    if (err != 0 && write_error_ == 0) write_error_ = err;
    ++next_write_;
    free_.push_back(b);
    slot_free_.notify_one();
  }
  writing_ = false;
}

void PngStream::finish() {
  if (rows_added_ != height_) {
    throw std::logic_error("PngStream::finish: fewer rows than the picture's height");
  }
  {
    std::unique_lock<std::mutex> hold(lock_);
    slot_free_.wait(hold, [this] { return next_write_ == bands_ || failed(); });
    if (failed()) {
      hold.unlock();
      throw_failure();
    }
  }
  stop();
  const auto iend = chunk("IEND", {});
  put(iend.data(), iend.size());
}

}  // namespace png_stream
