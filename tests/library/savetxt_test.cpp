#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gridkit/matrix_text/savetxt.hpp"
#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridkit::test::read_file;

class SaveTxt : public testing::Test {
 protected:
  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

  gridkit::test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(SaveTxt, CoordinateColumnIsTheWorkedExample) {
  gridkit::RealMatrix m(4, 1);
  m(1, 1) = -2.68;
  m(2, 1) = 1.32;
  m(3, 1) = -1.5;
  m(4, 1) = 1.5;
  gridkit::savetxt(path("coord_ft.dat"), m);
  EXPECT_EQ(read_file(path("coord_ft.dat")),
            "  -2.6800000000000002     \n"
            "   1.3200000000000001     \n"
            "  -1.5000000000000000     \n"
            "   1.5000000000000000     \n");
}

TEST_F(SaveTxt, RowsAreLinesAndFieldsAreSeparatedByOneBlank) {
  gridkit::RealMatrix m(2, 3);
  m(1, 1) = 1;
  m(1, 2) = -0.5;
  m(1, 3) = 1e-300;
  m(2, 1) = 0;
  m(2, 2) = 2;
  m(2, 3) = -1e300;
  gridkit::savetxt(path("m.dat"), m);
  EXPECT_EQ(read_file(path("m.dat")),
            "   1.0000000000000000      -0.50000000000000000        1.0000000000000000E-300\n"
            "   0.0000000000000000        2.0000000000000000       -1.0000000000000001E+300\n");
}

TEST_F(SaveTxt, EmptyShapes) {
  gridkit::savetxt(path("none.dat"), gridkit::RealMatrix(0, 5));
  EXPECT_EQ(read_file(path("none.dat")), "");  // no rows: empty file
  gridkit::savetxt(path("nocols.dat"), gridkit::RealMatrix(3, 0));
  EXPECT_EQ(read_file(path("nocols.dat")), "\n\n\n");  // rows without columns: empty lines
}

TEST_F(SaveTxt, ReplacesAnExistingFileAndTrimsTheName) {
  gridkit::RealMatrix big(50, 50);
  gridkit::savetxt(path("m.dat"), big);
  gridkit::RealMatrix one(1, 1);
  one(1, 1) = 1.5;
  gridkit::savetxt(path("m.dat") + "   ", one);  // trailing blanks are not part of the name
  EXPECT_EQ(read_file(path("m.dat")), "   1.5000000000000000     \n");
}

TEST_F(SaveTxt, LongRowsAreNeverWrapped) {
  gridkit::RealMatrix m(1, 1000);
  gridkit::savetxt(path("wide.dat"), m);
  EXPECT_EQ(read_file(path("wide.dat")).size(), 1000U * 26 + 1);
}

struct Failure {
  const char* name;    // file to write, relative to the test directory
  const char* reason;  // the OS reason expected in the diagnostic
};

class SaveTxtFailure : public SaveTxt, public testing::WithParamInterface<Failure> {};

TEST_P(SaveTxtFailure, StopsWithTheFileAndTheReason) {
  fs::create_directories(dir_ / "a_directory");
  fs::create_symlink("/dev/full", dir_ / "full");
  const std::string file = path(GetParam().name);
  const auto r =
      gridkit::test::run_in_child([&] { gridkit::savetxt(file, gridkit::RealMatrix(3, 3)); });
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SaveTxtFailure,
    testing::Values(Failure{"missing/m.dat", "No such file or directory"},  // cannot create
                    Failure{"a_directory", "Is a directory"},             // cannot open
                    Failure{"full", "No space left on device"}));          // every write fails

}  // namespace
