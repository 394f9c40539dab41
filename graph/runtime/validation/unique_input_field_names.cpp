// An input object value names each field at most once. Each repetition is reported with
// the first field of its name.
#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class UniqueInputFieldNames final : public Rule {
 public:
  explicit UniqueInputFieldNames(ValidationContext& ctx) : objects_(&ctx.memory()), known_(&ctx.memory()) {}

  void enterValue(ValidationContext&, const ast::Value& node) override {
    if (const auto* object = node.as<ast::ObjectValue>()) objects_.push_back(object);
  }
  void leaveValue(ValidationContext&, const ast::Value& node) override {
    if (node.kind == ast::ValueKind::Object) objects_.pop_back();
  }

  void enterObjectField(ValidationContext& ctx, const ast::ObjectField& node) override {
    if (objects_.empty()) return;
    auto [it, inserted] = known_.try_emplace(Key{objects_.back(), node.name.value}, node.name.loc);
    if (!inserted) {
      ctx.report(fmt::format("There can be only one input field named \"{}\".", node.name.value),
                 {it->second, node.name.loc});
    }
  }

 private:
  using Key = std::pair<const ast::ObjectValue*, std::string_view>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<const void*>{}(k.first) * 31 + std::hash<std::string_view>{}(k.second);
    }
  };

  // The object values being visited, innermost last.
  std::pmr::vector<const ast::ObjectValue*> objects_;
  // The first field of each name, per object value.
  std::pmr::unordered_map<Key, ast::Location, KeyHash> known_;
};

}  // namespace

RuleEntry uniqueInputFieldNamesRule() { return makeRuleEntry<UniqueInputFieldNames>("UniqueInputFieldNames"); }

}  // namespace graph::runtime::validation
