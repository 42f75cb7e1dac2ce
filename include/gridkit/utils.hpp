// Utilities: the fatal stop, matrix text files, text helpers.
#pragma once

#include "gridkit/utils/loadtxt.hpp"
#include "gridkit/utils/savetxt.hpp"
#include "gridkit/utils/stop_error.hpp"
#include "gridkit/utils/whitechar.hpp"
