/*
 * Builds error-only responses and turns a response into JSON text. responseJson owns the buffer
 * and passes a writer over it to writeResponse, which delegates a non-empty path to writePath.
 */
#include "graph/runtime/response.h"

namespace graph::runtime {

Response errorResponse(std::vector<GraphqlError> errors) {
  Response r;
  r.errors = std::move(errors);
  return r;
}

Response errorResponse(GraphqlError error) {
  Response r;
  r.errors.push_back(std::move(error));
  return r;
}

void writePath(JsonWriter& w, const Path& path) {
  w.beginArray();
  for (const PathElement& e : path) {
    if (e.isIndex()) {
      w.uint64(e.index());
    } else {
      w.string(e.name());
    }
  }
  w.endArray();
}

void writeResponse(JsonWriter& w, const Response& response) {
  w.beginObject();
  if (!response.errors.empty()) {
    w.key("errors");
    writeErrors(w, response.errors);
  }
  w.key("data");
  // The key is written even for an error-only response, whose empty string becomes null; other
  // data goes in as finished JSON.
  if (response.data.empty()) {
    w.null();
  } else {
    w.raw(response.data);
  }
  if (!response.label.empty()) {
    w.key("label");
    w.string(response.label);
  }
  if (!response.path.empty()) {
    w.key("path");
    writePath(w, response.path);
  }
  // Tests presence, not the value, so a stored false is still written.
  if (response.hasNext) {
    w.key("hasNext");
    w.boolean(*response.hasNext);
  }
  if (!response.extensions.empty()) {
    w.key("extensions");
    w.beginObject();
    for (const JsonMember& m : response.extensions) {
      w.key(m.key);
      w.value(m.value);
    }
    w.endObject();
  }
  w.endObject();
}

std::string responseJson(const Response& response) {
  std::string buffer;
  // A starting size, not a limit: 100 bytes of data, no label and two errors reserve 100 + 0 + 64
  // + 192 = 356.
  buffer.reserve(response.data.size() + response.label.size() + 64 + 96 * response.errors.size());
  JsonWriter w(std::move(buffer));
  writeResponse(w, response);
  return w.take();
}

}  // namespace graph::runtime
