// Fragments condition on composite types (objects, interfaces, unions) only.
#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// True when the condition names a type of the schema that is not composite.
bool namesNonCompositeType(ValidationContext& ctx, const ast::NamedType& condition) {
  // A name the schema lacks gives null and counts as false, so a condition on an unknown type gets
  // no error from this rule.
  const NamedType* type = ctx.schemaType(condition.name.value);
  return type != nullptr && !type->isComposite();
}

class FragmentsOnCompositeTypes final : public Rule {
 public:
  void enterInlineFragment(ValidationContext& ctx, const ast::InlineFragment& node) override {
    // An inline fragment may leave out its condition, as in "... { id }", so the null test has to
    // come before the dereference.
    if (node.typeCondition != nullptr && namesNonCompositeType(ctx, *node.typeCondition)) {
      ctx.report(fmt::format("Fragment cannot condition on non composite type \"{}\".", node.typeCondition->name.value),
                 {node.typeCondition->loc});
    }
  }

  void enterFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& node) override {
    // GraphQL requires a type condition on a fragment definition, so there is no null test as for
    // the inline form. The error location is again the condition, not the whole fragment.
    if (namesNonCompositeType(ctx, *node.typeCondition)) {
      ctx.report(fmt::format("Fragment \"{}\" cannot condition on non composite type \"{}\".", node.name.value,
                             node.typeCondition->name.value),
                 {node.typeCondition->loc});
    }
  }
};

}  // namespace

RuleEntry fragmentsOnCompositeTypesRule() { return makeRuleEntry<FragmentsOnCompositeTypes>("FragmentsOnCompositeTypes"); }

}  // namespace graph::runtime::validation
