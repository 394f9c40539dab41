// An executable document holds only operations and fragments.
#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Reports the top-level definitions of a document that are not executable, in document order. All
// the work happens on entering the document: the rule loops over the definitions itself, takes the
// name for the message from definitionName, and then skips the children, since nothing below the
// top level matters here.
std::string_view definitionName(const ast::Definition& definition) {
  if (const auto* type = definition.as<ast::TypeDefinition>()) return type->name.value;
  if (const auto* directive = definition.as<ast::DirectiveDefinition>()) return directive->name.value;
  return {};
}

class ExecutableDefinitions final : public Rule {
 public:
  void enterDocument(ValidationContext& ctx, const ast::Document& document) override {
    for (const ast::Definition* definition : document.definitions()) {
      if (definition->isExecutable()) continue;
      // In GraphQL a schema definition or extension has no name, so it gets a fixed message
      // instead of the one that quotes a name.
      const bool schema =
          definition->kind == ast::DefinitionKind::Schema || definition->kind == ast::DefinitionKind::SchemaExtension;
      ctx.report(schema ? std::string("The schema definition is not executable.")
                        : fmt::format("The \"{}\" definition is not executable.", definitionName(*definition)),
                 {definition->loc});
    }
    ctx.skipChildren();
  }
};

}  // namespace

RuleEntry executableDefinitionsRule() { return makeRuleEntry<ExecutableDefinitions>("ExecutableDefinitions"); }

}  // namespace graph::runtime::validation
