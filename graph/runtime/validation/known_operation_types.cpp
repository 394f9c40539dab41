// The schema has a root type for each operation's type (mutations and subscriptions are
// optional in a schema; the query root always exists).
#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class KnownOperationTypes final : public Rule {
 public:
  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    if (ctx.schema().rootType(op.operation) == nullptr) {
      ctx.report(fmt::format("Schema does not support operation type \"{}\"", ast::operationTypeName(op.operation)),
                 {op.loc});
    }
    ctx.skipChildren();
  }
};

}  // namespace

RuleEntry knownOperationTypesRule() { return makeRuleEntry<KnownOperationTypes>("KnownOperationTypes"); }

}  // namespace graph::runtime::validation
