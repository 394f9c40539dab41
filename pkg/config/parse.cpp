/*
 * Reads YAML text into a flat map of typed values. yaml-cpp builds the node tree, parseDocument
 * walks the top-level pairs, and valueOf types each value by its node kind and tag. Exceptions
 * from loading are caught and returned as errors.
 */
#include "pkg/config/parse.h"

#include <string>
#include <unordered_set>

#include <yaml-cpp/yaml.h>

#include "pkg/config/convert.h"

namespace config {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

Value valueOf(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return Value();
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map:
      return Value::composite();
    case YAML::NodeType::Scalar:
      break;
  }
  const std::string& tag = node.Tag();
  const std::string& scalar = node.Scalar();
  // yaml-cpp gives unquoted scalars the tag "?", so a bare 60 becomes an integer while a quoted
  // "60" stays text.
  if (tag == "?") return resolvePlainScalar(scalar);
  if (tag.size() > kCoreTagPrefix.size() && tag.compare(0, kCoreTagPrefix.size(), kCoreTagPrefix) == 0) {
    std::string_view type = std::string_view(tag).substr(kCoreTagPrefix.size());
    if (type == "int" || type == "float" || type == "bool" || type == "null") {
      return resolvePlainScalar(scalar);
    }
  }
  return Value::text(scalar);  // "!" (quoted, block), "!!str", or a tag of our own
}

}  // namespace

errors::Result<Map> parseDocument(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return {{}, errors::New(e.what())};
  } catch (const std::exception& e) {
    return {{}, errors::New(e.what())};
  }
  if (root.IsNull()) return {};
  if (!root.IsMap()) return {{}, errors::New("config: the top level of the file is not a mapping")};

  Map map;
  // Holds keys as written, whereas the map holds them lower-cased. "Port" twice is therefore an
  // error, but "Port" followed by "port" passes and try_emplace keeps the first value.
  std::unordered_set<std::string> seen;
  for (const auto& entry : root) {
    const YAML::Node& key = entry.first;
    if (!key.IsScalar()) continue;
    if (!seen.insert(key.Scalar()).second) {
      return {{}, errors::New("config: key " + key.Scalar() + " is defined more than once")};
    }
    map.try_emplace(lowerCase(key.Scalar()), valueOf(entry.second));
  }
  return {std::move(map), {}};
}

}  // namespace config
