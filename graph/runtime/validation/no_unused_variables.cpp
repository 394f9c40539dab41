// Every variable an operation defines is used, by the operation or its fragments.
#include <memory_resource>
#include <string_view>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// On leaving an operation, gathers the names of the variables it uses, directly or through
// fragments, into a set, then reports each definition whose name is not in it.
class NoUnusedVariables final : public Rule {
 public:
  void leaveOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    // With nothing defined there is nothing to report, so the usages need not be collected.
    if (op.variableDefinitions.empty()) return;
    NameSet used(&ctx.memory());
    for (const VariableUsage& usage : ctx.recursiveVariableUsages(op)) used.insert(usage.node->name.value);
    for (const ast::VariableDefinition* definition : op.variableDefinitions) {
      const std::string_view name = definition->variable->name.value;
      // Matching is by name: with $a and $b defined and only $a used, just $b is reported; an
      // unused name defined twice is reported twice.
      if (used.contains(name)) continue;
      ctx.report(op.name.present()
                     ? fmt::format("Variable \"${}\" is never used in operation \"{}\".", name, op.name.value)
                     : fmt::format("Variable \"${}\" is never used.", name),
                 {definition->loc});
    }
  }
};

}  // namespace

RuleEntry noUnusedVariablesRule() { return makeRuleEntry<NoUnusedVariables>("NoUnusedVariables"); }

}  // namespace graph::runtime::validation
