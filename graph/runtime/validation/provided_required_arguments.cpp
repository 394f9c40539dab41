// A field or directive is given every argument that is non-null and has no default.
// Checked when the node is left, so that errors inside its arguments come first.
// Directives defined in the document itself count with their own arguments.
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Reports required arguments that are missing from fields and applied directives. The constructor
// first indexes the directives defined in the document, so that index is complete before a leave
// hook reads it. Fields are checked against the schema, while directives are looked up in the
// index first and in the schema only when it has no entry. Arguments are matched by name alone, so
// one written with a null value still counts as given.
bool isGiven(ast::NodeList<ast::Argument> given, std::string_view name) {
  for (const ast::Argument* arg : given) {
    if (arg->name.value == name) return true;
  }
  return false;
}

class ProvidedRequiredArguments final : public Rule {
 public:
  // The map draws on the context's memory resource, so it must not outlive the validation.
  explicit ProvidedRequiredArguments(ValidationContext& ctx) : documentDirectives_(&ctx.memory()) {
    for (const ast::Definition* definition : ctx.document().definitions()) {
      if (const auto* directive = definition->as<ast::DirectiveDefinition>()) {
        documentDirectives_[directive->name.value] = directive;  // the last definition wins
      }
    }
  }

  // Without a field definition there are no arguments to compare with, so the field is skipped.
  // Each missing argument gets its own error, located at the field.
  void leaveField(ValidationContext& ctx, const ast::Field& node) override {
    const Field* field = ctx.fieldDef();
    if (field == nullptr) return;
    for (const InputValue& arg : field->arguments()) {
      if (!arg.isRequired() || isGiven(node.arguments, arg.name())) continue;
      ctx.report(fmt::format("Field \"{}\" argument \"{}\" of type \"{}\" is required, but it was not provided.",
                             field->name(), arg.name(), arg.type().toString()),
                 {node.loc});
    }
  }

  void leaveDirective(ValidationContext& ctx, const ast::Directive& node) override {
    if (auto it = documentDirectives_.find(node.name.value); it != documentDirectives_.end()) {
      for (const ast::InputValueDefinition* arg : it->second->arguments) {
        // Both conditions are needed: with `directive @d(a: Int! = 1, b: Int!, c: Int)`, a bare
        // `@d` is reported for `b` only, since `a` has a default and `c` is nullable.
        bool required = arg->type->kind == ast::TypeKind::NonNull && arg->defaultValue == nullptr;
        if (!required || isGiven(node.arguments, arg->name.value)) continue;
        report(ctx, node, arg->name.value, ast::printType(*arg->type));
      }
      // Returning here lets a document definition hide a schema directive of the same name, even
      // when its arguments differ.
      return;
    }
    const Directive* directive = ctx.schema().directive(node.name.value);
    if (directive == nullptr) return;
    for (const InputValue& arg : directive->arguments()) {
      if (!arg.isRequired() || isGiven(node.arguments, arg.name())) continue;
      report(ctx, node, arg.name(), arg.type().toString());
    }
  }

 private:
  static void report(ValidationContext& ctx, const ast::Directive& node, std::string_view arg, const std::string& type) {
    ctx.report(fmt::format("Directive \"@{}\" argument \"{}\" of type \"{}\" is required, but it was not provided.",
                           node.name.value, arg, type),
               {node.loc});
  }

  // Holds non-owning pointers to the document's nodes, keyed by directive name without the `@`.
  std::pmr::unordered_map<std::string_view, const ast::DirectiveDefinition*> documentDirectives_;
};

}  // namespace

RuleEntry providedRequiredArgumentsRule() {
  return makeRuleEntry<ProvidedRequiredArguments>("ProvidedRequiredArguments");
}

}  // namespace graph::runtime::validation
