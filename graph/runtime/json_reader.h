// Reading JSON texts of requests (a POST body, the GET "variables" and "extensions"
// parameters, a WebSocket payload) into JsonValue, and decoding the request parameters.
//
// A text must hold exactly one JSON value, optionally surrounded by whitespace. Numbers
// keep their literal text. Strings must be valid UTF-8 (after escapes are resolved; a \u
// escape of a lone surrogate is an error, since it has no UTF-8 form). Nesting deeper than
// kMaxJsonDepth arrays and objects is refused.
//
// Error messages describe the first fault the way a JSON decoder does, for example
//   unexpected end of JSON input
//   invalid character 'x' looking for beginning of value
//   invalid character '}' after object key
//   invalid character '"' after object key:value pair
//   invalid character ']' after array element
//   invalid character ',' looking for beginning of object key string
//   invalid character '\x01' in string literal
//   invalid character 'q' in string escape code
//   invalid character 'g' in \u hexadecimal character escape
//   invalid character 'x' in numeric literal
//   invalid character 'x' in literal true (expecting 'e')
//   invalid character 'x' after top-level value
//   invalid UTF-8 byte 0xff in string literal
//   invalid \u escape: lone surrogate \ud800
//   number exponent out of range
//   exceeded maximum nesting depth of 1000
// The offending character is shown in single quotes with the escapes of a quoted text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "graph/runtime/json_value.h"
#include "pkg/errors/errors.h"

namespace graph::runtime {

constexpr std::size_t kMaxJsonDepth = 1000;

// Parses a complete JSON text.
errors::Result<JsonValue> parseJson(std::string_view text);

// The parameters of a GraphQL request: the JSON keys "query", "operationName",
// "variables" and "extensions"; other keys are ignored. A key that is absent or null
// leaves its field empty (variables and extensions then are the null value).
struct RequestParams {
  std::string query;
  std::string operationName;
  JsonValue variables;   // an object, or null when not given
  JsonValue extensions;  // an object, or null when not given
};

// Decodes parameters from an already parsed value. A value of the wrong JSON type is an
// error naming the type found and the field, such as
//   cannot decode number into string field "query"
//   cannot decode array into object field "variables"
// and a value other than an object (or null, which gives empty parameters) is
//   cannot decode array into request parameters object
errors::Result<RequestParams> requestParamsFromJson(const JsonValue& value);

// Parses `text` and decodes the parameters; the error is the parser's or the decoder's.
errors::Result<RequestParams> decodeRequestParams(std::string_view text);

}  // namespace graph::runtime
