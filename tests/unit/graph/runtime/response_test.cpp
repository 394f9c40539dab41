/*
 * Checks the exact JSON text that responses and scalars turn into, including key order and which
 * keys are left out. Small builders each fill a Response, and a table pairs the results with the
 * expected text. The later tests write several values through one JsonWriter, so the commas
 * between neighbours are checked along with the values.
 */
#include "graph/runtime/response.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "graph/runtime/marshal.h"

namespace {

using namespace graph::runtime;

// One table row; `what` is printed when the comparison fails, since the rows share a single loop.
struct ResponseCase {
  const char* what;
  Response response;
  const char* json;
};

Response withErrors() {
  Response r;
  // The path mixes object keys with a list index, so 0 must come out as a bare number:
  // ["a",0,"b"]. The next error has no path and must therefore show no "path" key at all.
  r.errors.push_back(makeError("first", Path{"a", 0, "b"}));
  r.errors.push_back(makeError("second"));
  r.data = R"({"a":null})";
  return r;
}

Response deferred() {
  Response r;
  r.data = R"({"late":1})";
  r.label = "slow";
  r.path = Path{"list", 3};
  // An explicit false is still written as "hasNext":false; only a hasNext that was not set is left
  // out.
  r.hasNext = false;
  // The number is given as text and must be written digit for digit, so 1.50 keeps its trailing
  // zero.
  r.extensions.push_back(JsonMember{"cost", JsonValue::number("1.50")});
  return r;
}

Response hasNextOnly() {
  Response r;
  r.data = "{}";
  r.hasNext = true;
  return r;
}

TEST(Response, KeysInOrderAndEmptyOnesLeftOut) {
  const ResponseCase cases[] = {
      {"data only", [] { Response r; r.data = R"({"x":1})"; return r; }(), R"({"data":{"x":1}})"},
      {"no data is null", Response{}, R"({"data":null})"},
      {"errors first", withErrors(), R"({"errors":[{"message":"first","path":["a",0,"b"]},{"message":"second"}],"data":{"a":null}})"},
      {"deferred result with every key", deferred(),
       R"({"data":{"late":1},"label":"slow","path":["list",3],"hasNext":false,"extensions":{"cost":1.50}})"},
      {"hasNext when set", hasNextOnly(), R"({"data":{},"hasNext":true})"},
      {"error response", errorResponse(makeError("unsupported GraphQL operation")),
       R"({"errors":[{"message":"unsupported GraphQL operation"}],"data":null})"},
  };
  for (const ResponseCase& c : cases) EXPECT_EQ(responseJson(c.response), c.json) << c.what;
}

TEST(Response, WritesIntoAnEnclosingWriter) {
  JsonWriter w;
  w.beginArray();
  // The two responses become elements of one array, so the comma between them has to come from the
  // shared writer's state.
  writeResponse(w, errorResponse({makeError("a"), makeError("b", Path{1})}));
  writeResponse(w, Response{});
  w.endArray();
  EXPECT_EQ(w.text(), R"([{"errors":[{"message":"a"},{"message":"b","path":[1]}],"data":null},{"data":null}])");
}

TEST(Marshal, ScalarsAsJson) {
  JsonWriter w;
  w.beginArray();
  // Tab, control character, quote and backslash are escaped, while the non-ASCII é passes through
  // as it is.
  EXPECT_EQ(marshalString(w, "tab\there \x01 \"q\" \\ é"), Written::Value);
  EXPECT_EQ(marshalString(w, ""), Written::Value);
  EXPECT_EQ(marshalID(w, "0042"), Written::Value);
  EXPECT_EQ(marshalBoolean(w, false), Written::Value);
  EXPECT_EQ(marshalInt(w, std::numeric_limits<std::int64_t>::min()), Written::Value);
  // An empty optional still writes a null element, and the returned Written::Null lets the caller
  // tell that from a value.
  EXPECT_EQ(marshalOptionalString(w, std::optional<std::string>()), Written::Null);
  EXPECT_EQ(marshalOptionalString(w, std::optional<std::string>("x")), Written::Value);
  EXPECT_EQ(marshalOptionalString(w, std::optional<std::string_view>()), Written::Null);
  EXPECT_EQ(writeNull(w), Written::Null);
  w.endArray();
  EXPECT_EQ(w.text(), "[\"tab\\there \\u0001 \\\"q\\\" \\\\ é\",\"\",\"0042\",false,-9223372036854775808,null,\"x\",null,null]");
  EXPECT_TRUE(isNull(Written::Null));
  EXPECT_FALSE(isNull(Written::Value));
}

}  // namespace
