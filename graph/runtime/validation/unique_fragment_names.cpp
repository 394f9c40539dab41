// Each fragment name is defined once.
#include <memory_resource>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class UniqueFragmentNames final : public Rule {
 public:
  explicit UniqueFragmentNames(ValidationContext& ctx) : known_(&ctx.memory()) {}

  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition&) override {
    ctx.skipChildren();
  }

  void enterFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& node) override {
    auto [it, inserted] = known_.try_emplace(node.name.value, node.name.loc);
    if (!inserted) {
      ctx.report(fmt::format("There can be only one fragment named \"{}\".", node.name.value),
                 {it->second, node.name.loc});
    }
    ctx.skipChildren();
  }

 private:
  std::pmr::unordered_map<std::string_view, ast::Location> known_;  // the first of each name
};

}  // namespace

RuleEntry uniqueFragmentNamesRule() { return makeRuleEntry<UniqueFragmentNames>("UniqueFragmentNames"); }

}  // namespace graph::runtime::validation
