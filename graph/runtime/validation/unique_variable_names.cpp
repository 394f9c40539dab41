// Each variable of an operation is defined once.
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class UniqueVariableNames final : public Rule {
 public:
  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    ctx.skipChildren();
    const auto& definitions = op.variableDefinitions;
    if (definitions.size() < 2) return;
    // Names in order of first definition, each with the locations of all its definitions.
    std::pmr::vector<std::string_view> names(&ctx.memory());
    std::pmr::unordered_map<std::string_view, std::vector<ast::Location>> locations(&ctx.memory());
    for (const ast::VariableDefinition* definition : definitions) {
      const ast::Name& name = definition->variable->name;
      auto [it, inserted] = locations.try_emplace(name.value);
      if (inserted) names.push_back(name.value);
      it->second.push_back(name.loc);
    }
    for (std::string_view name : names) {
      const std::vector<ast::Location>& where = locations[name];
      if (where.size() > 1) ctx.report(fmt::format("There can be only one variable named \"${}\".", name), where);
    }
  }
};

}  // namespace

RuleEntry uniqueVariableNamesRule() { return makeRuleEntry<UniqueVariableNames>("UniqueVariableNames"); }

}  // namespace graph::runtime::validation
