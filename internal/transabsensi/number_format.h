// The number texts of the distance check.
#pragma once

#include <cstdint>
#include <string>

namespace transabsensi {

// Base 10, "-" before a negative value, no leading zeros: 100, -5, 0.
std::string decimalInteger(std::int64_t value);

// Plain decimal notation, never an exponent, with the fewest significant digits that read
// back as the same double; no trailing zeros and no decimal point for a whole value:
// 42, 150.25, 0.1, 1e21 as 1000000000000000000000, 1e-7 as 0.0000001. Digits beyond
// the shortest form are written as zeros (1e23 gives 1 and 23 zeros, not the exact
// binary value). Negative zero gives "-0"; NaN and the infinities give "nan", "inf" and
// "-inf".
std::string plainDecimal(double value);

}  // namespace transabsensi
