/*
 * Turns a GraphQL multipart POST into request parameters whose variables describe the uploaded
 * files. readMultipartRequest() checks the declared length and the boundary, reads the body into
 * memory and passes it to decodeMultipart(), on the worker pool if it is large. That function
 * needs the parts in order: operations, then map, then files, each matched to its map entry by
 * form name. What lands in the variables is the file's name, size and content type. Failures
 * travel in the result, and temporary files belong to the caller's TempFiles, which deletes them
 * when destroyed.
 */
#include "transport/multipart_request.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "graph/runtime/errors.h"
#include "transport/multipart_form.h"

namespace transport {
namespace rt = graph::runtime;
namespace {

std::optional<MultipartFailure> failure(std::string message, int status = 422) {
  return MultipartFailure{status, std::move(message)};
}

std::string tempFolder(const MultipartLimits& limits) {
  if (!limits.tempDir.empty()) return limits.tempDir;
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// Writes one file to a fresh temporary file; the message names what failed.
std::optional<MultipartFailure> storeTemporarily(std::string_view content, const std::string& key,
                                                 const MultipartLimits& limits, TempFiles& temps,
                                                 std::string& path) {
  std::string pattern = tempFolder(limits) + "/graphql-upload-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return failure(fmt::format("failed to create temp file for key {}", key));
  path = pattern;
  // Registered before the first write, so that a file whose write or close fails is removed too.
  temps.add(path);
  std::size_t done = 0;
  while (done < content.size()) {
    // write() may take fewer bytes than asked; the loop goes on from `done`. A call interrupted
    // before it wrote anything is repeated, and a result of 0 counts as a failure, which keeps the
    // loop from spinning.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failure(fmt::format("failed to copy to temp file for key {}", key));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides as well.
  if (::close(fd) != 0) return failure(fmt::format("failed to close temp file for key {}", key));
  return std::nullopt;
}

}  // namespace

TempFiles::~TempFiles() {
  for (const auto& p : paths_) ::unlink(p.c_str());
}

rt::JsonValue uploadValue(const std::string& fileName, std::int64_t size,
                          const std::string& contentType) {
  return rt::JsonValue::object({{"filename", rt::JsonValue::string(fileName)},
                                {"size", rt::JsonValue::number(std::to_string(size))},
                                {"contentType", rt::JsonValue::string(contentType)}});
}

namespace {

// The parts of a whole body, checked and applied, on the calling thread.
MultipartResult decodeMultipart(std::string_view body, std::string boundary, errors::Error readError,
                                std::int64_t declaredLength, TempFiles& temps, const MultipartLimits& limits) {
  MultipartResult result;
  // A read error doesn't end the decoding here: the reader returns it once it cannot go on, so a
  // body whose closing delimiter arrived before the cut still decodes.
  MultipartReader reader(body, std::move(boundary), readError);

  auto first = reader.nextPart();
  if (first.err || !first.value || first.value->formName() != "operations") {
    result.failure = failure("first part must be operations");
    return result;
  }
  auto operations = rt::parseJson(first.value->body);
  errors::Result<rt::RequestParams> params;
  if (!operations.err) params = rt::requestParamsFromJson(operations.value);
  if (operations.err || params.err) {
    result.failure = failure("operations form field could not be decoded");
    return result;
  }
  result.params = std::move(params.value);

  auto second = reader.nextPart();
  if (second.err || !second.value || second.value->formName() != "map") {
    result.failure = failure("second part must be map");
    return result;
  }
  // An object of field name to a list of paths; null stands for an empty list. Keys are
  // unique (the JSON reader merges repeated ones); a key is taken when its file arrives.
  std::vector<std::pair<std::string, std::vector<std::string>>> uploads;
  std::unordered_map<std::string_view, std::size_t> uploadIndex;
  std::vector<bool> taken;
  {
    // A map of {"0": ["variables.file"]} becomes one entry with key 0 and that single path. The
    // entries own their strings, because the parsed JSON goes away with this block.
    auto map = rt::parseJson(second.value->body);
    bool ok = !map.err && map.value.isObject();
    if (ok) {
      for (const auto& member : map.value.members()) {
        std::vector<std::string> paths;
        if (member.value.isArray()) {
          for (const auto& p : member.value.elements()) {
            if (!p.isString()) ok = false;
            paths.emplace_back(p.asString());
          }
        } else if (!member.value.isNull()) {
          ok = false;
        }
        uploads.emplace_back(member.key.str(), std::move(paths));
      }
    }
    if (!ok) {
      result.failure = failure("map form field could not be decoded");
      return result;
    }
  }
  uploadIndex.reserve(uploads.size());
  // The index's keys are views of the strings in `uploads`, so it is built after the last entry is
  // in: a vector that grows moves its strings and would leave the views dangling.
  for (std::size_t i = 0; i < uploads.size(); ++i) uploadIndex.emplace(uploads[i].first, i);
  taken.assign(uploads.size(), false);
  std::size_t left = uploads.size();
  UploadPlacer variables(result.params.variables);

  for (;;) {
    auto next = reader.nextPart();
    if (next.err) {
      result.failure = failure("failed to parse part");
      return result;
    }
    if (!next.value) break;
    const FormPart& part = *next.value;
    std::string key = part.formName();
    auto entry = uploadIndex.find(key);
    // An unknown key, a second file for the same key and a key without paths all end here. `taken`
    // is tested before the path list, which has been moved away for a key already used.
    if (entry == uploadIndex.end() || taken[entry->second] || uploads[entry->second].second.empty()) {
      result.failure = failure(fmt::format("invalid empty operations paths list for key {}", key));
      return result;
    }
    taken[entry->second] = true;
    --left;
    std::vector<std::string> paths = std::move(uploads[entry->second].second);
    rt::JsonValue upload = uploadValue(part.fileName(), static_cast<std::int64_t>(part.body.size()),
                                       std::string(part.headers.get("Content-Type")));
    // With the default limits, both 32 << 20 = 33554432, a body gets here by declaring exactly
    // that length, since a larger one has been turned away before reading.
    if (declaredLength >= limits.maxMemory) {
      // Large bodies keep their files on disk for the request's lifetime.
      std::string path;
      if (auto f = storeTemporarily(part.body, key, limits, temps, path)) {
        result.failure = f;
        return result;
      }
      for (std::size_t i = 0; i < paths.size(); ++i) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          result.failure = failure(fmt::format("failed to open temp file for key {}", key));
          return result;
        }
        ::close(fd);
      }
    }
    for (const auto& path : paths) {
      if (auto f = variables.place(upload, key, path)) {
        result.failure = f;
        return result;
      }
    }
  }
  // An entry with no paths can't be taken by a file, so {"0": []} ends here when no file is sent
  // for it. The first untaken entry in map order gives the key in the message.
  if (left > 0) {
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      if (!taken[i]) {
        result.failure = failure(fmt::format("failed to get key {} from form", uploads[i].first));
        return result;
      }
    }
  }
  // Reached once the files are in place; an early return leaves `failure` set, and then the
  // parameters don't count.
  result.params.variables = variables.take();
  return result;
}

}  // namespace

boost::asio::awaitable<MultipartResult> readMultipartRequest(web::Request& request, TempFiles& temps,
                                                             const MultipartLimits& limits, MultipartOffload offload) {
  MultipartResult result;
  if (request.contentLength > limits.maxUploadSize) {
    result.failure = failure("failed to parse multipart form, request body too large", 0);
    co_return result;
  }
  auto boundary = formDataBoundary(request.headers.get("Content-Type"));
  if (!boundary) {
    result.failure = failure("failed to parse multipart form");
    co_return result;
  }
  // Past the upload limit the body is cut off; reading on there is a read error.
  errors::Result<std::string> read = co_await request.readBody(static_cast<std::size_t>(limits.maxUploadSize));
  const std::string& body = read.value;
  const errors::Error& readError = read.err;
  const std::int64_t declared = request.contentLength;
  if (offload.pool != nullptr && body.size() >= offload.largeBodyBytes) {
    result = co_await concurrency::offload(*offload.pool, [&] {
      // The references stay valid because this coroutine's frame, which holds the body and the
      // boundary, is suspended until the pool is done.
      return decodeMultipart(body, std::move(*boundary), readError, declared, temps, limits);
    });
    result.large = true;
    co_return result;
  }
  co_return decodeMultipart(body, std::move(*boundary), readError, declared, temps, limits);
}

}  // namespace transport
