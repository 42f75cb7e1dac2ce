// Internal to gridkit's matrix text reader: the values of a row that keeps
// the writer's layout, taken field by field, with the values of fields read
// before kept by their text. Not part of the public interface.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "gridkit/constants.hpp"
#include "matrix_text/internal/read_window.hpp"
#include "matrix_text/internal/real_token.hpp"

namespace gridkit::detail {

// The writer's pitch: a blank, then a field.
inline constexpr std::int64_t layout_pitch = field_width + 1;

// Values of whole fields already read, keyed by all field_width bytes: real
// data repeats its values (quantised sensors, integer tables, pictures), and
// a hit is two loads and two compares. Direct-mapped; a hit needs every
// byte equal, and only fields that hold one value between blanks are kept.
class LayoutFieldCache {
 public:
  LayoutFieldCache() noexcept {
    if (!entries_) return;
    // Bytes 9 .. 15 of a field are in both keys; these two never agree
    // there, so an empty entry matches no field.
    for (std::size_t i = 0; i < entries; ++i) {
      entries_[i].k0 = _mm_setzero_si128();
      entries_[i].k1 = _mm_set1_epi8(-1);
    }
  }

  [[nodiscard]] bool ok() const noexcept { return entries_ != nullptr; }

  struct alignas(64) Entry {
    __m128i k0, k1;  // the field's bytes [0, 16) and [field_width - 16, field_width)
    double x;
  };

  // The entry for the field at s (field_width bytes readable there), and
  // whether it holds that field.
  struct Slot {
    __m128i k0, k1;
    Entry* e;
    bool hit;
  };
  [[nodiscard]] Slot find(const char* s) const noexcept {
    const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + field_width - 16));
    // Hashed on bytes 9 .. 16, among a field's digits.
    const auto mid = static_cast<std::uint64_t>(_mm_cvtsi128_si64(k1));
    Entry& e = entries_[(mid * 0x9E3779B97F4A7C15U) >> (64 - index_bits)];
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(k0, e.k0), _mm_cmpeq_epi8(k1, e.k1));
    return {k0, k1, &e, _mm_movemask_epi8(same) == 0xFFFF};
  }

  // Keeps x as the value of the field that `slot` was found for.
  static void store(const Slot& slot, double x) noexcept {
    slot.e->k0 = slot.k0;
    slot.e->k1 = slot.k1;
    slot.e->x = x;
  }

 private:
  static constexpr int index_bits = 10;  // 1024 entries, 64 KB
  static constexpr std::size_t entries = std::size_t{1} << index_bits;

  std::unique_ptr<Entry[]> entries_{new (std::nothrow) Entry[entries]};
};

// Takes values of the row whose line starts at w.p while the line keeps the
// writer's layout: field j in [1 + 26j, 26 + 26j) of the line, a blank
// before it, a blank or line-feed after it, and in it one plain decimal
// between blanks (what the tokenizer's fast path takes, to the same bits).
// Stores them at dst[j * stride] and returns how many it took (at most
// cols), w.p then just past the last one's field, where the tokenizer would
// have left it but for trailing blanks; what is unusual is left to the
// tokenizer. Reads nothing of the input when the line's start already shows
// no layout.
inline std::int64_t take_layout_fields(Window& w, LayoutFieldCache& cache, double* dst,
                                       std::int64_t stride, std::int64_t cols) {
  if (!cache.ok() || cols <= 0) return 0;
  if (w.p == w.end) w.want(1);
  if (w.p == w.end || *w.p != ' ') return 0;
  // The whole row's line, when the window can hold it.
  const auto row_bytes = static_cast<std::size_t>(layout_pitch * cols + 1);
  if (row_bytes <= w.capacity()) w.want(row_bytes);
  const char* const line = w.p;
  const std::int64_t room = (w.end - line - 1) / layout_pitch;  // fields with a byte after them
  const std::int64_t n = cols < room ? cols : room;
  std::int64_t j = 0;
  for (; j < n; ++j) {
    const char* const s = line + 1 + layout_pitch * j;
    const char after = s[field_width];
    if (after != ' ' && after != '\n') break;
    const LayoutFieldCache::Slot slot = cache.find(s);
    double x = 0;
    if (slot.hit) {
      x = slot.e->x;
    } else {
      const char* const field_end = s + field_width;
      const char* const t = skip_white(s, field_end);
      if (t == field_end) break;
      const char* const q = parse_plain_decimal(t, field_end, x);
      if (q == nullptr || skip_white(q, field_end) != field_end) break;
      LayoutFieldCache::store(slot, x);
    }
    dst[j * stride] = x;
    if (after == '\n') {
      ++j;  // the row continues on the next line
      break;
    }
  }
  if (j > 0) w.p = line + layout_pitch * j;
  return j;
}

}  // namespace gridkit::detail
