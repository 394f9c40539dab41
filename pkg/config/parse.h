// The YAML document of a configuration file, read into a map of its top-level keys.
#pragma once

#include <string_view>

#include "pkg/config/value.h"
#include "pkg/errors/errors.h"

namespace config {

// Parses a whole YAML document (the first one when the text holds several).
//
// The top level must be a mapping; an empty document (no content, only comments, or
// a lone null) is an empty mapping. Keys are lower-cased; keys that are not scalars
// are skipped; when two keys differ only by case, the first in the document wins.
// A key written twice exactly is an error, as YAML requires keys to be unique.
// Scalars are resolved as follows: plain ones by resolvePlainScalar(); quoted and
// block scalars, "!!str" and tags of our own are text; "!!int", "!!float", "!!bool"
// and "!!null" resolve their text like a plain scalar. Lists and maps become composite
// values.
errors::Result<Map> parseDocument(std::string_view text);

}  // namespace config
