// Internal to gridkit's matrix text reader: the values of a row that keeps
// the writer's layout, taken field by field, with the values of fields read
// before kept by their text. Not part of the public interface.
#pragma once

#include <cstdint>

#include "gridkit/constants.hpp"
#include "matrix_text/internal/layout_field_cache.hpp"
#include "matrix_text/internal/read_window.hpp"
#include "matrix_text/internal/real_token.hpp"

namespace gridkit::detail {

// The writer's pitch: a blank, then a field.
inline constexpr std::int64_t layout_pitch = field_width + 1;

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
