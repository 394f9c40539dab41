// The type information of a walk over an executable document: for the node being
// visited, the composite type whose fields are being selected (parentType), the output
// type of the current field or fragment (type), the field's definition, the input type
// a value must have and the default value of its position, the directive and argument
// being visited, and the enum value a literal names.
//
// The walk calls enterX() before a node's rules run and leaveX() after them, so rules see
// the information of the node they are given (for a Field: its own definition and type;
// for a SelectionSet: parentType() is the type its fields are selected on). Anything not
// known (an unknown field, a type condition naming no type) is null, and stays null below.
// At a list value the input type is already that of its items, and parentInputType() is
// the list's type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "graph/runtime/ast.h"
#include "graph/runtime/schema.h"
#include "graph/runtime/validation/name_map.h"

namespace graph::runtime::validation {

// A stack with room for N elements inline; deeper stacks move to the heap. Only for
// trivially copyable T.
template <class T, std::size_t N>
class SmallStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SmallStack() = default;
  SmallStack(const SmallStack&) = delete;
  SmallStack& operator=(const SmallStack&) = delete;

  void push(T value) {
    if (size_ == capacity_) grow();
    data_[size_++] = value;
  }
  void pop() { --size_; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // The top element, or T{} when empty.
  T top() const { return size_ > 0 ? data_[size_ - 1] : T{}; }
  // The element below the top, or T{} when there is none.
  T belowTop() const { return size_ > 1 ? data_[size_ - 2] : T{}; }

 private:
  void grow() {
    std::size_t capacity = capacity_ * 2;
    std::unique_ptr<T[]> bigger(new T[capacity]);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = data_[i];
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  T inline_[N];
  T* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
  std::unique_ptr<T[]> heap_;
};

// The field `name` of a composite type (`__typename` included), as Schema::fieldOf() finds
// it; small types are scanned, which beats a binary search over few names.
inline const Field* lookupField(const Schema& schema, const NamedType& parent, std::string_view name) {
  std::span<const Field> fields = parent.fields();
  if (fields.size() > 16) return schema.fieldOf(parent, name);
  if (name.size() == 10 && sameName(name, "__typename")) return schema.fieldOf(parent, name);
  for (const Field& field : fields) {
    if (sameName(field.name(), name)) return &field;
  }
  return nullptr;
}

// The argument `name` among the definitions of a field or directive.
inline const InputValue* lookupArgument(std::span<const InputValue> arguments, std::string_view name) {
  for (const InputValue& argument : arguments) {
    if (sameName(argument.name(), name)) return &argument;
  }
  return nullptr;
}

// The schema's named types and directives by name, each name looked up once per validation.
class TypeLookup {
 public:
  TypeLookup(const Schema& schema, std::pmr::memory_resource* memory)
      : schema_(schema), cache_(memory), directives_(memory) {}
  TypeLookup(const TypeLookup&) = delete;
  TypeLookup& operator=(const TypeLookup&) = delete;

  // The named type, or null when the schema has none of that name.
  const NamedType* find(std::string_view name) {
    if (const NamedType* const* known = cache_.find(name)) return *known;
    const NamedType* type = schema_.type(name);
    cache_.tryEmplace(name, type);
    return type;
  }

  // The directive (without "@"), or null when the schema has none of that name.
  const Directive* findDirective(std::string_view name) {
    if (const Directive* const* known = directives_.find(name)) return *known;
    const Directive* directive = schema_.directive(name);
    directives_.tryEmplace(name, directive);
    return directive;
  }

 private:
  const Schema& schema_;
  NameMap<const NamedType*> cache_;
  NameMap<const Directive*> directives_;
};

class TypeInfo {
 public:
  // `pool` supplies the wrapper types of variable declarations that the schema lacks.
  TypeInfo(const Schema& schema, TypeLookup& types, TypePool& pool) : schema_(schema), types_(types), pool_(pool) {}
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;

  // The composite type whose fields the current selection set selects.
  const NamedType* parentType() const { return parentTypes_.top(); }
  // The output type of the current field, operation or fragment (wrappers included).
  const Type* type() const { return outputTypes_.top(); }
  // The definition of the current field.
  const Field* fieldDef() const { return fieldDefs_.top(); }
  // The type the current value must have (wrappers included).
  const Type* inputType() const { return inputTypes_.top(); }
  // The input type of the value that encloses the current one (the list of an item, the
  // input object of a field value).
  const Type* parentInputType() const { return inputTypes_.belowTop(); }
  // The schema default of the current argument or input field, as written in the schema.
  const ast::Value* defaultValue() const { return defaultValues_.top(); }
  // The current directive's definition (while inside an applied directive).
  const Directive* directive() const { return directive_; }
  // The current argument's definition (while inside an argument).
  const InputValue* argument() const { return argument_; }
  // The enum value an enum literal names (while at that literal).
  const EnumValue* enumValue() const { return enumValue_; }

  // ---- Called by the walk ----
  void enterOperationDefinition(const ast::OperationDefinition& node) {
    const NamedType* root = schema_.rootType(node.operation);
    outputTypes_.push(root != nullptr && root->isObject() ? root : nullptr);
  }
  void leaveOperationDefinition() { outputTypes_.pop(); }

  void enterFragmentDefinition(const ast::FragmentDefinition& node) { pushTypeCondition(node.typeCondition); }
  void leaveFragmentDefinition() { outputTypes_.pop(); }

  void enterInlineFragment(const ast::InlineFragment& node) {
    if (node.typeCondition != nullptr) {
      pushTypeCondition(node.typeCondition);
    } else {
      const Type* current = outputTypes_.top();
      outputTypes_.push(current != nullptr ? &current->namedType() : nullptr);
    }
  }
  void leaveInlineFragment() { outputTypes_.pop(); }

  void enterSelectionSet() {
    const Type* current = outputTypes_.top();
    const NamedType* named = current != nullptr ? &current->namedType() : nullptr;
    parentTypes_.push(named != nullptr && named->isComposite() ? named : nullptr);
  }
  void leaveSelectionSet() { parentTypes_.pop(); }

  void enterField(const ast::Field& node) {
    const NamedType* parent = parentTypes_.top();
    const Field* def = parent != nullptr ? lookupField(schema_, *parent, node.name.value) : nullptr;
    fieldDefs_.push(def);
    outputTypes_.push(def != nullptr && def->type().isOutputType() ? &def->type() : nullptr);
  }
  void leaveField() {
    fieldDefs_.pop();
    outputTypes_.pop();
  }

  void enterDirective(const ast::Directive& node) { directive_ = types_.findDirective(node.name.value); }
  void leaveDirective() { directive_ = nullptr; }

  void enterArgument(const ast::Argument& node) {
    const InputValue* def = nullptr;
    if (directive_ != nullptr) {
      def = lookupArgument(directive_->arguments(), node.name.value);
    } else if (const Field* field = fieldDefs_.top()) {
      def = lookupArgument(field->arguments(), node.name.value);
    }
    argument_ = def;
    defaultValues_.push(def != nullptr ? def->defaultValue() : nullptr);
    inputTypes_.push(def != nullptr && def->type().isInputType() ? &def->type() : nullptr);
  }
  void leaveArgument() {
    argument_ = nullptr;
    defaultValues_.pop();
    inputTypes_.pop();
  }

  void enterVariableDefinition(const ast::VariableDefinition& node) {
    const Type* type = typeFromAst(*node.type);
    inputTypes_.push(type != nullptr && type->isInputType() ? type : nullptr);
  }
  void leaveVariableDefinition() { inputTypes_.pop(); }

  void enterListValue() {
    const Type* current = inputTypes_.top();
    const Type* item = nullptr;
    if (current != nullptr) {
      const Type& nullable = current->nullableType();
      item = nullable.isList() ? nullable.ofType() : &nullable;
    }
    defaultValues_.push(nullptr);
    inputTypes_.push(item != nullptr && item->isInputType() ? item : nullptr);
  }
  void leaveListValue() {
    defaultValues_.pop();
    inputTypes_.pop();
  }

  void enterObjectField(const ast::ObjectField& node) {
    const Type* current = inputTypes_.top();
    const InputValue* field = nullptr;
    if (current != nullptr && current->namedType().isInputObject()) {
      field = current->namedType().inputField(node.name.value);
    }
    defaultValues_.push(field != nullptr ? field->defaultValue() : nullptr);
    inputTypes_.push(field != nullptr && field->type().isInputType() ? &field->type() : nullptr);
  }
  void leaveObjectField() {
    defaultValues_.pop();
    inputTypes_.pop();
  }

  void enterEnumValue(const ast::EnumValue& node) {
    const Type* current = inputTypes_.top();
    enumValue_ = current != nullptr && current->namedType().isEnum() ? current->namedType().enumValue(node.value)
                                                                     : nullptr;
  }
  void leaveEnumValue() { enumValue_ = nullptr; }

 private:
  void pushTypeCondition(const ast::NamedType* condition) {
    const NamedType* type = condition != nullptr ? types_.find(condition->name.value) : nullptr;
    outputTypes_.push(type != nullptr && type->isOutputType() ? type : nullptr);
  }

  // The type of a reference written in the document; null when its named type is unknown.
  const Type* typeFromAst(const ast::Type& reference) {
    switch (reference.kind) {
      case ast::TypeKind::Named:
        return types_.find(static_cast<const ast::NamedType&>(reference).name.value);
      case ast::TypeKind::List: {
        const Type* of = typeFromAst(*static_cast<const ast::ListType&>(reference).type);
        return of != nullptr ? &pool_.listOf(*of) : nullptr;
      }
      case ast::TypeKind::NonNull: {
        const Type* of = typeFromAst(*static_cast<const ast::NonNullType&>(reference).type);
        return of != nullptr ? &pool_.nonNullOf(*of) : nullptr;
      }
    }
    return nullptr;
  }

  const Schema& schema_;
  TypeLookup& types_;
  TypePool& pool_;
  SmallStack<const NamedType*, 32> parentTypes_;
  SmallStack<const Type*, 32> outputTypes_;
  SmallStack<const Field*, 32> fieldDefs_;
  SmallStack<const Type*, 16> inputTypes_;
  SmallStack<const ast::Value*, 16> defaultValues_;
  const Directive* directive_ = nullptr;
  const InputValue* argument_ = nullptr;
  const EnumValue* enumValue_ = nullptr;
};

}  // namespace graph::runtime::validation
