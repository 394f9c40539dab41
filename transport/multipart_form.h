// Reading a multipart/form-data body (RFC 7578) part by part from memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"
#include "pkg/web/headers.h"

namespace transport {

// The boundary parameter of a "multipart/form-data" media type, or nullopt when the type
// is another one or names no usable boundary.
std::optional<std::string> formDataBoundary(std::string_view contentType);

// The value of parameter `name` in a header value such as
// `form-data; name="map"; filename="a.txt"`; nullopt when absent.
std::optional<std::string> headerParameter(std::string_view value, std::string_view name);

struct FormPart {
  web::Headers headers;
  std::string_view body;  // a view into the reader's text

  // The "name" of a "form-data" disposition, or "".
  std::string formName() const;
  // The "filename" of the disposition, or "".
  std::string fileName() const;
};

// Walks the parts of a body. The text must outlive the reader and its parts. When the
// body was cut short by a read error, `truncated` says so: running into its end is then
// that error instead of a malformed body.
class MultipartReader {
 public:
  MultipartReader(std::string_view text, std::string boundary, errors::Error truncated = {});

  // The next part; an empty result with no error means the closing delimiter was reached.
  errors::Result<std::optional<FormPart>> nextPart();

 private:
  errors::Error fail(std::string_view why);

  std::string_view text_;
  std::string delimiter_;  // "--" + boundary
  errors::Error truncated_;
  std::size_t pos_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace transport
