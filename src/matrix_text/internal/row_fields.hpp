// Internal to gridkit's matrix text readers: the fields of a table row as the
// table rules split it, walked one at a time. With delimiter '\0' a field is
// a run of characters other than blank and tab; otherwise it is the text
// between delimiters without the blanks and tabs around it (a row with k
// delimiters has k + 1 fields, an empty one among them). Not part of the
// public interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gridkit/constants.hpp"
#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/layout_field_cache.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/real_token.hpp"
#include "matrix_text/internal/token.hpp"

namespace gridkit::detail {

// Fields of the content [p, e), p being at a field's start: past the blanks
// before it (delimiter '\0'), or past a delimiter, or at the content's start.
inline std::int64_t count_fields(const char* p, const char* e, char delimiter) noexcept {
  if (delimiter != '\0') return 1 + std::count(p, e, delimiter);
  std::int64_t n = 0;
  for (p = skip_white(p, e); p != e; p = skip_white(find_white(p, e), e)) ++n;
  return n;
}

// What taking one field gave.
enum class FieldValue {
  value,    // x holds its value
  skipped,  // not wanted (and not empty)
  empty,    // an empty field (delimited rows only)
  bad,      // wanted and no number: its text is in the error
};

// The fields of a row whose content [b, e) is at hand whole, holding at
// least one field. The row reader of the table rules (read_row_fields) walks
// them as it walks the fields of a stream's row (StreamFields). With a
// `cache` (that holds entries and is worth asking when the row starts), the
// values of blank-separated fields are kept in it and found there again.
class LineFields {
 public:
  LineFields(const char* b, const char* e, char delimiter,
             LayoutFieldCache* cache = nullptr) noexcept
      : p_(delimiter != '\0' ? b : skip_white(b, e)),
        e_(e),
        delimiter_(delimiter),
        cache_(cache != nullptr && cache->ok() && cache->worth_asking() ? cache : nullptr) {}
  // The row's lookups are counted in the cache at once, kept here meanwhile
  // where they cost no store to memory per field.
  ~LineFields() {
    if (lookups_ != 0) cache_->count(hits_, lookups_);
  }
  LineFields(const LineFields&) = delete;
  LineFields& operator=(const LineFields&) = delete;

  // The field at hand, converted into x when `wanted`; a bad value's text
  // goes into err.
  FieldValue take(bool wanted, double& x, ReadError& err) noexcept {
    if (delimiter_ == '\0') {
      if (!wanted) {
        p_ = find_white(p_, e_);
        return FieldValue::skipped;
      }
      // A field that ends within the field_width bytes from its start is
      // known by those bytes (they hold it whole and the white after it):
      // equal bytes are the same field, of the same value and length.
      if (cache_ != nullptr && e_ - p_ >= field_width) {
        const LayoutFieldCache::Slot slot = cache_->find(p_);
        ++lookups_;
        if (slot.hit) {
          ++hits_;
          x = slot.e->x;
          p_ += slot.e->length;
          return FieldValue::value;
        }
        const char* const start = p_;
        const FieldValue v = take_value(x, err);
        if (v == FieldValue::value && p_ - start < field_width) {
          LayoutFieldCache::store(slot, x, static_cast<std::uint32_t>(p_ - start));
        }
        return v;
      }
      return take_value(x, err);
    }
    const auto* d =
        static_cast<const char*>(std::memchr(p_, delimiter_, static_cast<std::size_t>(e_ - p_)));
    d_ = d != nullptr ? d : e_;
    const char* s = skip_white(p_, d_);
    const char* t = d_;
    while (t != s && whitechar(t[-1])) --t;
    if (s == t) return FieldValue::empty;
    if (!wanted) return FieldValue::skipped;
    if (!convert_token(s, t, x)) {
      set_text(err, s, t);
      return FieldValue::bad;
    }
    return FieldValue::value;
  }

  // Moves to the next field: false when the content ends with the one taken.
  bool next() noexcept {
    if (delimiter_ != '\0') {
      if (d_ == e_) return false;
      p_ = d_ + 1;
      return true;
    }
    p_ = skip_white(p_, e_);
    return p_ != e_;
  }

  // The fields from the one at hand on.
  [[nodiscard]] std::int64_t count_rest() const noexcept {
    return count_fields(p_, e_, delimiter_);
  }

 private:
  // The blank-separated field at hand converted into x, p_ then past it.
  FieldValue take_value(double& x, ReadError& err) noexcept {
    // The plain decimal's end is the field's when a blank follows it.
    const char* fe = parse_plain_decimal(p_, e_, x);
    if (fe == nullptr || (fe != e_ && !whitechar(*fe))) {
      fe = find_white(p_, e_);
      if (!parse_real(p_, fe, x)) {
        set_text(err, p_, fe);
        return FieldValue::bad;
      }
    }
    p_ = fe;
    return FieldValue::value;
  }

  const char* p_;
  const char* e_;
  const char* d_ = nullptr;  // delimited rows: the end of the field taken
  char delimiter_;
  LayoutFieldCache* cache_;
  std::uint32_t hits_ = 0;
  std::uint32_t lookups_ = 0;
};

}  // namespace gridkit::detail
