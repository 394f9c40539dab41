// The response record of an operation (one per response handler call), the deferred-result
// record, and their JSON form.
//
// Written as a JSON object with the keys in this order:
//   "errors"      the error records; left out when there are none
//   "data"        the result object as computed (a JSON text), null when there is none
//   "label"       deferred results only: left out when empty
//   "path"        deferred results only: left out when empty
//   "hasNext"     only when set (an operation that deferred something)
//   "extensions"  left out when empty
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/runtime/errors.h"
#include "graph/runtime/json_value.h"
#include "graph/runtime/json_writer.h"

namespace graph::runtime {

struct Response {
  std::vector<GraphqlError> errors;
  // A JSON text; empty when there is no data (written as null).
  std::string data;
  std::string label;
  Path path;
  std::optional<bool> hasNext;
  std::vector<JsonMember> extensions;
};

// A response with these errors and no data.
Response errorResponse(std::vector<GraphqlError> errors);
Response errorResponse(GraphqlError error);

// What a deferred group delivers: the path of the object it belongs to, its label, its
// result (a JSON text; empty for null) and the errors recorded while computing it.
struct DeferredResult {
  Path path;
  std::string label;
  std::string result;
  std::vector<GraphqlError> errors;
};

void writeResponse(JsonWriter& w, const Response& response);
std::string responseJson(const Response& response);

// A path as a JSON array of names and indexes.
void writePath(JsonWriter& w, const Path& path);

}  // namespace graph::runtime
