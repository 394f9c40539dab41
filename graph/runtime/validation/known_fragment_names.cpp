// Every fragment spread names a fragment defined in the document.
#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class KnownFragmentNames final : public Rule {
 public:
  void enterFragmentSpread(ValidationContext& ctx, const ast::FragmentSpread& node) override {
    if (ctx.fragment(node.name.value) == nullptr) {
      ctx.report(fmt::format("Unknown fragment \"{}\".", node.name.value), {node.name.loc});
    }
  }
};

}  // namespace

RuleEntry knownFragmentNamesRule() { return makeRuleEntry<KnownFragmentNames>("KnownFragmentNames"); }

}  // namespace graph::runtime::validation
