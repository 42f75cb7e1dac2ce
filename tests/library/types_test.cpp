/*
 * Checks how the array types separate unset from empty, map 1-based element access onto raw
 * storage, and refuse negative sizes. The layout tests write through the element operator and read
 * back through data(), so both views have to agree. The size test constructs each bad object in a
 * forked child, because a refused size ends the process.
 */
#include <gtest/gtest.h>

#include "gridkit/types.hpp"
#include "support/child_process.hpp"

namespace {

TEST(RealVector, DefaultIsUnset) {
  const gridkit::RealVector v;
  EXPECT_FALSE(v.is_set());
  EXPECT_EQ(v.size(), 0);
  EXPECT_EQ(v.data(), nullptr);
}

TEST(RealVector, ZeroLengthIsSet) {
  const gridkit::RealVector v(0);
  EXPECT_TRUE(v.is_set());
  EXPECT_EQ(v.size(), 0);
}

TEST(RealVector, OneBasedElementsShareStorage) {
  gridkit::RealVector v(3);
  v(1) = 10;
  v(3) = 30;
  EXPECT_EQ(v.data()[0], 10);
  EXPECT_EQ(v.data()[1], 0);  // created zeroed
  EXPECT_EQ(v.data()[2], 30);
}

TEST(RealMatrix, ColumnMajorWithRowIndexFastest) {
  gridkit::RealMatrix m(2, 3);
  m(2, 1) = 21;
  m(1, 2) = 12;
  m(2, 3) = 23;
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 3);
  EXPECT_EQ(m.size(), 6U);
  // Element (i, j) lies at (j - 1) * rows + (i - 1): with two rows, (2, 1) is at 1, (1, 2) at 2
  // and (2, 3) at 5.
  EXPECT_EQ(m.data()[1], 21);
  EXPECT_EQ(m.data()[2], 12);
  EXPECT_EQ(m.data()[5], 23);
}

TEST(RealMatrix, DefaultIsUnsetAndEmptyShapesAreSet) {
  EXPECT_FALSE(gridkit::RealMatrix().is_set());
  const gridkit::RealMatrix rows_only(3, 0);
  EXPECT_TRUE(rows_only.is_set());
  EXPECT_EQ(rows_only.rows(), 3);
  EXPECT_EQ(rows_only.size(), 0U);
}

TEST(Types, NegativeSizesStop) {
  using gridkit::test::run_in_child;
  using gridkit::test::stopped_with;
  EXPECT_TRUE(stopped_with(run_in_child([] { gridkit::RealVector bad(-1); }),
                           "RealVector: n >= 0 required"));
  const char* matrix = "RealMatrix: rows >= 0 and cols >= 0 required";
  EXPECT_TRUE(stopped_with(run_in_child([] { gridkit::RealMatrix bad(2, -3); }), matrix));
  EXPECT_TRUE(stopped_with(run_in_child([] { gridkit::RealMatrix bad(-1, 0); }), matrix));
}

}  // namespace
