// Every directive used is defined (by the schema, or by a directive definition in the
// document) and allowed where it is used.
#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class KnownDirectives final : public Rule {
 public:
  explicit KnownDirectives(ValidationContext& ctx) : defined_(&ctx.memory()) {
    for (const ast::Definition* definition : ctx.document().definitions()) {
      if (const auto* directive = definition->as<ast::DirectiveDefinition>()) {
        defined_.set(directive->name.value, directive);
      }
    }
  }

  void enterDirective(ValidationContext& ctx, const ast::Directive& node) override {
    const std::string_view name = node.name.value;
    const ast::DirectiveLocation location = ctx.directiveLocation();
    bool allowed = false;
    if (const ast::DirectiveDefinition* const* own = defined_.find(name)) {
      // A definition in the document takes the place of the schema's.
      const auto& locations = (*own)->locations;
      allowed = std::any_of(locations.begin(), locations.end(),
                            [&](const ast::DirectiveLocationName* l) { return l->location == location; });
    } else if (const Directive* directive = ctx.schemaDirective(name)) {
      allowed = directive->allowsLocation(location);
    } else {
      ctx.report(fmt::format("Unknown directive \"@{}\".", name), {node.loc});
      return;
    }
    if (!allowed) {
      ctx.report(fmt::format("Directive \"@{}\" may not be used on {}.", name, ast::directiveLocationName(location)),
                 {node.loc});
    }
  }

 private:
  NameMap<const ast::DirectiveDefinition*> defined_;
};

}  // namespace

RuleEntry knownDirectivesRule() { return makeRuleEntry<KnownDirectives>("KnownDirectives"); }

}  // namespace graph::runtime::validation
