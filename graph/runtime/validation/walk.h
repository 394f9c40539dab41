// The walk over a document shared by the validator and the variable-usage collection (an
// internal header of the validation; rules do not include it).
//
// The order is that of the grammar: an operation's variable definitions, its directives,
// then its selection set; a field's arguments, directives, then its selection set; a
// variable definition's variable, type, default value and directives; and so on. The
// TypeInfo is entered before the listener sees a node and left after it.
//
// A Listener has, for every (Name, Node) of GRAPH_VALIDATION_HOOKS, the members
// `enterName(const Node&)` and `leaveName(const Node&)`, and also
//   setDirectiveLocation(ast::DirectiveLocation)  before the directives of a node;
//   variableUsage(const ast::Variable&, const Type* inputType, const ast::Value* dflt)
//                                                  for each variable used as a value.
// Recursion follows the nesting of the document, which the parser limits.
#pragma once

#include "graph/runtime/ast.h"
#include "graph/runtime/validation/rule.h"
#include "graph/runtime/validation/type_info.h"

namespace graph::runtime::validation {

// Thrown by ValidationContext::report() past the error limit; caught by the validator.
struct ValidationAborted {};

// A listener that ignores everything; listeners derive from it and hide what they need.
struct NullListener {
// The hooks are not virtual. A listener's own member is found because Walker calls through the
// concrete Listener type; a call through a NullListener reference would reach these empty ones.
#define GRAPH_VALIDATION_NULL_HOOK(Name, Node) \
  void enter##Name(const Node&) {}             \
  void leave##Name(const Node&) {}
  GRAPH_VALIDATION_HOOKS(GRAPH_VALIDATION_NULL_HOOK)
#undef GRAPH_VALIDATION_NULL_HOOK
  void setDirectiveLocation(ast::DirectiveLocation) {}
  // Dispatcher hides this one to record the usage in the validation context.
  void variableUsage(const ast::Variable&, const Type*, const ast::Value*) {}
};

// Each visit nests its calls: TypeInfo enter, listener enter, children, listener leave, TypeInfo
// leave. A leave hook therefore sees the same type position as the matching enter hook. The walk
// itself never prunes; skipping a subtree for one rule is the listener's business. When a listener
// throws, the pending leave calls do not run, so the walker and its TypeInfo are left in the
// middle of the document and must not be used for another walk.
template <class Listener>
class Walker {
 public:
  // Both are held by reference and must outlive the walker.
  Walker(TypeInfo& typeInfo, Listener& listener) : ti_(typeInfo), l_(listener) {}

  void document(const ast::Document& document) {
    l_.enterDocument(document);
    for (const ast::Definition* definition : document.definitions()) {
      switch (definition->kind) {
        case ast::DefinitionKind::Operation:
          operation(*static_cast<const ast::OperationDefinition*>(definition));
          break;
        case ast::DefinitionKind::Fragment:
          fragment(*static_cast<const ast::FragmentDefinition*>(definition));
          break;
        // Neither an operation nor a fragment: still walked, so that rules can report on it.
        default:
          typeSystemDefinition(*definition);
      }
    }
    l_.leaveDocument(document);
  }

  // Public like fragment(), so a walk can also start at a single definition; the document hooks
  // then do not run.
  void operation(const ast::OperationDefinition& node) {
    ti_.enterOperationDefinition(node);
    l_.enterOperationDefinition(node);
    for (const ast::VariableDefinition* definition : node.variableDefinitions) variableDefinition(*definition);
    directives(node.directives, operationLocation(node.operation));
    selectionSet(*node.selectionSet);
    // The listener leaves first, while the TypeInfo still stands at the operation.
    l_.leaveOperationDefinition(node);
    ti_.leaveOperationDefinition();
  }

  void fragment(const ast::FragmentDefinition& node) {
    ti_.enterFragmentDefinition(node);
    l_.enterFragmentDefinition(node);
    // The condition goes through the NamedType hooks, as type references elsewhere do.
    namedType(*node.typeCondition);
    directives(node.directives, ast::DirectiveLocation::FragmentDefinition);
    selectionSet(*node.selectionSet);
    l_.leaveFragmentDefinition(node);
    ti_.leaveFragmentDefinition();
  }

 private:
  static ast::DirectiveLocation operationLocation(ast::OperationType type) {
    switch (type) {
      case ast::OperationType::Mutation:
        return ast::DirectiveLocation::Mutation;
      case ast::OperationType::Subscription:
        return ast::DirectiveLocation::Subscription;
      default:
        return ast::DirectiveLocation::Query;
    }
  }

  void variableDefinition(const ast::VariableDefinition& node) {
    ti_.enterVariableDefinition(node);
    l_.enterVariableDefinition(node);
    // The declared variable passes through value() like any other, and would be taken for a usage
    // without this flag. In query ($a: Int) { f(x: $a) } the value hooks run for both $a, but
    // variableUsage() only for the one in f.
    inVariableDefinition_ = true;
    value(*node.variable);
    typeReference(*node.type);
    if (node.defaultValue != nullptr) value(*node.defaultValue);
    directives(node.directives, ast::DirectiveLocation::VariableDefinition);
    // Variable definitions do not nest, so a plain reset is enough. It has to come before the
    // selection set, or the usages there would be lost.
    inVariableDefinition_ = false;
    l_.leaveVariableDefinition(node);
    ti_.leaveVariableDefinition();
  }

  void selectionSet(const ast::SelectionSet& node) {
    ti_.enterSelectionSet();
    l_.enterSelectionSet(node);
    // Selections are visited in document order, which decides the order of the errors.
    for (const ast::Selection* selection : node.selections) {
      switch (selection->kind) {
        case ast::SelectionKind::Field:
          field(*static_cast<const ast::Field*>(selection));
          break;
        case ast::SelectionKind::FragmentSpread:
          fragmentSpread(*static_cast<const ast::FragmentSpread*>(selection));
          break;
        case ast::SelectionKind::InlineFragment:
          inlineFragment(*static_cast<const ast::InlineFragment*>(selection));
          break;
      }
    }
    l_.leaveSelectionSet(node);
    ti_.leaveSelectionSet();
  }

  void field(const ast::Field& node) {
    ti_.enterField(node);
    l_.enterField(node);
    for (const ast::Argument* arg : node.arguments) argument(*arg);
    directives(node.directives, ast::DirectiveLocation::Field);
    // A field without a selection set has a null pointer here; operations and fragments are
    // dereferenced unchecked and must have one.
    if (node.selectionSet != nullptr) selectionSet(*node.selectionSet);
    l_.leaveField(node);
    ti_.leaveField();
  }

  // The named fragment is not followed: its body is visited once, where it is defined. Fragments
  // that spread each other in a cycle therefore cannot make the walk endless. A spread makes no
  // TypeInfo call of its own.
  void fragmentSpread(const ast::FragmentSpread& node) {
    l_.enterFragmentSpread(node);
    directives(node.directives, ast::DirectiveLocation::FragmentSpread);
    l_.leaveFragmentSpread(node);
  }

  void inlineFragment(const ast::InlineFragment& node) {
    ti_.enterInlineFragment(node);
    l_.enterInlineFragment(node);
    // The condition is null for an inline fragment written without a type.
    if (node.typeCondition != nullptr) namedType(*node.typeCondition);
    directives(node.directives, ast::DirectiveLocation::InlineFragment);
    selectionSet(*node.selectionSet);
    l_.leaveInlineFragment(node);
    ti_.leaveInlineFragment();
  }

  // Serves the arguments of fields and of directives. The TypeInfo must enter the argument before
  // value() runs, since the expected type of the value is read from it.
  void argument(const ast::Argument& node) {
    ti_.enterArgument(node);
    l_.enterArgument(node);
    value(*node.value);
    l_.leaveArgument(node);
    ti_.leaveArgument();
  }

  void directives(ast::NodeList<ast::Directive> list, ast::DirectiveLocation location) {
    // Without directives the listener keeps whatever location was set last, so the location has
    // meaning only while a directive is being visited.
    if (list.empty()) return;
    for (const ast::Directive* node : list) {
      // Set for each directive: a default value inside one may not disturb the next.
      l_.setDirectiveLocation(location);
      ti_.enterDirective(*node);
      l_.enterDirective(*node);
      for (const ast::Argument* arg : node->arguments) argument(*arg);
      l_.leaveDirective(*node);
      ti_.leaveDirective();
    }
  }

  // Visits a value and everything nested in it. The caller must already have moved the TypeInfo to
  // the position of the value, except that a list or enum makes its own step here.
  void value(const ast::Value& node) {
    switch (node.kind) {
      case ast::ValueKind::Variable:
        l_.enterValue(node);
        if (!inVariableDefinition_) {
          // The type and default are those of the position, not of the variable's declaration, and
          // the type can be null when the position is unknown to the schema. The call comes
          // between the value's enter and leave hooks.
          l_.variableUsage(*static_cast<const ast::Variable*>(&node), ti_.inputType(), ti_.defaultValue());
        }
        l_.leaveValue(node);
        return;
      case ast::ValueKind::List:
        // Entered before the listener's hook, so inside the list inputType() is the item type: for
        // $a in ids: [$a], with ids of type [Int], the usage is recorded with Int.
        ti_.enterListValue();
        l_.enterValue(node);
        for (const ast::Value* item : static_cast<const ast::ListValue&>(node).values) value(*item);
        l_.leaveValue(node);
        ti_.leaveListValue();
        return;
      case ast::ValueKind::Object:
        // Unlike a list, an object makes no TypeInfo step before its hook: inputType() is still
        // the type expected of the object as a whole.
        l_.enterValue(node);
        for (const ast::ObjectField* field : static_cast<const ast::ObjectValue&>(node).fields) {
          // Moves inputType() to this field's type; the matching leave restores the object's
          // position before the next field.
          ti_.enterObjectField(*field);
          l_.enterObjectField(*field);
          value(*field->value);
          l_.leaveObjectField(*field);
          ti_.leaveObjectField();
        }
        l_.leaveValue(node);
        return;
      case ast::ValueKind::Enum:
        ti_.enterEnumValue(static_cast<const ast::EnumValue&>(node));
        l_.enterValue(node);
        l_.leaveValue(node);
        ti_.leaveEnumValue();
        return;
      default:
        l_.enterValue(node);
        l_.leaveValue(node);
        return;
    }
  }

  // A leaf of the walk: its enter and leave hooks run back to back.
  void namedType(const ast::NamedType& node) {
    l_.enterNamedType(node);
    l_.leaveNamedType(node);
  }

  // Peels the wrappers off and visits only the name inside. [Int!]! passes through NonNull, List
  // and NonNull, then calls the NamedType hooks once, for Int; the wrappers have no hooks here.
  void typeReference(const ast::Type& node) {
    switch (node.kind) {
      case ast::TypeKind::Named:
        namedType(static_cast<const ast::NamedType&>(node));
        return;
      case ast::TypeKind::List:
        typeReference(*static_cast<const ast::ListType&>(node).type);
        return;
      case ast::TypeKind::NonNull:
        typeReference(*static_cast<const ast::NonNullType&>(node).type);
        return;
    }
  }

  // ---- Type-system definitions (not executable; walked for their type references,
  // directives and values) ----

  void typeSystemDefinition(const ast::Definition& node) {
    using K = ast::DefinitionKind;
    using L = ast::DirectiveLocation;
    // The definition is not entered in the TypeInfo; only directives, arguments and values below
    // it make TypeInfo calls.
    l_.enterTypeSystemDefinition(node);
    switch (node.kind) {
      case K::Schema:
      // A definition and its extension share a case and a cast, here and below. The cast is
      // unchecked, so both kinds must use the same node struct.
      case K::SchemaExtension: {
        const auto& schema = static_cast<const ast::SchemaDefinition&>(node);
        directives(schema.directives, L::Schema);
        for (const ast::OperationTypeDefinition* op : schema.operationTypes) namedType(*op->type);
        break;
      }
      case K::ScalarType:
      case K::ScalarTypeExtension:
        // Only the directives are needed, so the common base struct will do.
        directives(static_cast<const ast::TypeDefinition&>(node).directives, L::Scalar);
        break;
      case K::ObjectType:
      case K::ObjectTypeExtension: {
        const auto& type = static_cast<const ast::ObjectTypeDefinition&>(node);
        for (const ast::NamedType* iface : type.interfaces) namedType(*iface);
        directives(type.directives, L::Object);
        for (const ast::FieldDefinition* field : type.fields) fieldDefinition(*field);
        break;
      }
      case K::InterfaceType:
      case K::InterfaceTypeExtension: {
        const auto& type = static_cast<const ast::InterfaceTypeDefinition&>(node);
        for (const ast::NamedType* iface : type.interfaces) namedType(*iface);
        directives(type.directives, L::Interface);
        for (const ast::FieldDefinition* field : type.fields) fieldDefinition(*field);
        break;
      }
      case K::UnionType:
      case K::UnionTypeExtension: {
        const auto& type = static_cast<const ast::UnionTypeDefinition&>(node);
        directives(type.directives, L::Union);
        for (const ast::NamedType* member : type.types) namedType(*member);
        break;
      }
      case K::EnumType:
      case K::EnumTypeExtension: {
        const auto& type = static_cast<const ast::EnumTypeDefinition&>(node);
        directives(type.directives, L::Enum);
        for (const ast::EnumValueDefinition* value : type.values) {
          // Enum values have hooks of their own, which enclose those of their directives.
          l_.enterEnumValueDefinition(*value);
          directives(value->directives, L::EnumValue);
          l_.leaveEnumValueDefinition(*value);
        }
        break;
      }
      case K::InputObjectType:
      case K::InputObjectTypeExtension: {
        const auto& type = static_cast<const ast::InputObjectTypeDefinition&>(node);
        directives(type.directives, L::InputObject);
        // Input fields and arguments are the same kind of node, so the caller has to say which
        // location their directives stand in.
        for (const ast::InputValueDefinition* field : type.fields) inputValueDefinition(*field, L::InputFieldDefinition);
        break;
      }
      case K::Directive: {
        const auto& directive = static_cast<const ast::DirectiveDefinition&>(node);
        for (const ast::InputValueDefinition* arg : directive.arguments) {
          inputValueDefinition(*arg, L::ArgumentDefinition);
        }
        break;
      }
      // Any other kind has no children to visit, but still gets its enter and leave hooks.
      default:
        break;
    }
    l_.leaveTypeSystemDefinition(node);
  }

  void fieldDefinition(const ast::FieldDefinition& node) {
    l_.enterFieldDefinition(node);
    // Arguments come before the field's type, as they are written: f(a: Int): T.
    for (const ast::InputValueDefinition* arg : node.arguments) {
      inputValueDefinition(*arg, ast::DirectiveLocation::ArgumentDefinition);
    }
    typeReference(*node.type);
    directives(node.directives, ast::DirectiveLocation::FieldDefinition);
    l_.leaveFieldDefinition(node);
  }

  // The location is that of the directives on this node: ArgumentDefinition for arguments of
  // fields and directives, InputFieldDefinition for fields of input objects.
  void inputValueDefinition(const ast::InputValueDefinition& node, ast::DirectiveLocation location) {
    l_.enterInputValueDefinition(node);
    typeReference(*node.type);
    if (node.defaultValue != nullptr) value(*node.defaultValue);
    directives(node.directives, location);
    l_.leaveInputValueDefinition(node);
  }

  // In the main walk this is the validation context's own TypeInfo, which is how rules can ask for
  // the type at the current node.
  TypeInfo& ti_;
  Listener& l_;
  // True only inside variableDefinition(); value() then reports no variable usages.
  bool inVariableDefinition_ = false;
};

}  // namespace graph::runtime::validation
