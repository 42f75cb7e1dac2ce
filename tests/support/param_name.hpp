// Test support: names for the cases of a parameterised test.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace gridkit::test {

// `text` as a gtest test name: each character other than an ASCII letter or
// digit becomes '_'; an empty text becomes "_".
inline std::string test_name(std::string_view text) {
  std::string name(text);
  for (char& ch : name) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
  }
  return name.empty() ? "_" : name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P that names each case by one of
// its text members, e.g. name_by(&Case::why).
template <class Case, class Text>
auto name_by(Text Case::*member) {
  return [member](const ::testing::TestParamInfo<Case>& info) {
    return test_name(info.param.*member);
  };
}

}  // namespace gridkit::test
