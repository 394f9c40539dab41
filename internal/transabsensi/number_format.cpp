#include "internal/transabsensi/number_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace transabsensi {

std::string decimalInteger(std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string plainDecimal(double value) {
  char buffer[64];
  if (!std::isfinite(value)) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  // The shortest round-trip digits in scientific form, d[.ddd]e±XX, then moved into place.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(1, text.front());
  if (e > 1) digits.append(text.substr(2, e - 2));  // after "d."
  std::string_view exponentText = text.substr(e + 1);
  const bool negativeExponent = exponentText.front() == '-';
  exponentText.remove_prefix(1);  // the sign is always written
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  if (negativeExponent) exponent = -exponent;

  // The decimal point goes after `integerDigits` digits.
  const long integerDigits = static_cast<long>(exponent) + 1;
  const long digitCount = static_cast<long>(digits.size());
  if (integerDigits <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-integerDigits), '0');
    out.append(digits);
  } else if (integerDigits >= digitCount) {
    out.append(digits);
    out.append(static_cast<std::size_t>(integerDigits - digitCount), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(integerDigits));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(integerDigits));
  }
  return out;
}

}  // namespace transabsensi
