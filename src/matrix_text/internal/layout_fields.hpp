// Internal to gridkit's matrix text reader: the values of a row that keeps
// the writer's layout, taken field by field, with the values of fields read
// before kept by their text. Not part of the public interface.
#pragma once

#include <cstdint>

#include "gridkit/constants.hpp"
#include "matrix_text/internal/layout_field_cache.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/window.hpp"

namespace gridkit::detail {

// The writer's pitch: a blank, then a field.
inline constexpr std::int64_t layout_pitch = field_width + 1;

// The value of the writer's layout field at s (field_width bytes readable
// there) when it holds one plain decimal between blanks, converted as the
// tokenizer's fast path converts it (to the same bits); false when it holds
// anything else. A field read before is found in `cache` (which must be
// ok()) by its bytes, and a new one is kept there.
inline bool layout_field_value(const char* s, LayoutFieldCache& cache, double& x) noexcept {
  const bool asking = cache.worth_asking();
  LayoutFieldCache::Slot slot{};
  if (asking) {
    slot = cache.find(s);
    // An entry of a whole field, not of a token that starts there.
    slot.hit = slot.hit && slot.e->length == field_width;
    cache.count(slot.hit);
  }
  if (asking && slot.hit) {
    x = slot.e->x;
    return true;
  }
  const char* const field_end = s + field_width;
  const char* const t = skip_white(s, field_end);
  if (t == field_end) return false;
  const char* const q = parse_plain_decimal(t, field_end, x);
  if (q == nullptr || skip_white(q, field_end) != field_end) return false;
  if (asking) LayoutFieldCache::store(slot, x);
  return true;
}

// Takes values of the row whose line starts at w.p while the line keeps the
// writer's layout: field j in [1 + 26j, 26 + 26j) of the line, a blank
// before it, a blank or line-feed after it, and in it one plain decimal
// between blanks (what the tokenizer's fast path takes, to the same bits).
// Stores them at dst[j * stride] and returns how many it took (at most
// cols), w.p then just past the last one's field, where the tokenizer would
// have left it but for trailing blanks; what is unusual is left to the
// tokenizer. Keeps only a field at a time in the window, as the tokenizer
// keeps a token.
inline std::int64_t take_layout_fields(Window& w, LayoutFieldCache& cache, double* dst,
                                       std::int64_t stride, std::int64_t cols) {
  if (!cache.ok()) return 0;
  // A field with its blank before it and the byte after it.
  constexpr auto unit = static_cast<std::size_t>(layout_pitch + 1);
  std::int64_t j = 0;
  while (j < cols) {
    // w.p is at the blank before field j: the line's first byte, or the
    // byte after field j - 1.
    if (static_cast<std::size_t>(w.end - w.p) < unit) {
      w.want(unit);
      if (static_cast<std::size_t>(w.end - w.p) < unit) break;
    }
    if (*w.p != ' ') break;
    const char* const s = w.p + 1;
    const char after = s[field_width];
    if (after != ' ' && after != '\n') break;
    double x = 0;
    if (!layout_field_value(s, cache, x)) break;
    dst[j * stride] = x;
    w.p = s + field_width;
    ++j;
    if (after == '\n') break;  // the row continues on the next line
  }
  return j;
}

}  // namespace gridkit::detail
