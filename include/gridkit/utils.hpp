// Utilities: the fatal stop, matrix text files (writer and reader), complete-or-untouched output
// files, text helpers, number texts, stepped ranges, the assertion, unit numbers and the thread
// count of the parallel routines.
#pragma once

#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/matrix_text/savetxt.hpp"
#include "gridkit/utils/arange.hpp"
#include "gridkit/utils/assert.hpp"
#include "gridkit/utils/newunit.hpp"
#include "gridkit/utils/number_text.hpp"
#include "gridkit/utils/output_file.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "gridkit/utils/text.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "gridkit/utils/unit_registry.hpp"
#include "gridkit/utils/whitechar.hpp"
