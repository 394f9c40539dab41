// Each named operation's name appears once in the document.
#include <string_view>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Reports a named operation whose name an earlier operation already has. The map of names belongs
// to the rule object, which is constructed anew for each validation, so names are compared across
// the whole document.
class UniqueOperationNames final : public Rule {
 public:
  explicit UniqueOperationNames(ValidationContext& ctx) : known_(&ctx.memory()) {}

  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    if (!op.name.present()) return;
    auto [first, inserted] = known_.tryEmplace(op.name.value, op.name.loc);
    // The entry made first stays: three operations named A give two errors, each pairing the first
    // A with a later one.
    if (!inserted) {
      ctx.report(fmt::format("There can be only one operation named \"{}\".", op.name.value), {*first, op.name.loc});
    }
  }

 private:
  // The first operation of each name.
  NameMap<ast::Location> known_;
};

}  // namespace

RuleEntry uniqueOperationNamesRule() { return makeRuleEntry<UniqueOperationNames>("UniqueOperationNames"); }

}  // namespace graph::runtime::validation
