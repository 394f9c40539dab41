/*
 * Takes a multipart/form-data body apart without copying the contents of its parts.
 * formDataBoundary() finds the boundary in the media type, MultipartReader turns it into the
 * delimiter, and repeated nextPart() calls move from one delimiter to the next and hand out the
 * headers with a view of the body. Between calls the reader's position rests on a delimiter; the
 * closing one or a failure ends the walk for good.
 */
#include "transport/multipart_form.h"

#include "pkg/text/ascii.h"
#include "pkg/web/header_grammar.h"

namespace transport {

std::optional<std::string> headerParameter(std::string_view value, std::string_view name) {
  // The comparison is exact against the lowered name, so it finds parameters that
  // parseParameters() lists in lower case; the first match wins.
  const std::string wanted = text::asciiLowered(name);
  for (web::HeaderParameter& parameter : web::parseParameters(value).parameters) {
    if (parameter.name == wanted) return std::move(parameter.value);
  }
  return std::nullopt;
}

std::optional<std::string> formDataBoundary(std::string_view contentType) {
  auto semicolon = contentType.find(';');
  if (text::asciiLowered(text::trimBlanks(contentType.substr(0, semicolon))) != "multipart/form-data") return std::nullopt;
  auto boundary = headerParameter(contentType, "boundary");
  // RFC 2046: 1 to 70 characters, not ending in a blank.
  if (!boundary || boundary->empty() || boundary->size() > 70 || boundary->back() == ' ') {
    return std::nullopt;
  }
  return boundary;
}

std::string FormPart::formName() const {
  std::string_view disposition = headers.get("Content-Disposition");
  auto semicolon = disposition.find(';');
  if (text::asciiLowered(text::trimBlanks(disposition.substr(0, semicolon))) != "form-data") return {};
  return headerParameter(disposition, "name").value_or("");
}

std::string FormPart::fileName() const {
  auto name = headerParameter(headers.get("Content-Disposition"), "filename").value_or("");
  // Only the last element of a path is a file name.
  auto slash = name.find_last_of("/\\");
  // For "dir/a.txt" the slash is at 3 and the name starts at 4; a path that ends in a slash gives
  // an empty name.
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

MultipartReader::MultipartReader(std::string_view text, std::string boundary,
                                 errors::Error truncated)
    : text_(text), delimiter_("--" + boundary), truncated_(std::move(truncated)) {}

errors::Error MultipartReader::fail(std::string_view why) {
  // Later nextPart() calls now return an empty result without an error, just as after the closing
  // delimiter, so a caller has to stop at the first error.
  finished_ = true;
  if (truncated_) return truncated_;
  return errors::New(std::string("multipart: ") + std::string(why));
}

errors::Result<std::optional<FormPart>> MultipartReader::nextPart() {
  using R = errors::Result<std::optional<FormPart>>;
  if (finished_) return R{std::nullopt, {}};
  if (!started_) {
    // Skip the preamble up to the first delimiter at the start of a line.
    std::size_t at = 0;
    for (;;) {
      at = text_.find(delimiter_, at);
      if (at == std::string_view::npos) return R{std::nullopt, fail("no boundary found")};
      if (at == 0 || text_[at - 1] == '\n') break;
      at += 1;
    }
    pos_ = at;
    started_ = true;
  }
  // pos_ is at a delimiter: "--boundary" then "--" (the end) or a line break.
  std::size_t after = pos_ + delimiter_.size();
  // With boundary abc the end is "--abc--"; what follows it is not looked at.
  if (text_.substr(after, 2) == "--") {
    finished_ = true;
    return R{std::nullopt, {}};
  }
  while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
  // substr() allows a start equal to the size and yields nothing there, so a body that ends right
  // after the delimiter reaches the failure below.
  if (text_.substr(after, 2) == "\r\n") {
    after += 2;
  } else if (text_.substr(after, 1) == "\n") {
    after += 1;
  } else {
    return R{std::nullopt, fail(after >= text_.size() ? "unexpected end of body" : "bad boundary line")};
  }

  FormPart part;
  // Header lines up to an empty line.
  for (;;) {
    auto eol = text_.find('\n', after);
    if (eol == std::string_view::npos) return R{std::nullopt, fail("unexpected end of part headers")};
    std::string_view line = text_.substr(after, eol - after);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    after = eol + 1;
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return R{std::nullopt, fail("malformed part header")};
    part.headers.add(text::trimBlanks(line.substr(0, colon)), text::trimBlanks(line.substr(colon + 1)));
    if (part.headers.fields().size() > 1000) return R{std::nullopt, fail("too many part headers")};
  }

  // The body runs up to the next line break followed by the delimiter.
  std::string crlfDelimiter = "\r\n" + delimiter_;
  // For "hi\r\n--abc" read from position 0, the break is found at 2, the body is "hi" and the next
  // delimiter is at 4. The line break belongs to the delimiter, not to the file.
  std::size_t end = text_.find(crlfDelimiter, after);
  std::size_t next;
  if (end != std::string_view::npos) {
    next = end + 2;
  } else {
    // Tried only when no CRLF delimiter follows anywhere in the rest of the text.
    std::string lfDelimiter = "\n" + delimiter_;
    end = text_.find(lfDelimiter, after);
    if (end == std::string_view::npos) return R{std::nullopt, fail("unexpected end of part")};
    next = end + 1;
  }
  part.body = text_.substr(after, end - after);
  pos_ = next;
  return R{std::move(part), {}};
}

}  // namespace transport
