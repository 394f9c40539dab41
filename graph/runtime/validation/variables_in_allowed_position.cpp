// Every variable is used where its type fits: the same type, a more specific one (a
// non-null type where a nullable one is expected), or a nullable type where a non-null one
// is expected when the variable or the position has a default value that is not null.
// Checked for each operation through the fragments it spreads.
#include <memory_resource>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

bool allowedVariableUsage(const Type& variableType, const ast::Value* variableDefault, const Type& locationType,
                          const ast::Value* locationDefault) {
  if (locationType.isNonNull() && !variableType.isNonNull()) {
    bool variableHasNonNullDefault = variableDefault != nullptr && variableDefault->kind != ast::ValueKind::Null;
    if (!variableHasNonNullDefault && locationDefault == nullptr) return false;
    return isTypeSubTypeOf(variableType, *locationType.ofType());
  }
  return isTypeSubTypeOf(variableType, locationType);
}

class VariablesInAllowedPosition final : public Rule {
 public:
  explicit VariablesInAllowedPosition(ValidationContext& ctx) : definitions_(&ctx.memory()) {}

  void enterOperationDefinition(ValidationContext&, const ast::OperationDefinition&) override { definitions_.clear(); }

  void enterVariableDefinition(ValidationContext&, const ast::VariableDefinition& node) override {
    definitions_[node.variable->name.value] = &node;  // the last definition of a name wins
  }

  void leaveOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    if (definitions_.empty()) return;
    for (const VariableUsage& usage : ctx.recursiveVariableUsages(op)) {
      if (usage.type == nullptr) continue;
      auto it = definitions_.find(usage.node->name.value);
      if (it == definitions_.end()) continue;
      const ast::VariableDefinition& definition = *it->second;
      const Type* variableType = ctx.typePool().fromAst(*definition.type);
      if (variableType == nullptr) continue;
      if (allowedVariableUsage(*variableType, definition.defaultValue, *usage.type, usage.defaultValue)) continue;
      ctx.report(fmt::format("Variable \"${}\" of type \"{}\" used in position expecting type \"{}\".",
                             usage.node->name.value, variableType->toString(), usage.type->toString()),
                 {definition.loc, usage.node->loc});
    }
  }

 private:
  std::pmr::unordered_map<std::string_view, const ast::VariableDefinition*> definitions_;
};

}  // namespace

RuleEntry variablesInAllowedPositionRule() {
  return makeRuleEntry<VariablesInAllowedPosition>("VariablesInAllowedPosition");
}

}  // namespace graph::runtime::validation
