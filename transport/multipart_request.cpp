#include "transport/multipart_request.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "graph/runtime/errors.h"
#include "transport/multipart_form.h"

namespace transport {
namespace rt = graph::runtime;
namespace {

std::optional<MultipartFailure> failure(std::string message, int status = 422) {
  return MultipartFailure{status, std::move(message)};
}

// A decimal integer with an optional sign, as a path segment naming a list index.
std::optional<std::int64_t> indexSegment(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* begin = s.data() + (s.front() == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> splitDots(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

enum class PathProblem { kNone, kMissing, kMismatch };

// Rebuilds `value` with `upload` placed at segments[i...].
rt::JsonValue placeAt(const rt::JsonValue& value, const std::vector<std::string_view>& segments,
                      std::size_t i, const rt::JsonValue& upload, PathProblem& problem) {
  if (value.isNull()) {
    problem = PathProblem::kMissing;
    return value;
  }
  bool last = i + 1 == segments.size();
  std::string_view segment = segments[i];
  if (auto index = indexSegment(segment)) {
    if (!value.isArray() || *index < 0 || static_cast<std::size_t>(*index) >= value.size()) {
      problem = PathProblem::kMismatch;
      return value;
    }
    std::vector<rt::JsonValue> elements(value.elements().begin(), value.elements().end());
    auto& slot = elements[static_cast<std::size_t>(*index)];
    slot = last ? upload : placeAt(slot, segments, i + 1, upload, problem);
    return problem == PathProblem::kNone ? rt::JsonValue::array(std::move(elements)) : value;
  }
  if (!value.isObject()) {
    problem = PathProblem::kMismatch;
    return value;
  }
  std::vector<rt::JsonMember> members(value.members().begin(), value.members().end());
  auto it = std::find_if(members.begin(), members.end(),
                         [&](const rt::JsonMember& m) { return m.key == segment; });
  if (last) {
    if (it != members.end()) {
      it->value = upload;
    } else {
      members.push_back({std::string(segment), upload});
    }
  } else {
    rt::JsonValue child = it != members.end() ? it->value : rt::JsonValue();
    child = placeAt(child, segments, i + 1, upload, problem);
    if (problem != PathProblem::kNone) return value;
    it->value = std::move(child);
  }
  return rt::JsonValue::object(std::move(members));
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
  temps.add(path);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failure(fmt::format("failed to copy to temp file for key {}", key));
    }
    done += static_cast<std::size_t>(n);
  }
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

std::optional<MultipartFailure> addUpload(rt::RequestParams& params, const rt::JsonValue& upload,
                                          const std::string& key, const std::string& path) {
  if (!std::string_view(path).starts_with("variables.")) {
    return failure(fmt::format("invalid operations paths for key {}", key));
  }
  auto segments = splitDots(std::string_view(path).substr(std::string_view("variables.").size()));
  PathProblem problem = PathProblem::kNone;
  rt::JsonValue replaced = placeAt(params.variables, segments, 0, upload, problem);
  switch (problem) {
    case PathProblem::kMissing:
      return failure(fmt::format("path is missing \"variables.\" prefix, key: {}, path: {}", key, path));
    case PathProblem::kMismatch:
      return failure(std::string(rt::kInternalSystemError));
    case PathProblem::kNone:
      break;
  }
  params.variables = std::move(replaced);
  return std::nullopt;
}

boost::asio::awaitable<MultipartResult> readMultipartRequest(web::Request& request,
                                                             TempFiles& temps,
                                                             const MultipartLimits& limits) {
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
  auto [body, readError] = co_await request.readBody(static_cast<std::size_t>(limits.maxUploadSize));
  MultipartReader reader(body, *boundary, readError);

  auto first = reader.nextPart();
  if (first.err || !first.value || first.value->formName() != "operations") {
    result.failure = failure("first part must be operations");
    co_return result;
  }
  auto operations = rt::parseJson(first.value->body);
  errors::Result<rt::RequestParams> params;
  if (!operations.err) params = rt::requestParamsFromJson(operations.value);
  if (operations.err || params.err) {
    result.failure = failure("operations form field could not be decoded");
    co_return result;
  }
  result.params = std::move(params.value);

  auto second = reader.nextPart();
  if (second.err || !second.value || second.value->formName() != "map") {
    result.failure = failure("second part must be map");
    co_return result;
  }
  // An object of field name to a list of paths; null stands for an empty list.
  std::vector<std::pair<std::string, std::vector<std::string>>> uploads;
  {
    auto map = rt::parseJson(second.value->body);
    bool ok = !map.err && map.value.isObject();
    if (ok) {
      for (const auto& member : map.value.members()) {
        std::vector<std::string> paths;
        if (member.value.isArray()) {
          for (const auto& p : member.value.elements()) {
            if (!p.isString()) ok = false;
            paths.push_back(p.asString());
          }
        } else if (!member.value.isNull()) {
          ok = false;
        }
        uploads.emplace_back(member.key, std::move(paths));
      }
    }
    if (!ok) {
      result.failure = failure("map form field could not be decoded");
      co_return result;
    }
  }

  for (;;) {
    auto next = reader.nextPart();
    if (next.err) {
      result.failure = failure("failed to parse part");
      co_return result;
    }
    if (!next.value) break;
    const FormPart& part = *next.value;
    std::string key = part.formName();
    auto entry = std::find_if(uploads.begin(), uploads.end(),
                              [&](const auto& u) { return u.first == key; });
    if (entry == uploads.end() || entry->second.empty()) {
      result.failure = failure(fmt::format("invalid empty operations paths list for key {}", key));
      co_return result;
    }
    std::vector<std::string> paths = std::move(entry->second);
    uploads.erase(entry);
    rt::JsonValue upload = uploadValue(part.fileName(), static_cast<std::int64_t>(part.body.size()),
                                       std::string(part.headers.get("Content-Type")));
    if (request.contentLength >= limits.maxMemory) {
      // Large bodies keep their files on disk for the request's lifetime.
      std::string path;
      if (auto f = storeTemporarily(part.body, key, limits, temps, path)) {
        result.failure = f;
        co_return result;
      }
      for (std::size_t i = 0; i < paths.size(); ++i) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          result.failure = failure(fmt::format("failed to open temp file for key {}", key));
          co_return result;
        }
        ::close(fd);
      }
    }
    for (const auto& path : paths) {
      if (auto f = addUpload(result.params, upload, key, path)) {
        result.failure = f;
        co_return result;
      }
    }
  }
  if (!uploads.empty()) {
    result.failure = failure(fmt::format("failed to get key {} from form", uploads.front().first));
  }
  co_return result;
}

}  // namespace transport
