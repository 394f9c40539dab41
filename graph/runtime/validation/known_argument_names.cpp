// Every argument given to a field or directive is defined by it. Directives defined in the
// document itself count with their own arguments; unknown fields and unknown directives
// are left to the rules about them.
#include <algorithm>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"
#include "graph/runtime/validation/suggestions.h"

namespace graph::runtime::validation {
namespace {

class KnownArgumentNames final : public Rule {
 public:
  explicit KnownArgumentNames(ValidationContext& ctx) : documentDirectives_(&ctx.memory()) {
    for (const ast::Definition* definition : ctx.document().definitions()) {
      if (const auto* directive = definition->as<ast::DirectiveDefinition>()) {
        documentDirectives_[directive->name.value] = directive;  // the last definition wins
      }
    }
  }

  // Field arguments; a directive's are checked at the directive, which skips its own.
  void enterArgument(ValidationContext& ctx, const ast::Argument& node) override {
    const Field* field = ctx.fieldDef();
    const NamedType* parent = ctx.parentType();
    if (ctx.argument() != nullptr || field == nullptr || parent == nullptr) return;
    std::vector<std::string_view> names;
    names.reserve(field->arguments().size());
    for (const InputValue& arg : field->arguments()) names.push_back(arg.name());
    ctx.report(fmt::format("Unknown argument \"{}\" on field \"{}.{}\".{}", node.name.value, parent->name(),
                           field->name(), didYouMean(suggestionList(node.name.value, names))),
               {node.loc});
  }

  void enterDirective(ValidationContext& ctx, const ast::Directive& node) override {
    ctx.skipChildren();
    if (node.arguments.empty()) return;
    std::vector<std::string_view> names;
    if (auto it = documentDirectives_.find(node.name.value); it != documentDirectives_.end()) {
      for (const ast::InputValueDefinition* arg : it->second->arguments) names.push_back(arg->name.value);
    } else if (const Directive* directive = ctx.schema().directive(node.name.value)) {
      for (const InputValue& arg : directive->arguments()) names.push_back(arg.name());
    } else {
      return;
    }
    for (const ast::Argument* arg : node.arguments) {
      if (std::find(names.begin(), names.end(), arg->name.value) != names.end()) continue;
      ctx.report(fmt::format("Unknown argument \"{}\" on directive \"@{}\".{}", arg->name.value, node.name.value,
                             didYouMean(suggestionList(arg->name.value, names))),
                 {arg->loc});
    }
  }

 private:
  std::pmr::unordered_map<std::string_view, const ast::DirectiveDefinition*> documentDirectives_;
};

}  // namespace

RuleEntry knownArgumentNamesRule() { return makeRuleEntry<KnownArgumentNames>("KnownArgumentNames"); }

}  // namespace graph::runtime::validation
