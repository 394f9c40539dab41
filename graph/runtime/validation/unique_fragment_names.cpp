// Each fragment name is defined once.
#include <string_view>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class UniqueFragmentNames final : public Rule {
 public:
  explicit UniqueFragmentNames(ValidationContext& ctx) : known_(&ctx.memory()) {}

  // The rule needs nothing from inside an operation, so its subtree is skipped.
  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition&) override {
    ctx.skipChildren();
  }

  void enterFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& node) override {
    // An existing entry is kept, so `first` points at the earliest name's location, and a third
    // definition is reported against the first, not the second.
    auto [first, inserted] = known_.tryEmplace(node.name.value, node.name.loc);
    if (!inserted) {
      ctx.report(fmt::format("There can be only one fragment named \"{}\".", node.name.value), {*first, node.name.loc});
    }
    // Done for duplicates as well: only the fragment's own name matters, not its selections.
    ctx.skipChildren();
  }

 private:
  NameMap<ast::Location> known_;  // the first of each name
};

}  // namespace

RuleEntry uniqueFragmentNamesRule() { return makeRuleEntry<UniqueFragmentNames>("UniqueFragmentNames"); }

}  // namespace graph::runtime::validation
