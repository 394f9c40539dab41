/*
 * Implements lookups, type relations and on-demand wrapper types over a schema that is already
 * built. Name lookups use binary search over sorted pointer lists, except for arguments, which are
 * scanned. Membership in abstract types is read from bit sets indexed by a type's position in the
 * schema. Named types are compared by address, so the relations are meaningful only between types
 * of one schema. TypePool resolves references as Schema::findType does, but creates the wrappers
 * the schema lacks.
 */
#include "graph/runtime/schema.h"

#include <algorithm>
#include <array>

namespace graph::runtime {
namespace {

// Indexed by the numeric value of TypeKind, so the order must match the enum's declaration.
constexpr std::array<std::string_view, 8> kTypeKindNames = {
    "SCALAR", "OBJECT", "INTERFACE", "UNION", "ENUM", "INPUT_OBJECT", "LIST", "NON_NULL",
};

// Binary search in a vector of pointers sorted by name().
template <class T>
const T* findByName(const std::vector<const T*>& sorted, std::string_view name) {
  // The list must be sorted by the same byte order that string_view's < uses. lower_bound gives
  // the first name not less than the one sought, so a search for "b" in "a", "c" stops at "c"; the
  // equality check then turns that into null.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const T* element, std::string_view n) { return element->name() < n; });
  return it != sorted.end() && (*it)->name() == name ? *it : nullptr;
}

template <class T>
const T* findInSpan(std::span<const T> values, std::string_view name) {
  for (const T& value : values) {
    if (value.name() == name) return &value;
  }
  return nullptr;
}

// Recurses from the outermost wrapper inward, adding the closing mark after the inner text. For
// `[Int!]!` the outer non-null writes the list first, the list writes `[`, `Int!` and `]`, and the
// final `!` follows.
void appendTypeText(std::string& out, const Type& type) {
  switch (type.kind()) {
    case TypeKind::List:
      out += '[';
      appendTypeText(out, *type.ofType());
      out += ']';
      return;
    case TypeKind::NonNull:
      appendTypeText(out, *type.ofType());
      out += '!';
      return;
    default:
      out += type.name();
  }
}

// An index past the end counts as absent, so a type whose set was left empty simply answers false.
bool testBit(const std::vector<bool>& set, uint32_t index) { return index < set.size() && set[index]; }

}  // namespace

std::string_view typeKindName(TypeKind kind) { return kTypeKindNames[static_cast<std::size_t>(kind)]; }

const ast::Value* AppliedDirective::argument(std::string_view name) const {
  // An applied directive without a syntax node has no arguments to search.
  if (node == nullptr) return nullptr;
  for (const ast::Argument* argument : node->arguments) {
    if (argument->name.value == name) return argument->value;
  }
  return nullptr;
}

// ---- Type -----------------------------------------------------------------------------------

std::string_view Type::name() const { return isNamed() ? named_->name() : std::string_view(); }

std::string Type::toString() const {
  std::string out;
  appendTypeText(out, *this);
  return out;
}

// Wrappers don't matter here: `[Int!]!` is judged by `Int`. Scalars and enums are both input and
// output types.
bool Type::isInputType() const {
  const NamedType& named = namedType();
  return named.isScalar() || named.isEnum() || named.isInputObject();
}

bool Type::isOutputType() const { return !namedType().isInputObject(); }

// ---- NamedType ------------------------------------------------------------------------------

NamedType::~NamedType() = default;

const Field* NamedType::field(std::string_view name) const { return findByName(fieldsByName_, name); }

const EnumValue* NamedType::enumValue(std::string_view name) const { return findByName(enumValuesByName_, name); }

const InputValue* NamedType::inputField(std::string_view name) const {
  return findByName(inputFieldsByName_, name);
}

bool NamedType::implementsInterface(const NamedType& iface) const {
  // Compares addresses, and looks only at the interfaces listed on this type.
  return std::find(interfaces_.begin(), interfaces_.end(), &iface) != interfaces_.end();
}

bool NamedType::isPossibleType(const NamedType& type) const { return testBit(possibleTypeSet_, type.index()); }

bool NamedType::isSubType(const NamedType& type) const { return testBit(subTypeSet_, type.index()); }

// ---- Fields and directives ------------------------------------------------------------------

// Fields and directives have few arguments: a scan is as fast as any index.
const InputValue* Field::argument(std::string_view name) const {
  return findInSpan<InputValue>(arguments_, name);
}

const InputValue* Directive::argument(std::string_view name) const {
  return findInSpan<InputValue>(arguments_, name);
}

// ---- Schema ---------------------------------------------------------------------------------

Schema::Schema() = default;
Schema::~Schema() = default;

const NamedType* Schema::rootType(ast::OperationType operation) const {
  switch (operation) {
    case ast::OperationType::Query:
      return query_;
    case ast::OperationType::Mutation:
      return mutation_;
    case ast::OperationType::Subscription:
      return subscription_;
  }
  return nullptr;
}

const NamedType* Schema::type(std::string_view name) const { return findByName(types_, name); }

const Directive* Schema::directive(std::string_view name) const { return findByName(directiveList_, name); }

const Field* Schema::fieldOf(const NamedType& parent, std::string_view name) const {
  // The meta field is stored once in the schema and not in any type's field list, so it is matched
  // before the normal lookup. For a scalar, enum or input object the name falls through to that
  // lookup.
  if (name == typename_.name() && parent.isComposite()) return &typename_;
  return parent.field(name);
}

// Resolves the innermost name first, then follows the wrapper links outward. A missing link at any
// level gives null, even when the named type exists; nothing is created here.
const Type* Schema::findType(const ast::Type& reference) const {
  switch (reference.kind) {
    case ast::TypeKind::Named:
      return type(reference.as<ast::NamedType>()->name.value);
    case ast::TypeKind::List: {
      const Type* of = findType(*reference.as<ast::ListType>()->type);
      return of != nullptr ? of->listWrapper() : nullptr;
    }
    case ast::TypeKind::NonNull: {
      const Type* of = findType(*reference.as<ast::NonNullType>()->type);
      return of != nullptr ? of->nonNullWrapper() : nullptr;
    }
  }
  return nullptr;
}

// ---- Relations ------------------------------------------------------------------------------

bool isEqualType(const Type& a, const Type& b) {
  if (&a == &b) return true;
  // Wrappers from different pools can be equal without sharing an address, so they are unwrapped
  // in step. Two named types at different addresses are different types.
  if (a.kind() != b.kind() || a.isNamed()) return false;
  return isEqualType(*a.ofType(), *b.ofType());
}

// The order of the checks matters: non-null is settled before lists, and lists before named types.
// `[Int!]!` fits `[Int]`: the outer non-null is dropped, both lists are opened, then `Int!` is
// reduced to `Int`. `[Int]` does not fit `[Int!]`, because a nullable item meets a non-null one.
bool isTypeSubTypeOf(const Type& maybeSubType, const Type& superType) {
  if (&maybeSubType == &superType) return true;
  if (superType.isNonNull()) {
    return maybeSubType.isNonNull() && isTypeSubTypeOf(*maybeSubType.ofType(), *superType.ofType());
  }
  if (maybeSubType.isNonNull()) return isTypeSubTypeOf(*maybeSubType.ofType(), superType);
  if (superType.isList()) return maybeSubType.isList() && isTypeSubTypeOf(*maybeSubType.ofType(), *superType.ofType());
  if (maybeSubType.isList()) return false;
  // Both sides are named types by now, since every wrapper case has returned, so asNamed() cannot
  // be null.
  const NamedType& super = *superType.asNamed();
  const NamedType& sub = *maybeSubType.asNamed();
  return super.isAbstract() && (sub.isObject() || sub.isInterface()) && super.isSubType(sub);
}

bool doTypesOverlap(const NamedType& a, const NamedType& b) {
  if (&a == &b) return true;
  if (a.isAbstract()) {
    if (b.isAbstract()) {
      // Two abstract types overlap if they share one possible type; the cost grows with the length
      // of a's list, as each test against b is a bit lookup.
      for (const NamedType* type : a.possibleTypes()) {
        if (b.isPossibleType(*type)) return true;
      }
      return false;
    }
    return a.isPossibleType(b);
  }
  return b.isAbstract() && b.isPossibleType(a);
}

// ---- TypePool -------------------------------------------------------------------------------

TypePool::~TypePool() = default;

const Type& TypePool::listOf(const Type& ofType) {
  // The schema's own wrapper takes precedence, which keeps addresses comparable with types read
  // from the schema. Wrappers made here never get their own links set, so wrapping them again
  // relies on the pool's map.
  if (const Type* own = ofType.listWrapper()) return *own;
  auto [it, inserted] = lists_.try_emplace(&ofType, nullptr);
  if (inserted) {
    // The constructor is protected and reachable through friendship, which std::make_unique would
    // not have. Each Type sits in its own allocation, so returned references stay valid while
    // owned_ grows, until the pool is destroyed.
    owned_.push_back(std::unique_ptr<Type>(new Type(TypeKind::List, &ofType, &ofType.namedType())));
    it->second = owned_.back().get();
  }
  return *it->second;
}

const Type& TypePool::nonNullOf(const Type& ofType) {
  // Non-null is never nested, so asking twice gives the same type back.
  if (ofType.isNonNull()) return ofType;
  if (const Type* own = ofType.nonNullWrapper()) return *own;
  auto [it, inserted] = nonNulls_.try_emplace(&ofType, nullptr);
  if (inserted) {
    owned_.push_back(std::unique_ptr<Type>(new Type(TypeKind::NonNull, &ofType, &ofType.namedType())));
    it->second = owned_.back().get();
  }
  return *it->second;
}

// The inner type is resolved before any wrapper is made, so an unknown name returns null through
// every level and adds nothing to the pool. For `[[Int]]` where the schema holds only `[Int]`, the
// inner list is the schema's object and just the outer one is created.
const Type* TypePool::fromAst(const ast::Type& reference) {
  switch (reference.kind) {
    case ast::TypeKind::Named:
      return schema_.type(reference.as<ast::NamedType>()->name.value);
    case ast::TypeKind::List: {
      const Type* of = fromAst(*reference.as<ast::ListType>()->type);
      return of != nullptr ? &listOf(*of) : nullptr;
    }
    case ast::TypeKind::NonNull: {
      const Type* of = fromAst(*reference.as<ast::NonNullType>()->type);
      return of != nullptr ? &nonNullOf(*of) : nullptr;
    }
  }
  return nullptr;
}

}  // namespace graph::runtime
