// Every fragment defined is reached from some operation.
#include <memory_resource>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Reports fragments that no operation reaches. The walk only collects operations and fragment
// definitions; the comparison waits until the document is left, because a fragment may be defined
// before the operation that spreads it.
class NoUnusedFragments final : public Rule {
 public:
  explicit NoUnusedFragments(ValidationContext& ctx) : operations_(&ctx.memory()), fragments_(&ctx.memory()) {}

  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& node) override {
    operations_.push_back(&node);
    ctx.skipChildren();
  }

  void enterFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& node) override {
    fragments_.push_back(&node);
    ctx.skipChildren();
  }

  void leaveDocument(ValidationContext& ctx, const ast::Document&) override {
    // One set serves all operations, so being reached from a single one is enough.
    NameSet used(&ctx.memory());
    for (const ast::OperationDefinition* op : operations_) {
      for (const ast::FragmentDefinition* fragment : ctx.recursivelyReferencedFragments(*op)) {
        used.insert(fragment->name.value);
      }
    }
    // Reachability starts from operations alone: if A spreads B and no operation reaches A, both
    // are reported, although B is spread somewhere. Errors follow the order in which the fragments
    // were visited.
    for (const ast::FragmentDefinition* fragment : fragments_) {
      if (!used.contains(fragment->name.value)) {
        ctx.report(fmt::format("Fragment \"{}\" is never used.", fragment->name.value), {fragment->loc});
      }
    }
  }

 private:
  // Both lists hold plain pointers to nodes of the document, which must outlive the walk.
  std::pmr::vector<const ast::OperationDefinition*> operations_;
  std::pmr::vector<const ast::FragmentDefinition*> fragments_;
};

}  // namespace

RuleEntry noUnusedFragmentsRule() { return makeRuleEntry<NoUnusedFragments>("NoUnusedFragments"); }

}  // namespace graph::runtime::validation
