/*
 * Renders a JSON value as short text by walking it recursively and appending to one string.
 * inspectJson() starts the walk at depth 1 and inspectTo() hands depth + 1 to the children.
 * Nesting and array length are capped, while objects show all their members and strings their full
 * text.
 */
#include "graph/runtime/inspect.h"

#include <algorithm>

#include <fmt/format.h>

namespace graph::runtime {
namespace {

constexpr std::size_t kInspectMaxArrayLength = 10;
constexpr std::size_t kInspectMaxDepth = 2;
constexpr char kHexLower[] = "0123456789abcdef";

// A string as JSON text: the escapes of a JSON serializer, non-ASCII bytes unchanged.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative, pass for a control character
    // below and index the hex table out of range.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHexLower[c >> 4];
          out += kHexLower[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// `depth` counts the arrays and objects being shown, this one included.
void inspectTo(std::string& out, const JsonValue& value, std::size_t depth) {
  switch (value.kind()) {
    case JsonKind::Null: out += "null"; return;
    case JsonKind::Bool: out += value.asBool() ? "true" : "false"; return;
    case JsonKind::Number: out += value.numberText(); return;
    case JsonKind::String: appendJsonString(out, value.asString()); return;
    case JsonKind::Array: {
      auto elements = value.elements();
      // Tested before the depth, so an empty array shows as [] however deep it lies.
      if (elements.empty()) {
        out += "[]";
        return;
      }
      // For [[[1]]] the innermost array has depth 3, so the text is [[[Array]]].
      if (depth > kInspectMaxDepth) {
        out += "[Array]";
        return;
      }
      out += '[';
      std::size_t shown = std::min(elements.size(), kInspectMaxArrayLength);
      for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        inspectTo(out, elements[i], depth + 1);
      }
      // With 12 elements 10 are shown and 2 remain; with 11 the singular form is used.
      std::size_t remaining = elements.size() - shown;
      if (remaining == 1) {
        out += ", ... 1 more item";
      } else if (remaining > 1) {
        out += fmt::format(", ... {} more items", remaining);
      }
      out += ']';
      return;
    }
    case JsonKind::Object: {
      auto members = value.members();
      if (members.empty()) {
        out += "{}";
        return;
      }
      if (depth > kInspectMaxDepth) {
        out += "[Object]";
        return;
      }
      out += "{ ";
      bool first = true;
      for (const JsonMember& m : members) {
        if (!first) out += ", ";
        first = false;
        // Keys go out bare, without the quotes and escapes that string values get.
        out += m.key;
        out += ": ";
        inspectTo(out, m.value, depth + 1);
      }
      out += " }";
      return;
    }
  }
}

}  // namespace

std::string inspectJson(const JsonValue& value) {
  std::string out;
  inspectTo(out, value, 1);
  return out;
}

}  // namespace graph::runtime
