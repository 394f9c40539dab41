// An anonymous operation is the only operation of its document.
#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Counts the operations on entering the document, then reports each anonymous one if there is more
// than one operation. The count must be complete before the first operation is visited, because
// that one may be anonymous.
class LoneAnonymousOperation final : public Rule {
 public:
  void enterDocument(ValidationContext&, const ast::Document& document) override {
    for (const ast::Definition* definition : document.definitions()) {
      operations_ += definition->kind == ast::DefinitionKind::Operation;
    }
  }

  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    // For "{ a }" followed by "query Q { b }" the count is 2, so the first is reported.
    if (!op.name.present() && operations_ > 1) {
      ctx.report("This anonymous operation must be the only defined operation.", {op.loc});
    }
    ctx.skipChildren();
  }

 private:
  std::size_t operations_ = 0;
};

}  // namespace

RuleEntry loneAnonymousOperationRule() { return makeRuleEntry<LoneAnonymousOperation>("LoneAnonymousOperation"); }

}  // namespace graph::runtime::validation
