// Each named operation's name appears once in the document.
#include <memory_resource>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class UniqueOperationNames final : public Rule {
 public:
  explicit UniqueOperationNames(ValidationContext& ctx) : known_(&ctx.memory()) {}

  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    if (!op.name.present()) return;
    auto [it, inserted] = known_.try_emplace(op.name.value, op.name.loc);
    if (!inserted) {
      ctx.report(fmt::format("There can be only one operation named \"{}\".", op.name.value), {it->second, op.name.loc});
    }
  }

 private:
  // The first operation of each name.
  std::pmr::unordered_map<std::string_view, ast::Location> known_;
};

}  // namespace

RuleEntry uniqueOperationNamesRule() { return makeRuleEntry<UniqueOperationNames>("UniqueOperationNames"); }

}  // namespace graph::runtime::validation
