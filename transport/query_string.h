// The URL query string of a GET request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"

namespace transport {

// A URL query string as key and value pairs in order: "&" separates pairs, "=" the key
// from the value, "+" stands for a blank and %XX for a byte. Errors:
//   invalid semicolon separator in query
//   invalid URL escape "%zz"
using QueryValues = std::vector<std::pair<std::string, std::string>>;
errors::Result<QueryValues> parseQueryString(std::string_view rawQuery);

}  // namespace transport
