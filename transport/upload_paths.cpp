/*
 * Puts uploaded files into a request's variables by path. UploadPlacer holds the variables as a
 * tree of nodes: place walks down from the root, unfolding the containers it crosses into child
 * nodes, and swaps the node at the end of the path for the upload. take folds the tree back into
 * one value and leaves the placer with a fresh root, so it belongs after the last place.
 */
#include "transport/upload_paths.h"

#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/errors.h"

namespace transport {
namespace rt = graph::runtime;

// A value as it was (`value`), or unfolded into children that may be replaced. An unfolded
// node is an array or an object, never null.
struct UploadPlacer::Node {
  explicit Node(rt::JsonValue v) : value(std::move(v)) {}

  rt::JsonValue value;  // while not unfolded
  bool unfolded = false;
  bool isArray = false;
  std::vector<Node> elements;                        // an array's
  std::vector<rt::JsonKey> keys;                     // an object's, in order
  std::vector<Node> members;                         // ... with their values
  std::unordered_map<std::string, std::size_t> at;   // key -> position

  bool isNull() const { return !unfolded && value.isNull(); }
  bool arrayLike() const { return unfolded ? isArray : value.isArray(); }
  bool objectLike() const { return unfolded ? !isArray : value.isObject(); }

  // Callers check arrayLike or objectLike first, since whatever is not an array is taken as an
  // object here. Only one level is opened; the children start out folded.
  void unfold() {
    if (unfolded) return;
    unfolded = true;
    isArray = value.isArray();
    if (isArray) {
      elements.reserve(value.size());
      for (const rt::JsonValue& e : value.elements()) elements.emplace_back(e);
    } else {
      keys.reserve(value.size());
      members.reserve(value.size());
      at.reserve(value.size());
      for (const rt::JsonMember& m : value.members()) {
        // If a key occurs twice, emplace keeps the position of the first, while both entries
        // remain in keys and members.
        at.emplace(m.key.str(), keys.size());
        keys.push_back(m.key);
        members.emplace_back(m.value);
      }
    }
    value = rt::JsonValue();
  }

  // Moves the values out, so a node is spent afterwards. Parts that no path went through are
  // handed back whole, without being rebuilt.
  rt::JsonValue freeze() {
    if (!unfolded) return std::move(value);
    if (isArray) {
      std::vector<rt::JsonValue> out;
      out.reserve(elements.size());
      for (Node& e : elements) out.push_back(e.freeze());
      return rt::JsonValue::array(std::move(out));
    }
    std::vector<rt::JsonMember> out;
    out.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) out.push_back({keys[i], members[i].freeze()});
    return rt::JsonValue::object(std::move(out));
  }
};

namespace {

// A decimal integer with an optional sign, as a path segment naming a list index.
std::optional<std::int64_t> indexSegment(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // from_chars reads a minus but not a plus, so a plus is stepped over: "+1" gives 1. A number too
  // large for 64 bits gives none, and place then takes the segment as a member name.
  const char* begin = s.data() + (s.front() == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

constexpr std::string_view kPrefix = "variables.";

}  // namespace

UploadPlacer::UploadPlacer(const rt::JsonValue& variables) : root_(std::make_unique<Node>(variables)) {}
UploadPlacer::~UploadPlacer() = default;

std::optional<MultipartFailure> UploadPlacer::place(const rt::JsonValue& upload, std::string_view key,
                                                    std::string_view path) {
  if (!path.starts_with(kPrefix)) return MultipartFailure{422, fmt::format("invalid operations paths for key {}", key)};
  auto missing = [&] {
    return MultipartFailure{422, fmt::format("path is missing \"variables.\" prefix, key: {}, path: {}", key, path)};
  };
  auto mismatch = [] { return MultipartFailure{422, std::string(rt::kInternalSystemError)}; };

  std::string_view rest = path.substr(kPrefix.size());
  Node* node = root_.get();
  // "variables.list.0" leaves "list.0": the first round unfolds the root and finds "list", the
  // second unfolds that list and, being the last, replaces its element 0.
  for (;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    const bool last = dot == std::string_view::npos;
    if (node->isNull()) return missing();
    Node* child = nullptr;
    // A numeric segment is an index whatever it meets, so "0" on an object fails even if a member
    // has that name.
    if (auto index = indexSegment(segment)) {
      if (!node->arrayLike()) return mismatch();
      node->unfold();
      if (*index < 0 || static_cast<std::size_t>(*index) >= node->elements.size()) return mismatch();
      child = &node->elements[static_cast<std::size_t>(*index)];
    } else {
      if (!node->objectLike()) return mismatch();
      node->unfold();
      auto found = node->at.find(std::string(segment));
      if (found != node->at.end()) {
        child = &node->members[found->second];
      } else if (last) {
        // The position is read before keys grows. keys, members and at have to stay in step, as
        // freeze pairs the first two by index.
        node->at.emplace(std::string(segment), node->keys.size());
        node->keys.emplace_back(segment);
        child = &node->members.emplace_back(rt::JsonValue());
      } else {
        return missing();  // nothing there to go through
      }
    }
    if (last) {
      *child = Node(upload);
      return std::nullopt;
    }
    node = child;
    rest.remove_prefix(dot + 1);
  }
}

rt::JsonValue UploadPlacer::take() {
  rt::JsonValue out = root_->freeze();
  root_ = std::make_unique<Node>(rt::JsonValue());
  return out;
}

}  // namespace transport
