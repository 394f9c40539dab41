// No fragment spreads itself, directly or through other fragments.
//
// Each fragment is explored once, depth first, without recursion (a chain of fragments may
// be as long as the document allows). A spread that reaches a fragment on the current path
// closes a cycle; the error names the spreads along it.
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class NoFragmentCycles final : public Rule {
 public:
  explicit NoFragmentCycles(ValidationContext& ctx)
      : visited_(&ctx.memory()), pathIndex_(&ctx.memory()), path_(&ctx.memory()), stack_(&ctx.memory()) {}

  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition&) override {
    ctx.skipChildren();
  }

  void enterFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& node) override {
    ctx.skipChildren();
    explore(ctx, node);
  }

 private:
  struct Frame {
    std::string_view name;
    std::span<const ast::FragmentSpread* const> spreads;
    std::size_t next;
  };

  // Enters a fragment not visited yet: true when it has spreads to follow.
  bool enter(ValidationContext& ctx, const ast::FragmentDefinition& fragment) {
    if (!visited_.insert(fragment.name.value)) return false;
    std::span<const ast::FragmentSpread* const> spreads = ctx.fragmentSpreads(*fragment.selectionSet);
    if (spreads.empty()) return false;
    pathIndex_.set(fragment.name.value, path_.size());
    stack_.push_back({fragment.name.value, spreads, 0});
    return true;
  }

  void explore(ValidationContext& ctx, const ast::FragmentDefinition& start) {
    if (!enter(ctx, start)) return;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.spreads.size()) {
        pathIndex_.set(frame.name, kOffPath);
        stack_.pop_back();
        if (!stack_.empty()) path_.pop_back();  // the spread that led into the finished fragment
        continue;
      }
      const ast::FragmentSpread* spread = frame.spreads[frame.next++];
      const std::string_view name = spread->name.value;
      path_.push_back(spread);
      const std::size_t* onPath = pathIndex_.find(name);
      if (onPath == nullptr || *onPath == kOffPath) {
        const ast::FragmentDefinition* target = ctx.fragment(name);
        if (target != nullptr && enter(ctx, *target)) continue;  // its frame pops the spread later
      } else {
        reportCycle(ctx, name, *onPath);
      }
      path_.pop_back();
    }
  }

  void reportCycle(ValidationContext& ctx, std::string_view name, std::size_t from) {
    std::string via;
    std::vector<ast::Location> locations;
    for (std::size_t i = from; i < path_.size(); ++i) {
      locations.push_back(path_[i]->loc);
      if (i + 1 < path_.size()) {
        if (!via.empty()) via += ", ";
        via += '"';
        via += path_[i]->name.value;
        via += '"';
      }
    }
    ctx.report(fmt::format("Cannot spread fragment \"{}\" within itself", name) + (via.empty() ? "." : " via " + via + "."),
               locations);
  }

  static constexpr std::size_t kOffPath = SIZE_MAX;

  NameSet visited_;
  NameMap<std::size_t> pathIndex_;  // fragment name -> its place in path_, or kOffPath
  std::pmr::vector<const ast::FragmentSpread*> path_;                // the spreads followed so far
  std::pmr::vector<Frame> stack_;
};

}  // namespace

RuleEntry noFragmentCyclesRule() { return makeRuleEntry<NoFragmentCycles>("NoFragmentCycles"); }

}  // namespace graph::runtime::validation
