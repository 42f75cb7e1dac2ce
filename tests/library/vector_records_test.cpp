#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <type_traits>

#include "gridkit/types.hpp"

namespace {

using gridkit::Dvector;
using gridkit::Ivector;
using gridkit::Zvector;

// Passive records: copying is a plain copy of the reference (so a copy shares
// the source's array) and destroying frees nothing.
static_assert(std::is_trivially_copyable_v<Dvector> && std::is_trivially_destructible_v<Dvector>);
static_assert(std::is_trivially_copyable_v<Ivector> && std::is_trivially_destructible_v<Ivector>);
static_assert(std::is_trivially_copyable_v<Zvector> && std::is_trivially_destructible_v<Zvector>);
// The reference is all a record holds.
static_assert(sizeof(Dvector) == sizeof(gridkit::array_ref<double>));
static_assert(sizeof(Ivector) == sizeof(gridkit::array_ref<std::int32_t>));
static_assert(sizeof(Zvector) == sizeof(gridkit::array_ref<std::complex<double>>));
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

}  // namespace
