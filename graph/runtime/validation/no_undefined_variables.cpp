// Every variable an operation uses, itself or through its fragments, is defined by it.
#include <memory_resource>
#include <string_view>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Reports variables that an operation uses, directly or through fragments, without defining them.
// The set of defined names is built afresh for each operation, because a fragment shared by two
// operations may use a variable that only one of them defines.
class NoUndefinedVariables final : public Rule {
 public:
  void leaveOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    NameSet defined(&ctx.memory());
    for (const ast::VariableDefinition* definition : op.variableDefinitions) {
      defined.insert(definition->variable->name.value);
    }
    // Usages are not merged by name here, so each listed usage of an undefined variable gives its
    // own error, located at the usage and the operation.
    for (const VariableUsage& usage : ctx.recursiveVariableUsages(op)) {
      const std::string_view name = usage.node->name.value;
      if (defined.contains(name)) continue;
      ctx.report(op.name.present()
                     ? fmt::format("Variable \"${}\" is not defined by operation \"{}\".", name, op.name.value)
                     : fmt::format("Variable \"${}\" is not defined.", name),
                 {usage.node->loc, op.loc});
    }
  }
};

}  // namespace

RuleEntry noUndefinedVariablesRule() { return makeRuleEntry<NoUndefinedVariables>("NoUndefinedVariables"); }

}  // namespace graph::runtime::validation
