// A directive that is not repeatable appears at most once on a node. Directives unknown
// to the schema and the document are left to KnownDirectives. In type-system definitions
// a type's definition and its extensions count as one location (and so do the schema's).
#include <memory_resource>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

using Seen = std::pmr::unordered_map<std::string_view, ast::Location>;  // directive name -> first use

// The enter methods hand each node's directives to check(). Executable nodes, fields, input values
// and enum values are judged on their own, while schema and type nodes pass a map that outlives
// the node, so repeats are found across several definitions.
class UniqueDirectivesPerLocation final : public Rule {
 public:
  explicit UniqueDirectivesPerLocation(ValidationContext& ctx)
      : defined_(&ctx.memory()), schemaSeen_(&ctx.memory()), typeSeen_(&ctx.memory()) {
    // Collected before any node is visited, so a directive used ahead of its definition in the
    // document is judged by that definition too.
    for (const ast::Definition* definition : ctx.document().definitions()) {
      if (const auto* directive = definition->as<ast::DirectiveDefinition>()) {
        defined_.set(directive->name.value, !directive->repeatable);
      }
    }
  }

  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& node) override {
    check(ctx, node.directives);
  }
  void enterVariableDefinition(ValidationContext& ctx, const ast::VariableDefinition& node) override {
    check(ctx, node.directives);
  }
  void enterField(ValidationContext& ctx, const ast::Field& node) override { check(ctx, node.directives); }
  void enterFragmentSpread(ValidationContext& ctx, const ast::FragmentSpread& node) override {
    check(ctx, node.directives);
  }
  void enterInlineFragment(ValidationContext& ctx, const ast::InlineFragment& node) override {
    check(ctx, node.directives);
  }
  void enterFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& node) override {
    check(ctx, node.directives);
  }
  void enterTypeSystemDefinition(ValidationContext& ctx, const ast::Definition& node) override {
    if (const auto* schema = node.as<ast::SchemaDefinition>()) {
      check(ctx, schema->directives, &schemaSeen_);
    } else if (const auto* extension = node.as<ast::SchemaExtension>()) {
      check(ctx, extension->directives, &schemaSeen_);
    } else if (const auto* type = node.as<ast::TypeDefinition>()) {
      // try_emplace() leaves an existing map untouched, so a later node of the same type name
      // continues with the directives already seen. With @a on both a type and its extension, the
      // second use is reported together with the first.
      auto [it, inserted] = typeSeen_.try_emplace(type->name.value, Seen(&ctx.memory()));
      check(ctx, type->directives, &it->second);
    }
  }
  void enterFieldDefinition(ValidationContext& ctx, const ast::FieldDefinition& node) override {
    check(ctx, node.directives);
  }
  void enterInputValueDefinition(ValidationContext& ctx, const ast::InputValueDefinition& node) override {
    check(ctx, node.directives);
  }
  void enterEnumValueDefinition(ValidationContext& ctx, const ast::EnumValueDefinition& node) override {
    check(ctx, node.directives);
  }

 private:
  // A definition in the document takes precedence over the schema's. A name found in neither gives
  // false, so its repeats are not reported here.
  bool isUnique(ValidationContext& ctx, std::string_view name) const {
    if (const bool* unique = defined_.find(name)) return *unique;
    const Directive* directive = ctx.schemaDirective(name);
    return directive != nullptr && !directive->isRepeatable();
  }

  // `shared` carries the uses from earlier nodes of the same location; null means the node stands
  // alone.
  void check(ValidationContext& ctx, ast::NodeList<ast::Directive> directives, Seen* shared = nullptr) {
    // A single directive can't repeat on its own node, but with `shared` it must still be recorded
    // and compared with earlier nodes.
    if (shared == nullptr && directives.size() < 2) return;
    if (shared == nullptr && directives.size() <= kLinearLimit) {
      // Few directives (the usual case): compare with the earlier ones directly.
      for (uint32_t i = 1; i < directives.size(); ++i) {
        const ast::Directive* current = directives[i];
        if (!isUnique(ctx, current->name.value)) continue;
        // Searching from the start and stopping at the first match pairs each repeat with the
        // first use: three uses at 0, 1 and 2 report (0, 1) and (0, 2), just as the map below
        // does.
        for (uint32_t j = 0; j < i; ++j) {
          if (directives[j]->name.value == current->name.value) {
            duplicate(ctx, *directives[j], *current);
            break;
          }
        }
      }
      return;
    }
    Seen local(&ctx.memory());
    Seen& seen = shared != nullptr ? *shared : local;
    for (const ast::Directive* directive : directives) {
      if (!isUnique(ctx, directive->name.value)) continue;
      // A failed insertion keeps the stored location, so `it` still gives the first use.
      auto [it, inserted] = seen.try_emplace(directive->name.value, directive->loc);
      if (!inserted) {
        ctx.report(fmt::format("The directive \"@{}\" can only be used once at this location.", directive->name.value),
                   {it->second, directive->loc});
      }
    }
  }

  // Used by the pairwise path; its text must stay the same as the one in check(), or the wording
  // would depend on how many directives a node has.
  static void duplicate(ValidationContext& ctx, const ast::Directive& first, const ast::Directive& again) {
    ctx.report(fmt::format("The directive \"@{}\" can only be used once at this location.", again.name.value),
               {first.loc, again.loc});
  }

  // Applies only without a shared map; a node with 9 directives already goes through the local
  // map.
  static constexpr uint32_t kLinearLimit = 8;

  NameMap<bool> defined_;  // document definitions: name -> not repeatable
  Seen schemaSeen_;
  // One map per type name, kept for the life of the rule because a type's nodes may lie anywhere
  // in the document.
  std::pmr::unordered_map<std::string_view, Seen> typeSeen_;
};

}  // namespace

RuleEntry uniqueDirectivesPerLocationRule() {
  return makeRuleEntry<UniqueDirectivesPerLocation>("UniqueDirectivesPerLocation");
}

}  // namespace graph::runtime::validation
