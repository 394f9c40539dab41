/*
 * Keeps header fields in a plain vector in the order they were added, with repeated names allowed.
 * Lookups scan it from the front, ignoring ASCII case.
 */
#include "pkg/web/headers.h"

#include <algorithm>

#include "pkg/text/ascii.h"

namespace web {

std::string_view Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (text::equalsIgnoreCase(f.name, name)) return f.value;
  }
  // A field with an empty value looks the same to the caller; has() tells the two apart.
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (text::equalsIgnoreCase(f.name, name)) out.push_back(f.value);
  }
  return out;
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const HeaderField& f) { return text::equalsIgnoreCase(f.name, name); });
}

void Headers::add(std::string_view name, std::string_view value) {
  HeaderField& f = fields_.emplace_back();
  f.name.assign(name);
  f.value.assign(value);
}

void Headers::set(std::string_view name, std::string_view value) {
  // Erasing first moves the field to the end. Neither argument may view text held in this list, as
  // it is destroyed or moved before add() reads it.
  erase(name);
  add(name, value);
}

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const HeaderField& f) { return text::equalsIgnoreCase(f.name, name); });
}

std::string canonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    c = start ? text::asciiUpper(c) : text::asciiLower(c);
    start = (c == '-');
  }
  return out;
}

}  // namespace web
