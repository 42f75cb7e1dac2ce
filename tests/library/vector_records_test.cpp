#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <type_traits>

#include "gridkit/types.hpp"

namespace {

using gridkit::Dvector;
using gridkit::Ivector;
using gridkit::Zvector;

// Passive records: copying is a plain copy of the reference and destroying frees nothing.
static_assert(std::is_trivially_copyable_v<Dvector> && std::is_trivially_destructible_v<Dvector>);
static_assert(std::is_trivially_copyable_v<Ivector> && std::is_trivially_destructible_v<Ivector>);
static_assert(std::is_trivially_copyable_v<Zvector> && std::is_trivially_destructible_v<Zvector>);
// Three separate types, none extending another.
static_assert(!std::is_base_of_v<Dvector, Ivector> && !std::is_base_of_v<Ivector, Dvector>);
static_assert(!std::is_base_of_v<Dvector, Zvector> && !std::is_base_of_v<Zvector, Dvector>);
static_assert(!std::is_base_of_v<Ivector, Zvector> && !std::is_base_of_v<Zvector, Ivector>);
static_assert(!std::is_convertible_v<Dvector, Ivector> && !std::is_convertible_v<Ivector, Zvector>);
// Element types by the letter of the name.
static_assert(std::is_same_v<decltype(Dvector{}.array.data), double*>);
static_assert(std::is_same_v<decltype(Ivector{}.array.data), std::int32_t*>);
static_assert(std::is_same_v<decltype(Zvector{}.array.data), std::complex<double>*>);

template <class Record>
class VectorRecord : public testing::Test {};

using Records = testing::Types<Dvector, Ivector, Zvector>;
TYPED_TEST_SUITE(VectorRecord, Records);

TYPED_TEST(VectorRecord, DefaultRefersToNothing) {
  const TypeParam r;
  EXPECT_EQ(r.array.data, nullptr);
  EXPECT_LT(r.array.upper, r.array.lower);
}

TYPED_TEST(VectorRecord, CopiesShareOneArray) {
  using Element = std::remove_pointer_t<decltype(TypeParam{}.array.data)>;
  Element storage[3] = {Element(1), Element(2), Element(3)};
  TypeParam source;
  source.array = {storage, 0, 2};  // indices 0 ... 2: any lower bound is carried
  TypeParam copy = source;
  EXPECT_EQ(copy.array.data, storage);
  EXPECT_EQ(copy.array.lower, 0);
  EXPECT_EQ(copy.array.upper, 2);

  copy.array.data[2 - copy.array.lower] = Element(7);
  EXPECT_EQ(source.array.data[2 - source.array.lower], Element(7));
  EXPECT_EQ(storage[2], Element(7));

  // Overwriting the copy leaves the source and the array as they were.
  copy = TypeParam{};
  EXPECT_EQ(copy.array.data, nullptr);
  EXPECT_EQ(source.array.data, storage);
  EXPECT_EQ(storage[0], Element(1));
}

}  // namespace
