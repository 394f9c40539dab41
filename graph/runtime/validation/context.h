// What a validation rule sees of the validation in progress: the schema and the document,
// the error report, fragments by name, the variables an operation uses (through its
// fragments too), and the type information of the node being visited.
//
//   void enterField(ValidationContext& ctx, const ast::Field& field) override {
//     const NamedType* parent = ctx.parentType();   // null when not known
//     if (parent != nullptr && ctx.fieldDef() == nullptr)
//       ctx.report(fmt::format("Cannot query field \"{}\" on type \"{}\".", ...), {field.loc});
//   }
//
//   void leaveOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
//     for (const VariableUsage& usage : ctx.recursiveVariableUsages(op)) ...
//   }
//
// Errors are kept in the order they are reported; since one walk runs all rules, that is
// the document's order. Everything computed on demand (spreads of a selection set, the
// fragments an operation reaches, variable usages) is computed once per validation and
// returned as a view that stays valid until the validation ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/runtime/ast.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/schema.h"
#include "graph/runtime/validation/name_map.h"
#include "graph/runtime/validation/type_info.h"

namespace graph::runtime::validation {

class Dispatcher;  // the walk's rule dispatch (validator.cpp)

// A variable used as a value (or inside one) within an operation or fragment, with the
// input type expected where it stands and the schema default of that position.
struct VariableUsage {
  const ast::Variable* node = nullptr;
  const Type* type = nullptr;                // null when the position's type is not known
  const ast::Value* defaultValue = nullptr;  // null when the position has no default
};

class ValidationContext {
 public:
  // `maxErrors`: after that many errors the next report ends the validation (see
  // validator.h); 0 means no limit.
  ValidationContext(const Schema& schema, const ast::Document& document, std::size_t maxErrors);
  ValidationContext(const ValidationContext&) = delete;
  ValidationContext& operator=(const ValidationContext&) = delete;
  ~ValidationContext();

  const Schema& schema() const { return schema_; }
  const ast::Document& document() const { return document_; }
  // Memory for the rules' containers, released when the validation ends.
  std::pmr::memory_resource& memory() { return memory_; }
  // Wrapper types the schema does not hold (variables declared as `[[Int!]]`).
  TypePool& typePool() { return pool_; }
  // The schema's named type of that name, or null (each name is looked up once).
  const NamedType* schemaType(std::string_view name) { return types_.find(name); }
  // The schema's directive of that name (without "@"), or null.
  const Directive* schemaDirective(std::string_view name) { return types_.findDirective(name); }

  // ---- Errors ----
  // Records an error with the given locations (line and column of each node).
  void report(std::string message, std::initializer_list<ast::Location> locations);
  void report(std::string message, std::span<const ast::Location> locations);
  std::size_t errorCount() const { return errors_.size(); }

  // ---- Fragments ----
  // The fragment definition of that name (the last one, when the name is defined twice),
  // or null.
  const ast::FragmentDefinition* fragment(std::string_view name) const;
  // The fragment spreads inside a selection set, at any depth but not through fragments:
  // first those of the set itself in order, then those of nested sets, the last nested set
  // first.
  std::span<const ast::FragmentSpread* const> fragmentSpreads(const ast::SelectionSet& set);
  // Every fragment definition an operation reaches through spreads, directly or through
  // other fragments, each once; spreads of unknown fragments are left out.
  std::span<const ast::FragmentDefinition* const> recursivelyReferencedFragments(const ast::OperationDefinition& op);
  // The schema's type named by the fragment's type condition, or null when there is none.
  const NamedType* fragmentType(const ast::FragmentDefinition& fragment);

  // ---- Variables ----
  // The variables used in the definition itself (not through its spreads), in document
  // order; the `$x` of variable definitions does not count.
  std::span<const VariableUsage> variableUsages(const ast::OperationDefinition& op);
  std::span<const VariableUsage> variableUsages(const ast::FragmentDefinition& fragment);
  // The operation's own usages, then those of each fragment it reaches, in the order of
  // recursivelyReferencedFragments(). Types inside fragments are those of the fragment's
  // own type condition.
  std::span<const VariableUsage> recursiveVariableUsages(const ast::OperationDefinition& op);

  // ---- Type information of the current node (see type_info.h) ----
  const TypeInfo& typeInfo() const { return typeInfo_; }
  const NamedType* parentType() const { return typeInfo_.parentType(); }
  const Type* type() const { return typeInfo_.type(); }
  const Field* fieldDef() const { return typeInfo_.fieldDef(); }
  const Type* inputType() const { return typeInfo_.inputType(); }
  const Type* parentInputType() const { return typeInfo_.parentInputType(); }
  const ast::Value* defaultValue() const { return typeInfo_.defaultValue(); }
  const Directive* directive() const { return typeInfo_.directive(); }
  const InputValue* argument() const { return typeInfo_.argument(); }
  const EnumValue* enumValue() const { return typeInfo_.enumValue(); }
  // Where the current directive is applied (valid in directive hooks and below them).
  ast::DirectiveLocation directiveLocation() const { return directiveLocation_; }

  // ---- Walk control ----
  // From an enter hook: the calling rule skips the node's descendants and its leave hook.
  void skipChildren();

  // The errors reported so far (the validator takes them at the end).
  std::vector<GraphqlError>& errors() { return errors_; }

 private:
  friend class Dispatcher;
  template <class Listener>
  friend class Walker;

  // What is computed on demand for one operation or fragment of the document.
  struct DefinitionState {
    explicit DefinitionState(std::pmr::memory_resource* memory)
        : spreads(memory), usages(memory), referenced(memory), recursiveUsages(memory) {}
    const ast::Definition* definition = nullptr;
    const ast::SelectionSet* selectionSet = nullptr;
    std::pmr::vector<const ast::FragmentSpread*> spreads;  // of selectionSet
    bool spreadsDone = false;
    std::pmr::vector<VariableUsage> usages;
    bool usagesDone = false;
    // Operations only.
    std::pmr::vector<const ast::FragmentDefinition*> referenced;
    bool referencedDone = false;
    std::pmr::vector<VariableUsage> recursiveUsages;
    bool recursiveDone = false;
    // Fragments only.
    const NamedType* conditionType = nullptr;
    bool conditionDone = false;
  };

  static constexpr std::size_t kLinearDefinitions = 8;

  // The state of a definition, or of the definition whose top selection set `key` is; null
  // for anything else.
  DefinitionState* stateOf(const void* key);
  std::span<const VariableUsage> definitionUsages(DefinitionState& state);
  void collectSpreads(const ast::SelectionSet& set, std::pmr::vector<const ast::FragmentSpread*>& out);
  // The main walk records the usages of each definition as it passes, unless they are
  // known already; these start and end that recording.
  void beginRecording(const ast::Definition& definition);
  void record(const ast::Variable& node, const Type* type, const ast::Value* defaultValue) {
    if (recording_ != nullptr) recording_->usages.push_back({&node, type, defaultValue});
  }
  void endRecording();

  const Schema& schema_;
  const ast::Document& document_;
  std::size_t maxErrors_;
  std::vector<GraphqlError> errors_;

  alignas(std::max_align_t) std::byte initialMemory_[8192];
  std::pmr::monotonic_buffer_resource memory_;
  TypePool pool_;
  TypeLookup types_;
  TypeInfo typeInfo_;
  ast::DirectiveLocation directiveLocation_ = ast::DirectiveLocation::Query;

  NameMap<const ast::FragmentDefinition*> fragments_;
  std::pmr::vector<DefinitionState> definitions_;  // the executable definitions, in order; never resized
  // definition and top selection set -> index in definitions_, for documents of many definitions
  std::pmr::unordered_map<const void*, uint32_t> definitionIndex_;
  // Spreads of selection sets other than the definitions' own.
  std::pmr::unordered_map<const ast::SelectionSet*, std::pmr::vector<const ast::FragmentSpread*>> spreads_;
  DefinitionState* recording_ = nullptr;
  bool mayHaveVariables_ = true;  // false when the text holds no "$" at all

  // Rule dispatch state (set by the walk).
  uint32_t currentRule_ = 0;
  const void* currentNode_ = nullptr;
  const void** skipping_ = nullptr;  // per rule: the node whose subtree it skips, or null
  // The skips in effect, innermost last: skips nest as the nodes do, so leaving a node
  // ends exactly the skips at the end of this stack that were made at that node.
  struct SkipMark {
    const void* node;
    uint32_t rule;
  };
  SmallStack<SkipMark, 16> skips_;
};

}  // namespace graph::runtime::validation
