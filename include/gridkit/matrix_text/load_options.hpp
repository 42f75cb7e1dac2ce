// LoadOptions: the table rules of the reads that take them (loadtxt and
// read_matrix with options, parse_matrix with options; see loadtxt.hpp for
// the rules in full).
//
// Example:
//
//   gridkit::LoadOptions csv;
//   csv.delimiter = ',';
//   csv.comments = "#";
//   csv.skiprows = 1;        // a header line
//   csv.usecols = {3, 1};    // the third field, then the first
//   csv.max_rows = 100;
//   const gridkit::RealMatrix t = gridkit::parse_matrix("a,b,c\n1,2,3\n", csv);  // 1 x 2: 3 1
#pragma once

#include <string>
#include <vector>

namespace gridkit {

struct LoadOptions {
  char delimiter = '\0';          // '\0': runs of blanks and tabs separate fields
  std::string comments = {};      // text from this marker to the end of a line is ignored
  int skiprows = 0;               // lines skipped at the start, before comments are looked at
  std::vector<int> usecols = {};  // columns to keep, in this order, from 1, or from -1 at
                                  // the end of the first row; empty: all
  long long max_rows = -1;        // rows to read after skiprows; -1: all
};

}  // namespace gridkit
