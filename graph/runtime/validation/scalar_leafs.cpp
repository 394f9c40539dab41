// Fields of scalar and enum types have no selection set; fields of other types have one.
#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Checks on entering each field that the presence of a selection set agrees with whether the
// field's named type is a leaf.
class ScalarLeafs final : public Rule {
 public:
  // List and non-null wrappers are ignored for the decision but kept in the message, so `[Int!]`
  // counts as a leaf. A surplus selection is reported at the selection set, a missing one at the
  // field.
  void enterField(ValidationContext& ctx, const ast::Field& node) override {
    const Type* type = ctx.type();
    if (type == nullptr) return;
    if (type->namedType().isLeaf()) {
      if (node.selectionSet != nullptr) {
        ctx.report(fmt::format("Field \"{}\" must not have a selection since type \"{}\" has no subfields.",
                               node.name.value, type->toString()),
                   {node.selectionSet->loc});
      }
    } else if (node.selectionSet == nullptr) {
      ctx.report(fmt::format("Field \"{}\" of type \"{}\" must have a selection of subfields. Did you mean \"{} {{ ... }}\"?",
                             node.name.value, type->toString(), node.name.value),
                 {node.loc});
    }
  }
};

}  // namespace

RuleEntry scalarLeafsRule() { return makeRuleEntry<ScalarLeafs>("ScalarLeafs"); }

}  // namespace graph::runtime::validation
