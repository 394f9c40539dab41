// The text of a GraphQL document together with the name it is reported under.
//
// Positions are byte offsets into the UTF-8 text. Lines and columns are 1-based; a line
// ends at "\n", "\r\n" or a lone "\r", and a column counts Unicode code points from the
// start of its line (so "é" is one column, and a character outside the Basic
// Multilingual Plane is one column as well).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace graph::runtime {

// A line and column, both 1-based.
struct SourceLocation {
  uint32_t line = 0;
  uint32_t column = 0;
  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

// The name given to documents that arrive without one (a request's query).
inline constexpr std::string_view kDefaultSourceName = "GraphQL request";

class Source {
 public:
  explicit Source(std::string body, std::string name = std::string(kDefaultSourceName))
      : body_(std::move(body)), name_(std::move(name)) {}

  const std::string& body() const { return body_; }
  const std::string& name() const { return name_; }

  // The line and column of the byte at `offset` (offsets past the end give the position
  // just after the last character). Takes time linear in `offset`.
  SourceLocation locationOf(std::size_t offset) const { return locate(body_, offset); }

  // The same computation over any text.
  static SourceLocation locate(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    uint32_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      char c = text[i];
      if (c == '\n') {
        ++line;
        lineStart = i + 1;
      } else if (c == '\r') {
        if (i + 1 < text.size() && text[i + 1] == '\n') {
          // "\r\n" is one terminator: the line starts after the "\n". An offset that points
          // at the "\n" itself still belongs to the line the "\r" ends.
          if (i + 1 == offset) break;
          ++i;
        }
        ++line;
        lineStart = i + 1;
      }
    }
    return {line, codePointsBetween(text, lineStart, offset) + 1};
  }

  // The number of code points in text[from, to): bytes that are not UTF-8 continuation bytes.
  static uint32_t codePointsBetween(std::string_view text, std::size_t from, std::size_t to) {
    uint32_t n = 0;
    for (std::size_t i = from; i < to; ++i) {
      n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    }
    return n;
  }

 private:
  std::string body_;
  std::string name_;
};

}  // namespace graph::runtime
