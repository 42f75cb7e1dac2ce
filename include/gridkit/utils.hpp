// Utilities: the failure mode and gridkit::error, the fatal stop, matrix text files (writer and
// reader, the classic calls and those that throw text_file_error), complete-or-untouched output
// files, text helpers, number texts, stepped ranges, the assertion, unit numbers and the thread
// count of the parallel routines.
//
// Example:
//
//   const gridkit::failure_mode_guard throwing(gridkit::failure_mode::throw_error);
//   try {
//     gridkit::RealMatrix m(2, 2);
//     m(1, 2) = 0.1;
//     gridkit::savetxt("m.dat", m);
//     gridkit::RealMatrix back;  // unset: loadtxt creates it
//     gridkit::loadtxt("m.dat", back);  // back(1, 2) == 0.1, the same bits
//   } catch (const gridkit::error& e) {
//     std::cerr << e.what() << "\n";
//   }
#pragma once

#include "gridkit/matrix_text/format_field.hpp"
#include "gridkit/matrix_text/load_options.hpp"
#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/matrix_text/read_npy.hpp"
#include "gridkit/matrix_text/read_matrix.hpp"
#include "gridkit/matrix_text/save_options.hpp"
#include "gridkit/matrix_text/savetxt.hpp"
#include "gridkit/matrix_text/write_matrix.hpp"
#include "gridkit/matrix_text/write_npy.hpp"
#include "gridkit/utils/arange.hpp"
#include "gridkit/utils/assert.hpp"
#include "gridkit/utils/error.hpp"
#include "gridkit/utils/newunit.hpp"
#include "gridkit/utils/number_text.hpp"
#include "gridkit/utils/output_file.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "gridkit/utils/text.hpp"
#include "gridkit/utils/text_file_error.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "gridkit/utils/unit_registry.hpp"
#include "gridkit/utils/whitechar.hpp"
