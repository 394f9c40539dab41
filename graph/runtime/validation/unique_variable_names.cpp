// Each variable of an operation is defined once.
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Reports each variable name that one operation defines more than once, with a single error
// listing all its definitions. All the work happens on entering the operation, in maps local to
// the call, so operations cannot affect each other. A first pass counts names; only when one
// repeats do further passes gather the locations and report.
class UniqueVariableNames final : public Rule {
 public:
  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    // The definitions are read from the node itself, so this rule needs no hook below it.
    ctx.skipChildren();
    const auto& definitions = op.variableDefinitions;
    if (definitions.size() < 2) return;
    // Each name with the number of its definitions, in order of first definition.
    NameMap<uint32_t> counts(&ctx.memory());
    bool repeated = false;
    for (const ast::VariableDefinition* definition : definitions) {
      auto [count, inserted] = counts.tryEmplace(definition->variable->name.value, 0);
      repeated |= !inserted;
      ++*count;
    }
    if (!repeated) return;
    // The locations of each repeated name's definitions.
    NameMap<uint32_t> groupOf(&ctx.memory());
    std::vector<std::vector<ast::Location>> groups;
    for (const auto& [name, count] : counts) {
      if (count > 1) {
        // The index is taken before the group is added, so it names the group appended next.
        groupOf.tryEmplace(name, static_cast<uint32_t>(groups.size()));
        groups.emplace_back();
      }
    }
    for (const ast::VariableDefinition* definition : definitions) {
      const ast::Name& name = definition->variable->name;
      if (const uint32_t* group = groupOf.find(name.value)) groups[*group].push_back(name.loc);
    }
    // Groups were created in the iteration order of counts, so a running index pairs them again:
    // for $a, $b, $c, $c, $a, group 0 is $a and group 1 is $c.
    std::size_t next = 0;
    for (const auto& [name, count] : counts) {
      if (count > 1) ctx.report(fmt::format("There can be only one variable named \"${}\".", name), groups[next++]);
    }
  }
};

}  // namespace

RuleEntry uniqueVariableNamesRule() { return makeRuleEntry<UniqueVariableNames>("UniqueVariableNames"); }

}  // namespace graph::runtime::validation
