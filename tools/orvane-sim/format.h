// Text forms orvane-sim prints: JSON string escaping for dialog texts, MATLAB's "format short"
// for numbers returned by a dialog function, and the shortest decimal that reads back exactly.
#ifndef ORVANE_SIM_FORMAT_H
#define ORVANE_SIM_FORMAT_H

#include <string>

#include "matrix.h"

namespace orvane::sim {

// "..." with ", \ and control characters escaped; other bytes (UTF-8) pass unchanged.
std::string jsonString(const std::string &utf8);

// One element as MATLAB shows it in format short: 100000000, 0.5000, 1.2346e+05, NaN, -Inf.
std::string matlabShort(double value);

// A whole result: char arrays as JSON strings (one per row, in brackets when there are several),
// logical and numeric arrays element by element in format short, [] for an empty numeric array.
std::string describeArray(const mxArray *array);

// Shortest text that strtod turns back into the same double (1e-05, 6.4e-05, 100000000).
std::string exactNumber(double value);

}  // namespace orvane::sim

#endif
