// A validation rule: a small visitor over an executable document.
//
// One walk over the document runs every rule at once (validator.h). A rule is a class
// derived from Rule that overrides the hooks of the node kinds it cares about; the walk
// calls a hook only on the rules that override it, so a node costs nothing for the rules
// that ignore its kind. Hooks of the same node run in the order of the rule list, enter
// hooks before the node's children and leave hooks after them; the walk keeps the type
// information (ValidationContext::parentType(), type(), inputType(), ...) current for the
// node a hook is given.
//
// A rule object lives for one validation: it may keep state in members (names seen so
// far, definitions collected for the end of the document). Containers may take their
// memory from ValidationContext::memory(), which is released all at once at the end;
// NameMap and NameSet (name_map.h) suit the small sets of names documents have.
//
// Writing a rule, in its own file (validation/<rule_name>.cpp):
//
//   namespace {
//   class UniqueOperationNames final : public Rule {
//    public:
//     explicit UniqueOperationNames(ValidationContext& ctx) : known_(&ctx.memory()) {}
//     void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
//       ...
//       ctx.report(fmt::format("There can be only one operation named \"{}\".", name), {first, op.name.loc});
//     }
//    private:
//     NameMap<ast::Location> known_;
//   };
//   }  // namespace
//   RuleEntry uniqueOperationNamesRule() { return makeRuleEntry<UniqueOperationNames>("UniqueOperationNames"); }
//
// then declare the entry function in rules.h and add it to the rule list in validator.cpp.
// A rule class is constructed from `ValidationContext&` when it has such a constructor,
// else by default; hooks must be public.
//
// Skipping: an enter hook may call ValidationContext::skipChildren(); the rule then gets
// no hook for the node's descendants, nor the node's own leave hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>

#include "graph/runtime/ast.h"

namespace graph::runtime::validation {

class ValidationContext;

// The node kinds a rule can hook, as (Name, node type). Values of every kind share one
// hook (switch on ast::Value::kind); type-system definitions (which only appear in an
// executable document by mistake) share TypeSystemDefinition.
#define GRAPH_VALIDATION_HOOKS(X)                        \
  X(Document, ast::Document)                             \
  X(OperationDefinition, ast::OperationDefinition)       \
  X(VariableDefinition, ast::VariableDefinition)         \
  X(SelectionSet, ast::SelectionSet)                     \
  X(Field, ast::Field)                                   \
  X(Argument, ast::Argument)                             \
  X(FragmentSpread, ast::FragmentSpread)                 \
  X(InlineFragment, ast::InlineFragment)                 \
  X(FragmentDefinition, ast::FragmentDefinition)         \
  X(Directive, ast::Directive)                           \
  X(Value, ast::Value)                                   \
  X(ObjectField, ast::ObjectField)                       \
  X(NamedType, ast::NamedType)                           \
  X(TypeSystemDefinition, ast::Definition)               \
  X(FieldDefinition, ast::FieldDefinition)               \
  X(InputValueDefinition, ast::InputValueDefinition)     \
  X(EnumValueDefinition, ast::EnumValueDefinition)

// One enter and one leave hook per node kind.
enum class Hook : uint8_t {
#define GRAPH_VALIDATION_HOOK_ENUM(Name, Node) Enter##Name, Leave##Name,
  GRAPH_VALIDATION_HOOKS(GRAPH_VALIDATION_HOOK_ENUM)
#undef GRAPH_VALIDATION_HOOK_ENUM
      kCount
};

inline constexpr std::size_t kHookCount = static_cast<std::size_t>(Hook::kCount);
static_assert(kHookCount <= 64, "hook masks are 64 bits");

constexpr uint64_t hookBit(Hook hook) { return uint64_t{1} << static_cast<unsigned>(hook); }

class Rule {
 public:
  virtual ~Rule() = default;

  // The whole document: enter before the first definition, leave after the last.
  virtual void enterDocument(ValidationContext&, const ast::Document&) {}
  virtual void leaveDocument(ValidationContext&, const ast::Document&) {}
  virtual void enterOperationDefinition(ValidationContext&, const ast::OperationDefinition&) {}
  virtual void leaveOperationDefinition(ValidationContext&, const ast::OperationDefinition&) {}
  virtual void enterVariableDefinition(ValidationContext&, const ast::VariableDefinition&) {}
  virtual void leaveVariableDefinition(ValidationContext&, const ast::VariableDefinition&) {}
  virtual void enterSelectionSet(ValidationContext&, const ast::SelectionSet&) {}
  virtual void leaveSelectionSet(ValidationContext&, const ast::SelectionSet&) {}
  virtual void enterField(ValidationContext&, const ast::Field&) {}
  virtual void leaveField(ValidationContext&, const ast::Field&) {}
  // Arguments of fields and of directives.
  virtual void enterArgument(ValidationContext&, const ast::Argument&) {}
  virtual void leaveArgument(ValidationContext&, const ast::Argument&) {}
  virtual void enterFragmentSpread(ValidationContext&, const ast::FragmentSpread&) {}
  virtual void leaveFragmentSpread(ValidationContext&, const ast::FragmentSpread&) {}
  virtual void enterInlineFragment(ValidationContext&, const ast::InlineFragment&) {}
  virtual void leaveInlineFragment(ValidationContext&, const ast::InlineFragment&) {}
  virtual void enterFragmentDefinition(ValidationContext&, const ast::FragmentDefinition&) {}
  virtual void leaveFragmentDefinition(ValidationContext&, const ast::FragmentDefinition&) {}
  // Every applied directive; ValidationContext::directiveLocation() tells where it stands.
  virtual void enterDirective(ValidationContext&, const ast::Directive&) {}
  virtual void leaveDirective(ValidationContext&, const ast::Directive&) {}
  // Every value: argument values, default values, list items, object field values, and
  // the `$name` of a variable definition.
  virtual void enterValue(ValidationContext&, const ast::Value&) {}
  virtual void leaveValue(ValidationContext&, const ast::Value&) {}
  // A field of an object value.
  virtual void enterObjectField(ValidationContext&, const ast::ObjectField&) {}
  virtual void leaveObjectField(ValidationContext&, const ast::ObjectField&) {}
  // Every named type reference: variable types (inside list and non-null wrappers),
  // type conditions, and the type references of type-system definitions.
  virtual void enterNamedType(ValidationContext&, const ast::NamedType&) {}
  virtual void leaveNamedType(ValidationContext&, const ast::NamedType&) {}
  // Schema, type and directive definitions and extensions found in the document.
  virtual void enterTypeSystemDefinition(ValidationContext&, const ast::Definition&) {}
  virtual void leaveTypeSystemDefinition(ValidationContext&, const ast::Definition&) {}
  virtual void enterFieldDefinition(ValidationContext&, const ast::FieldDefinition&) {}
  virtual void leaveFieldDefinition(ValidationContext&, const ast::FieldDefinition&) {}
  // Arguments of field and directive definitions, and input object fields.
  virtual void enterInputValueDefinition(ValidationContext&, const ast::InputValueDefinition&) {}
  virtual void leaveInputValueDefinition(ValidationContext&, const ast::InputValueDefinition&) {}
  virtual void enterEnumValueDefinition(ValidationContext&, const ast::EnumValueDefinition&) {}
  virtual void leaveEnumValueDefinition(ValidationContext&, const ast::EnumValueDefinition&) {}
};

// How the validator makes a rule and which hooks it has. Made by makeRuleEntry<T>().
struct RuleEntry {
  std::string_view name;
  std::size_t size = 0;
  std::size_t align = 0;
  // Constructs the rule in `storage` (size and align as above).
  Rule* (*construct)(void* storage, ValidationContext& ctx) = nullptr;
  uint64_t hooks = 0;  // hookBit() of every hook the rule overrides
};

// The hooks T overrides: a hook T does not declare itself has Rule's member type.
template <class T>
constexpr uint64_t overriddenHooks() {
  uint64_t mask = 0;
#define GRAPH_VALIDATION_HOOK_MASK(Name, Node)                                                  \
  if constexpr (!std::is_same_v<decltype(&T::enter##Name), decltype(&Rule::enter##Name)>) {     \
    mask |= hookBit(Hook::Enter##Name);                                                       \
  }                                                                                           \
  if constexpr (!std::is_same_v<decltype(&T::leave##Name), decltype(&Rule::leave##Name)>) {     \
    mask |= hookBit(Hook::Leave##Name);                                                       \
  }
  GRAPH_VALIDATION_HOOKS(GRAPH_VALIDATION_HOOK_MASK)
#undef GRAPH_VALIDATION_HOOK_MASK
  return mask;
}

template <class T>
RuleEntry makeRuleEntry(std::string_view name) {
  static_assert(std::is_base_of_v<Rule, T>);
  RuleEntry entry;
  entry.name = name;
  entry.size = sizeof(T);
  entry.align = alignof(T);
  entry.construct = [](void* storage, ValidationContext& ctx) -> Rule* {
    if constexpr (std::is_constructible_v<T, ValidationContext&>) {
      return new (storage) T(ctx);
    } else {
      return new (storage) T();
    }
  };
  entry.hooks = overriddenHooks<T>();
  return entry;
}

}  // namespace graph::runtime::validation
