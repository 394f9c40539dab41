// A subscription selects exactly one root field, and not an introspection field.
//
// The root fields are collected as execution collects them: through inline fragments and
// fragments whose type condition applies to the subscription type, each fragment once,
// leaving out selections with `@skip(if: true)` or `@include(if: false)`. A condition
// given by a variable is not known during validation; such a selection is kept.
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// False when a literal @skip(if: true) or @include(if: false) leaves the selection out.
bool included(ast::NodeList<ast::Directive> directives) {
  for (const ast::Directive* directive : directives) {
    const bool skip = directive->name.value == "skip";
    if (!skip && directive->name.value != "include") continue;
    for (const ast::Argument* argument : directive->arguments) {
      if (argument->name.value != "if") continue;
      if (const auto* value = argument->value->as<ast::BooleanValue>()) {
        if (value->value == skip) return false;
      }
    }
  }
  return true;
}

bool conditionApplies(ValidationContext& ctx, const ast::NamedType* condition, const NamedType& type) {
  if (condition == nullptr) return true;
  const NamedType* conditionType = ctx.schemaType(condition->name.value);
  if (conditionType == nullptr) return false;
  if (conditionType == &type) return true;
  return conditionType->isAbstract() && conditionType->isSubType(type);
}

class SingleFieldSubscriptions final : public Rule {
 public:
  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    ctx.skipChildren();
    if (op.operation != ast::OperationType::Subscription) return;
    const NamedType* root = ctx.schema().subscriptionType();
    if (root == nullptr) return;

    std::pmr::memory_resource* memory = &ctx.memory();
    // Response keys in order of first appearance, with the fields of each.
    std::pmr::vector<std::string_view> keys(memory);
    std::pmr::unordered_map<std::string_view, std::pmr::vector<const ast::Field*>> fields(memory);
    std::pmr::unordered_set<std::string_view> visitedFragments(memory);

    // Depth-first over the selections, without recursion: fragment chains can be long.
    struct Frame {
      const ast::SelectionSet* set;
      uint32_t next;
    };
    std::pmr::vector<Frame> stack(memory);
    stack.push_back({op.selectionSet, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.set->selections.size()) {
        stack.pop_back();
        continue;
      }
      const ast::Selection* selection = frame.set->selections[frame.next++];
      switch (selection->kind) {
        case ast::SelectionKind::Field: {
          const auto* field = static_cast<const ast::Field*>(selection);
          if (!included(field->directives)) break;
          auto [it, inserted] = fields.try_emplace(field->responseKey());
          if (inserted) keys.push_back(field->responseKey());
          it->second.push_back(field);
          break;
        }
        case ast::SelectionKind::InlineFragment: {
          const auto* fragment = static_cast<const ast::InlineFragment*>(selection);
          if (!included(fragment->directives) || !conditionApplies(ctx, fragment->typeCondition, *root)) break;
          stack.push_back({fragment->selectionSet, 0});
          break;
        }
        case ast::SelectionKind::FragmentSpread: {
          const auto* spread = static_cast<const ast::FragmentSpread*>(selection);
          if (visitedFragments.contains(spread->name.value) || !included(spread->directives)) break;
          visitedFragments.insert(spread->name.value);
          const ast::FragmentDefinition* fragment = ctx.fragment(spread->name.value);
          if (fragment == nullptr || !conditionApplies(ctx, fragment->typeCondition, *root)) break;
          stack.push_back({fragment->selectionSet, 0});
          break;
        }
      }
    }

    const std::string subject =
        op.name.present() ? fmt::format("Subscription \"{}\"", op.name.value) : std::string("Anonymous Subscription");
    if (keys.size() > 1) {
      std::vector<ast::Location> extra;
      for (std::size_t i = 1; i < keys.size(); ++i) {
        for (const ast::Field* field : fields[keys[i]]) extra.push_back(field->loc);
      }
      ctx.report(subject + " must select only one top level field.", extra);
    }
    for (std::string_view key : keys) {
      const std::pmr::vector<const ast::Field*>& list = fields[key];
      if (!list.front()->name.value.starts_with("__")) continue;
      std::vector<ast::Location> locations;
      for (const ast::Field* field : list) locations.push_back(field->loc);
      ctx.report(subject + " must not select an introspection top level field.", locations);
    }
  }
};

}  // namespace

RuleEntry singleFieldSubscriptionsRule() { return makeRuleEntry<SingleFieldSubscriptions>("SingleFieldSubscriptions"); }

}  // namespace graph::runtime::validation
