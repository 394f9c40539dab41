#include "graph/runtime/json_value.h"

#include <algorithm>
#include <unordered_map>

namespace graph::runtime {

// Objects with more members than this get a sorted index for find(); smaller ones are
// searched in order.
constexpr std::size_t kIndexedObjectSize = 8;

struct JsonValue::Composite {
  std::vector<JsonValue> elements;
  std::vector<JsonMember> members;
  std::vector<std::uint32_t> sorted;  // member indexes ordered by key (large objects only)
};

namespace {

const std::string& emptyText() {
  static const std::string kEmpty;
  return kEmpty;
}

const JsonValue& nullValue() {
  static const JsonValue kNull;
  return kNull;
}

// Merges repeated keys: one member per key, at its first position, with its last value.
std::vector<JsonMember> mergeRepeatedKeys(std::vector<JsonMember> members) {
  const std::size_t n = members.size();
  if (n < 2) return members;
  std::vector<JsonMember> out;
  out.reserve(n);  // no reallocation below: the views into out's keys stay valid
  if (n <= 16) {
    for (auto& m : members) {
      auto same = std::find_if(out.begin(), out.end(), [&](const JsonMember& o) { return o.key == m.key; });
      if (same == out.end()) {
        out.push_back(std::move(m));
      } else {
        same->value = std::move(m.value);
      }
    }
    return out;
  }
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(n);
  for (auto& m : members) {
    auto it = seen.find(m.key);
    if (it == seen.end()) {
      out.push_back(std::move(m));
      seen.emplace(out.back().key, out.size() - 1);
    } else {
      out[it->second].value = std::move(m.value);
    }
  }
  return out;
}

}  // namespace

std::string_view kindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return "bool";
    case JsonKind::Number: return "number";
    case JsonKind::String: return "string";
    case JsonKind::Array: return "array";
    case JsonKind::Object: return "object";
  }
  return "unknown";
}

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.kind_ = JsonKind::Bool;
  v.bool_ = value;
  return v;
}

JsonValue JsonValue::number(std::string literal) {
  JsonValue v;
  v.kind_ = JsonKind::Number;
  v.text_ = std::move(literal);
  return v;
}

JsonValue JsonValue::string(std::string text) {
  JsonValue v;
  v.kind_ = JsonKind::String;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> elements) {
  JsonValue v;
  v.kind_ = JsonKind::Array;
  if (!elements.empty()) {
    auto c = std::make_shared<Composite>();
    c->elements = std::move(elements);
    v.composite_ = std::move(c);
  }
  return v;
}

JsonValue JsonValue::object(std::vector<JsonMember> members) {
  JsonValue v;
  v.kind_ = JsonKind::Object;
  if (!members.empty()) {
    auto c = std::make_shared<Composite>();
    c->members = mergeRepeatedKeys(std::move(members));
    if (c->members.size() > kIndexedObjectSize) {
      c->sorted.resize(c->members.size());
      for (std::uint32_t i = 0; i < c->sorted.size(); ++i) c->sorted[i] = i;
      const auto& ms = c->members;
      std::sort(c->sorted.begin(), c->sorted.end(),
                [&](std::uint32_t a, std::uint32_t b) { return ms[a].key < ms[b].key; });
    }
    v.composite_ = std::move(c);
  }
  return v;
}

const std::string& JsonValue::asString() const {
  return kind_ == JsonKind::String ? text_ : emptyText();
}

const std::string& JsonValue::numberText() const {
  return kind_ == JsonKind::Number ? text_ : emptyText();
}

std::span<const JsonValue> JsonValue::elements() const {
  if (kind_ != JsonKind::Array || !composite_) return {};
  return composite_->elements;
}

std::span<const JsonMember> JsonValue::members() const {
  if (kind_ != JsonKind::Object || !composite_) return {};
  return composite_->members;
}

std::size_t JsonValue::size() const {
  if (!composite_) return 0;
  return kind_ == JsonKind::Array ? composite_->elements.size() : composite_->members.size();
}

const JsonValue& JsonValue::at(std::size_t index) const {
  auto els = elements();
  return index < els.size() ? els[index] : nullValue();
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != JsonKind::Object || !composite_) return nullptr;
  const auto& ms = composite_->members;
  if (composite_->sorted.empty()) {
    for (const auto& m : ms) {
      if (m.key == key) return &m.value;
    }
    return nullptr;
  }
  const auto& idx = composite_->sorted;
  auto it = std::lower_bound(idx.begin(), idx.end(), key,
                             [&](std::uint32_t i, std::string_view k) { return ms[i].key < k; });
  if (it != idx.end() && ms[*it].key == key) return &ms[*it].value;
  return nullptr;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonKind::Null: return true;
    case JsonKind::Bool: return a.bool_ == b.bool_;
    case JsonKind::Number:
    case JsonKind::String: return a.text_ == b.text_;
    case JsonKind::Array: {
      auto x = a.elements(), y = b.elements();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case JsonKind::Object: {
      auto x = a.members(), y = b.members();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
  }
  return false;
}

}  // namespace graph::runtime
