// An ordered list of HTTP header fields with case-insensitive lookup by name.
#pragma once

#include "pkg/web/header_grammar.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct HeaderField {
  std::string name;
  std::string value;
};

class Headers {
 public:
  // The first value under `name`, or "" when there is none.
  std::string_view get(std::string_view name) const;
  // Every value under `name`, in order.
  std::vector<std::string_view> values(std::string_view name) const;
  bool has(std::string_view name) const;

  // Adds a field after the existing ones.
  void add(std::string_view name, std::string_view value);
  // Replaces every field under `name` by one field.
  void set(std::string_view name, std::string_view value);
  void erase(std::string_view name);

  const std::vector<HeaderField>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }
  void reserve(std::size_t n) { fields_.reserve(n); }

 private:
  std::vector<HeaderField> fields_;
};

// The canonical form of a header name: the first letter and every letter after a "-"
// upper-case, the others lower-case ("content-type" -> "Content-Type"). A name holding
// a blank or a character that cannot appear in a field name is returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace web
