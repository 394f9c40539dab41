// Every named type reference names a type of the schema (or, inside type-system
// definitions, a type the document defines, or a standard scalar or introspection type).
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"
#include "graph/runtime/validation/suggestions.h"

namespace graph::runtime::validation {
namespace {

// Reports named type references that match neither a schema type nor a type defined in the
// document. The document's type names are gathered on entering it, before the walk reaches a
// reference, so a type may be used ahead of its definition. Entering and leaving type-system
// definitions switches a flag, which decides whether the standard names count as known too.
constexpr std::string_view kStandardTypeNames[] = {
    "String",   "Int",   "Float",  "Boolean",     "ID",         "__Schema",
    "__Directive", "__DirectiveLocation", "__Type", "__Field", "__InputValue", "__EnumValue", "__TypeKind",
};

bool isStandardTypeName(std::string_view name) {
  for (std::string_view standard : kStandardTypeNames) {
    if (standard == name) return true;
  }
  return false;
}

class KnownTypeNames final : public Rule {
 public:
  explicit KnownTypeNames(ValidationContext& ctx) : defined_(&ctx.memory()) {}

  void enterDocument(ValidationContext&, const ast::Document& document) override {
    for (const ast::Definition* definition : document.definitions()) {
      // Only the key matters: a type name defined twice keeps its first entry, and the stored
      // value is not read.
      if (definition->isTypeDefinition()) defined_.tryEmplace(static_cast<const ast::TypeDefinition*>(definition)->name.value, true);
    }
  }

  // Type-system definitions do not nest, so a plain flag is enough and no depth count is needed.
  void enterTypeSystemDefinition(ValidationContext&, const ast::Definition&) override { inTypeSystem_ = true; }
  void leaveTypeSystemDefinition(ValidationContext&, const ast::Definition&) override { inTypeSystem_ = false; }

  void enterNamedType(ValidationContext& ctx, const ast::NamedType& node) override {
    const std::string_view name = node.name.value;
    if (ctx.schemaType(name) != nullptr || defined_.contains(name)) return;
    // If neither the schema nor the document has Float, it passes as a field's type in a type
    // definition but is reported as a variable's type in an operation.
    if (inTypeSystem_ && isStandardTypeName(name)) return;

    std::vector<std::string_view> options;
    // Standard names are added as suggestions only where the test above would accept them.
    if (inTypeSystem_) options.assign(std::begin(kStandardTypeNames), std::end(kStandardTypeNames));
    for (const NamedType* type : ctx.schema().types()) options.push_back(type->name());
    for (const auto& [definedName, unused] : defined_) options.push_back(definedName);
    ctx.report(fmt::format("Unknown type \"{}\".", name) + didYouMean(suggestionList(name, options)), {node.loc});
  }

 private:
  NameMap<bool> defined_;  // type definitions of the document
  bool inTypeSystem_ = false;
};

}  // namespace

RuleEntry knownTypeNamesRule() { return makeRuleEntry<KnownTypeNames>("KnownTypeNames"); }

}  // namespace graph::runtime::validation
