// Every field selected is defined on the type it is selected on.
//
// An unknown field on an interface or union suggests the possible types (and their
// interfaces) that do define it, those used most often first; failing that, the fields
// of the type whose names are close to the one written.
#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"
#include "graph/runtime/validation/suggestions.h"

namespace graph::runtime::validation {
namespace {

std::vector<std::string_view> suggestedTypeNames(const NamedType& type, std::string_view fieldName) {
  if (!type.isAbstract()) return {};
  struct Suggested {
    const NamedType* type;
    int uses;
  };
  std::vector<Suggested> suggested;
  auto add = [&](const NamedType* t) {
    auto it = std::find_if(suggested.begin(), suggested.end(), [&](const Suggested& s) { return s.type == t; });
    if (it == suggested.end()) {
      suggested.push_back({t, 1});
    } else {
      ++it->uses;
    }
  };
  for (const NamedType* possible : type.possibleTypes()) {
    if (possible->field(fieldName) == nullptr) continue;
    add(possible);
    for (const NamedType* iface : possible->interfaces()) {
      if (iface->field(fieldName) != nullptr) add(iface);
    }
  }
  std::stable_sort(suggested.begin(), suggested.end(), [](const Suggested& a, const Suggested& b) {
    if (a.uses != b.uses) return a.uses > b.uses;
    // Interfaces before the types that implement them.
    if (a.type->isInterface() && a.type->isSubType(*b.type)) return true;
    if (b.type->isInterface() && b.type->isSubType(*a.type)) return false;
    return naturalCompare(a.type->name(), b.type->name()) < 0;
  });
  std::vector<std::string_view> names;
  for (const Suggested& s : suggested) names.push_back(s.type->name());
  return names;
}

std::vector<std::string_view> suggestedFieldNames(const NamedType& type, std::string_view fieldName) {
  if (!type.isObject() && !type.isInterface()) return {};
  std::vector<std::string_view> names;
  for (const Field& field : type.fields()) {
    // The query root's __schema and __type are meta fields, not suggested.
    if (!field.name().starts_with("__")) names.push_back(field.name());
  }
  return suggestionList(fieldName, names);
}

class FieldsOnCorrectType final : public Rule {
 public:
  void enterField(ValidationContext& ctx, const ast::Field& node) override {
    const NamedType* parent = ctx.parentType();
    if (parent == nullptr || ctx.fieldDef() != nullptr) return;
    const std::string_view name = node.name.value;
    std::string suggestion = didYouMean("to use an inline fragment on", suggestedTypeNames(*parent, name));
    if (suggestion.empty()) suggestion = didYouMean(suggestedFieldNames(*parent, name));
    ctx.report(fmt::format("Cannot query field \"{}\" on type \"{}\".", name, parent->name()) + suggestion, {node.loc});
  }
};

}  // namespace

RuleEntry fieldsOnCorrectTypeRule() { return makeRuleEntry<FieldsOnCorrectType>("FieldsOnCorrectType"); }

}  // namespace graph::runtime::validation
