// The GraphQL multipart request: a POST whose multipart/form-data body holds the
// operations ("operations"), a map from file fields to variable paths ("map"), and then
// the files, each of which replaces the value at its paths inside the variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "graph/runtime/json_reader.h"
#include "graph/runtime/json_value.h"
#include "pkg/web/request.h"

namespace transport {

struct MultipartLimits {
  std::int64_t maxUploadSize = 32 << 20;  // the whole body
  std::int64_t maxMemory = 32 << 20;      // files of bodies declared smaller stay in memory
  std::string tempDir;                    // "" means $TMPDIR, else /tmp
};

// Temporary upload files of one request, removed when it ends.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles();
  void add(std::string path) { paths_.push_back(std::move(path)); }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

// A failed multipart request: the status to answer with (0 when none is set explicitly,
// which means 200) and the single error message.
struct MultipartFailure {
  int status = 422;
  std::string message;
};

struct MultipartResult {
  graph::runtime::RequestParams params;       // valid when `failure` is empty
  std::optional<MultipartFailure> failure;
};

// The value an uploaded file takes inside the variables: an object with "filename",
// "size" and "contentType".
graph::runtime::JsonValue uploadValue(const std::string& fileName, std::int64_t size,
                                      const std::string& contentType);

// Replaces the value at `path` ("variables.a.0.b") inside `params.variables` by `upload`.
// The failures are the answers of the multipart request: a path without the "variables."
// prefix, a path that reaches a missing value, and a path that does not fit the values it
// crosses (a name on a list, an index on an object or out of range: "internal system error").
std::optional<MultipartFailure> addUpload(graph::runtime::RequestParams& params,
                                          const graph::runtime::JsonValue& upload,
                                          const std::string& key, const std::string& path);

// Reads and checks the whole multipart request; temporary files go into `temps`.
boost::asio::awaitable<MultipartResult> readMultipartRequest(web::Request& request,
                                                             TempFiles& temps,
                                                             const MultipartLimits& limits = {});

}  // namespace transport
