// SaveOptions: the text layout of the writes that take it (savetxt and
// write_matrix with options; see savetxt.hpp for the layout in full).
//
// Example:
//
//   gridkit::RealMatrix m(2, 2);
//   gridkit::SaveOptions csv;
//   csv.delimiter = ",";
//   csv.header = "x,y";
//   csv.shortest = true;  // "1.5" rather than a 25-character field
//   gridkit::write_matrix("m.csv", m, csv);  // "# x,y", then "0.0,0.0" twice
#pragma once

#include <string>

namespace gridkit {

struct SaveOptions {
  std::string delimiter = " ";  // between fields
  std::string header = {};      // written first, each of its lines prefixed by `comments`
  std::string footer = {};      // written last, the same way
  std::string comments = "# ";
  bool shortest = false;  // true: each value in its shortest round-trip form, unpadded
  bool sync = false;      // durable: see OutputOptions::sync (gridkit/utils/output_file.hpp)
};

}  // namespace gridkit
