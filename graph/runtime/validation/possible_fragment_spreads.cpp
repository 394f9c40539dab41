// A fragment is spread only where some object could be of both the fragment's type and
// the type the selection is made on.
#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Compares two types at each place a fragment is applied and reports an error when they cannot
// overlap. Both hooks end in the same overlap test against the parent type, but they find the
// fragment's type differently. No state is kept between nodes, so each use is judged on its own.
class PossibleFragmentSpreads final : public Rule {
 public:
  // The current type is reduced to its named type before the test. An unknown type or a
  // non-composite one is passed over without an error here.
  void enterInlineFragment(ValidationContext& ctx, const ast::InlineFragment& node) override {
    const Type* fragmentType = ctx.type();
    const NamedType* parent = ctx.parentType();
    if (fragmentType == nullptr || parent == nullptr) return;
    const NamedType& fragment = fragmentType->namedType();
    if (fragment.isComposite() && !doTypesOverlap(fragment, *parent)) {
      ctx.report(fmt::format("Fragment cannot be spread here as objects of type \"{}\" can never be of type \"{}\".",
                             parent->name(), fragment.name()),
                 {node.loc});
    }
  }

  // The fragment's type comes from its definition, looked up by name. The error points at the
  // spread, so a fragment spread in two impossible places is reported twice.
  void enterFragmentSpread(ValidationContext& ctx, const ast::FragmentSpread& node) override {
    const NamedType* parent = ctx.parentType();
    const ast::FragmentDefinition* definition = ctx.fragment(node.name.value);
    if (parent == nullptr || definition == nullptr) return;
    const NamedType* fragment = ctx.fragmentType(*definition);
    if (fragment != nullptr && fragment->isComposite() && !doTypesOverlap(*fragment, *parent)) {
      ctx.report(fmt::format("Fragment \"{}\" cannot be spread here as objects of type \"{}\" can never be of type "
                             "\"{}\".",
                             node.name.value, parent->name(), fragment->name()),
                 {node.loc});
    }
  }
};

}  // namespace

RuleEntry possibleFragmentSpreadsRule() { return makeRuleEntry<PossibleFragmentSpreads>("PossibleFragmentSpreads"); }

}  // namespace graph::runtime::validation
