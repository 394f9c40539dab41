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
#include "pkg/concurrency/worker_pool.h"
#include "pkg/web/request.h"
#include "transport/upload_paths.h"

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

struct MultipartResult {
  graph::runtime::RequestParams params;       // valid when `failure` is empty
  std::optional<MultipartFailure> failure;
  bool large = false;                         // the body was decoded on the worker pool
};

// Where the parts of a large body are decoded and its files put in place: on `pool`, when
// one is given, for bodies of at least `largeBodyBytes`.
struct MultipartOffload {
  concurrency::WorkerPool* pool = nullptr;
  std::size_t largeBodyBytes = 1 << 20;
};

// The value an uploaded file takes inside the variables: an object with "filename",
// "size" and "contentType".
graph::runtime::JsonValue uploadValue(const std::string& fileName, std::int64_t size,
                                      const std::string& contentType);

// Reads and checks the whole multipart request; temporary files go into `temps`.
boost::asio::awaitable<MultipartResult> readMultipartRequest(web::Request& request,
                                                             TempFiles& temps,
                                                             const MultipartLimits& limits = {},
                                                             MultipartOffload offload = {});

}  // namespace transport
