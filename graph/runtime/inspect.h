// A JSON value as the reference implementation's inspect() shows it: strings in JSON
// quotes, numbers as their literal text, `[1, 2]`, `{ a: 1, b: "x" }`, `[]`, `{}`; lists
// beyond 10 elements end in "... N more items"; nesting beyond two levels shows as
// `[Array]` and `[Object]`.
//
// Its strings are escaped as a JavaScript serializer escapes them (\b and \f included),
// which differs from the response writer's escapes: the messages quote values the way
// clients' own tools show them.
#pragma once

#include <string>

#include "graph/runtime/json_value.h"

namespace graph::runtime {

std::string inspectJson(const JsonValue& value);

}  // namespace graph::runtime
