// Variables are declared with input types (scalars, enums, input objects, and lists and
// non-null forms of them).
#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class VariablesAreInputTypes final : public Rule {
 public:
  void enterVariableDefinition(ValidationContext& ctx, const ast::VariableDefinition& node) override {
    // Only the named type decides; an unknown name is KnownTypeNames' error.
    const NamedType* type = ctx.schemaType(ast::namedTypeOf(*node.type).name.value);
    if (type != nullptr && !type->isInputType()) {
      ctx.report(fmt::format("Variable \"${}\" cannot be non-input type \"{}\".", node.variable->name.value,
                             ast::printType(*node.type)),
                 {node.type->loc});
    }
  }
};

}  // namespace

RuleEntry variablesAreInputTypesRule() { return makeRuleEntry<VariablesAreInputTypes>("VariablesAreInputTypes"); }

}  // namespace graph::runtime::validation
