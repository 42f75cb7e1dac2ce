// Internal to gridkit's matrix text reader: the values of fields of the
// writer's layout already read, kept by their text. Not part of the public
// interface.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "gridkit/constants.hpp"

namespace gridkit::detail {

// Values of whole fields already read, keyed by all field_width bytes: real
// data repeats its values (quantised sensors, integer tables, pictures), and
// a hit is two loads and two compares. Direct-mapped; a hit needs every
// byte equal, and only fields that hold one value between blanks are kept.
class LayoutFieldCache {
 public:
  // Without `wanted` the cache holds nothing and finds nothing (ok() is
  // false): for a reader that never looks at fields.
  explicit LayoutFieldCache(bool wanted = true) noexcept
      : entries_(wanted ? new (std::nothrow) Entry[entries] : nullptr) {
    if (!entries_) return;
    // Bytes 9 .. 15 of a field are in both keys; these two never agree
    // there, so an empty entry matches no field.
    for (std::size_t i = 0; i < entries; ++i) {
      entries_[i].k0 = _mm_setzero_si128();
      entries_[i].k1 = _mm_set1_epi8(-1);
    }
  }

  [[nodiscard]] bool ok() const noexcept { return entries_ != nullptr; }

  // Whether lookups still pay: after every `sample` of them, a cache that
  // found fewer than one in eight stops being asked (for data without
  // repeats, random doubles, a lookup and a store are only a cost).
  [[nodiscard]] bool worth_asking() const noexcept { return asking_; }
  void count(bool hit) noexcept { count(hit ? 1 : 0, 1); }
  // The same for `lookups` of them at once, `hits` of which found their field.
  void count(std::uint32_t hits, std::uint32_t lookups) noexcept {
    hits_ += hits;
    lookups_ += lookups;
    if (lookups_ < sample) return;
    asking_ = hits_ * 8 >= lookups_;
    lookups_ = hits_ = 0;
  }

  struct alignas(64) Entry {
    __m128i k0, k1;  // the field's bytes [0, 16) and [field_width - 16, field_width)
    double x;
    std::uint32_t length;  // what store() was given with x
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

  // Keeps x (and a length of the caller's) as the value of the field that
  // `slot` was found for.
  static void store(const Slot& slot, double x, std::uint32_t length = field_width) noexcept {
    slot.e->k0 = slot.k0;
    slot.e->k1 = slot.k1;
    slot.e->x = x;
    slot.e->length = length;
  }

 private:
  static constexpr int index_bits = 10;  // 1024 entries, 64 KB
  static constexpr std::size_t entries = std::size_t{1} << index_bits;
  static constexpr std::uint32_t sample = 4096;

  std::unique_ptr<Entry[]> entries_;
  std::uint32_t lookups_ = 0;
  std::uint32_t hits_ = 0;
  bool asking_ = true;
};

}  // namespace gridkit::detail
