// Internal: formatted fields of recently written values.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "gridkit/constants.hpp"
#include "gridkit/matrix_text/savetxt.hpp"

namespace gridkit::detail {

// A small direct-mapped cache from a double's bits to its field and the
// separator blank after it. Matrices commonly repeat values (the fractal
// result holds about a hundred distinct ones), and a hit costs a hash and a
// copy instead of a conversion. The key is every bit of the value, so a hit
// is always the exact field, whatever the value (-0.0, NaNs of any payload).
class FieldCache {
 public:
  // Bytes copied per put(): the field, its separator and padding.
  static constexpr std::size_t entry_text = 32;

  FieldCache() noexcept {
    // Every slot starts as a true entry, for +0.0.
    Entry zero{};
    format_field(0.0, zero.text);
    zero.text[field_width] = ' ';
    entries_.fill(zero);
  }

  // Writes the field of x and one blank into out[0 .. field_width]; may write
  // up to out[entry_text - 1] beyond that. Allocates nothing.
  void put(double x, char* out) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    Entry& e = entries_[(bits * 0x9E3779B97F4A7C15u) >> (64 - slot_bits)];
    if (e.bits != bits) {
      e.bits = bits;
      format_field(x, e.text);
      e.text[field_width] = ' ';
    }
    std::memcpy(out, e.text, entry_text);
  }

 private:
  static constexpr int slot_bits = 9;
  struct Entry {
    std::uint64_t bits = 0;
    char text[entry_text] = {};
  };
  std::array<Entry, std::size_t{1} << slot_bits> entries_;
};

}  // namespace gridkit::detail
