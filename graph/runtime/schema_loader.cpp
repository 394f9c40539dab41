/*
 * Turns a set of GraphQL schema texts into one immutable Schema, or into a list of errors with
 * their places. The builder works in stages that must run in order: parse all texts with the
 * built-in prelude first, register every name, build members and resolve type references, check
 * applied directives and default values, index, validate, and add the introspection fields. A
 * stage that leaves errors stops the load, so later stages can rely on complete data, while within
 * a stage checking goes on in order to report several errors at once. Until then the stages share
 * pointers into vectors of the unfinished schema, so those vectors are reserved to their full size
 * before they are filled.
 */
#include "graph/runtime/schema_loader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "graph/runtime/introspection.h"
#include "graph/runtime/parser.h"
#include "graph/runtime/schema_validation.h"

namespace graph::runtime {

std::string SchemaError::toString() const { return fmt::format("{}:{}: {}", source, line, message); }

// Joins all errors into one, a line for each, in the order they were found. Without errors it
// returns a default-constructed Error.
errors::Error SchemaLoadResult::error() const {
  if (errors.empty()) return {};
  std::string text;
  for (const SchemaError& e : errors) {
    if (!text.empty()) text += '\n';
    text += e.toString();
  }
  return errors::Error(std::move(text));
}

namespace {

// The six kinds of type definitions and of type extensions are in the order of the six
// named type kinds.
TypeKind kindOfDefinition(ast::DefinitionKind kind) {
  // Extension kinds are tested first because they come after the definition kinds in the enum.
  // Both branches subtract the first kind of their group, so the third definition kind and the
  // third extension kind both give 2. Only type definitions and type extensions may be passed;
  // another kind would give a meaningless TypeKind.
  if (kind >= ast::DefinitionKind::ScalarTypeExtension) {
    return static_cast<TypeKind>(static_cast<int>(kind) - static_cast<int>(ast::DefinitionKind::ScalarTypeExtension));
  }
  return static_cast<TypeKind>(static_cast<int>(kind) - static_cast<int>(ast::DefinitionKind::ScalarType));
}

// How the messages about extensions name a kind.
std::string_view kindWord(TypeKind kind) {
  switch (kind) {
    case TypeKind::Scalar:
      return "scalar";
    case TypeKind::Object:
      return "object";
    case TypeKind::Interface:
      return "interface";
    case TypeKind::Union:
      return "union";
    case TypeKind::Enum:
      return "enum";
    case TypeKind::InputObject:
      return "input object";
    // Only the wrapper kinds get here, and kindOfDefinition() does not produce them from a type
    // definition or extension.
    default:
      return "";
  }
}

std::string_view operationWord(ast::OperationType operation) { return ast::operationTypeName(operation); }

// The whole literal must be consumed and be in range: "9223372036854775807" passes, while
// "9223372036854775808" is one too large and makes from_chars report out of range. An empty
// literal fails too.
bool fitsInt64(std::string_view literal) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  return ec == std::errc() && end == literal.data() + literal.size();
}

}  // namespace

// Builds one Schema from parsed sources. Everything it makes is owned by the Schema from
// the start; only the builder changes it, and only before it is handed out.
class SchemaBuilder {
 public:
  // The span is only borrowed, so the caller's sources must stay alive until load() has parsed
  // them.
  explicit SchemaBuilder(std::span<const SchemaSource> sources) : sources_(sources), schema_(new Schema()) {}

  // Runs the stages; && stops at the first one that fails. It can run only once per builder,
  // because success gives the schema away and fail() moves the errors out.
  SchemaLoadResult load() {
    if (!parseAll() || !collect() || !buildMembers() || !checkDirectivesAndDefaults()) return fail();
    // Validation gets a schema whose indexes, parent links and possible types are already in
    // place, so this has to come before validate().
    finalize();
    if (!validate()) return fail();
    appendIntrospectionFields();
    // The two fields added to the query type may have moved its field vector, which leaves the
    // sorted pointers and the arguments' parent links stale. The second run rebuilds them and
    // indexes the new fields.
    finalize();
    // The schema points into the syntax trees, for example for default values and applied
    // directives, so it has to share ownership of the documents beyond the life of the builder.
    for (Doc& doc : docs_) schema_->documents_.push_back(doc.document);
    SchemaLoadResult result;
    result.schema = std::shared_ptr<const Schema>(schema_.release());
    return result;
  }

 private:
  // A parsed source. The prelude flag decides whether what it defines counts as built in, and so
  // whether a later clash is reported as a redefinition of something built in.
  struct Doc {
    std::shared_ptr<const ast::Document> document;
    bool prelude = false;
    std::string_view name() const { return document->source().name(); }
  };

  // Where a message points: a document and a position in it.
  using Where = SchemaPlace;

  // Pairs a node with its document, because a type may be spread over several sources and each
  // message must name the right one. The Doc pointers hold because docs_ no longer grows once
  // parseAll() is done.
  struct TypeNode {
    const ast::TypeDefinition* node;
    const Doc* doc;
  };

  // One named type and all the nodes that contribute to it. Both places that create an entry add a
  // node at once, so nodes is not empty when buildType() reads its front.
  struct TypeEntry {
    NamedType* type = nullptr;
    std::vector<TypeNode> nodes;  // the definition (when there is one) first, then the extensions
    // Stays false for a type that exists only through extensions; such a type gets no description.
    bool defined = false;
  };

  struct DirectiveEntry {
    Directive* directive;
    const ast::DirectiveDefinition* node;
    const Doc* doc;
  };

  // Directives applied at one place, maybe written in several nodes (a type and its
  // extensions), checked once all types are complete.
  struct Application {
    // Points at the directive list inside the schema element itself, so that element must not move
    // before checkApplication() has run.
    std::vector<AppliedDirective>* out;
    std::vector<std::pair<ast::NodeList<ast::Directive>, const Doc*>> lists;
    ast::DirectiveLocation location;
    // Set for fields, arguments, input fields and enum values, the elements that "deprecated" can
    // mark. It is null for types and for the schema.
    Deprecatable* deprecatable = nullptr;
    // Set only for scalar types, as the target of "specifiedBy".
    NamedType* scalar = nullptr;
  };

  // A default value waiting for its check. It can't be checked when it is read, because its type
  // may be an enum or input object whose members are not built yet.
  struct DefaultValue {
    InputValue* value;
    const Doc* doc;
  };

  // ---- Errors -------------------------------------------------------------------------------

  void error(const Where& where, std::string message) { errors_.push_back(schemaErrorAt(where, std::move(message))); }

  // Leaves result.schema unset; the unfinished schema is destroyed with the builder.
  SchemaLoadResult fail() {
    SchemaLoadResult result;
    result.errors = std::move(errors_);
    return result;
  }

  static Where at(const Doc& doc, const ast::Location& loc) { return {doc.name(), loc}; }

  // ---- 1. Parsing ---------------------------------------------------------------------------

  bool parseAll() {
    ParseOptions options;
    // Lets a source without any definitions through instead of making it a syntax error.
    options.allowEmpty = true;
    docs_.reserve(sources_.size() + 1);
    // A syntax error is recorded and the remaining sources are still parsed, so one load reports
    // an error for every source that fails. The text is copied into the Source, which makes the
    // document independent of the caller's buffers.
    auto parseOne = [&](std::string_view name, std::string_view text, bool prelude) {
      ParseResult parsed = parse(Source(std::string(text), std::string(name)), options);
      if (!parsed.ok()) {
        SchemaError e;
        e.source = std::string(name);
        e.line = parsed.error->line;
        e.column = parsed.error->column;
        e.message = parsed.error->message;
        errors_.push_back(std::move(e));
        return;
      }
      docs_.push_back(Doc{std::move(parsed.document), prelude});
    };
    // The prelude goes first for two reasons: its names are registered before the user's, so a
    // clash is reported at the user's definition, and fallbackWhere() expects it at index 0 with
    // user sources from index 1.
    parseOne(kPreludeSourceName, preludeText(), true);
    for (const SchemaSource& source : sources_) parseOne(source.name, source.text, false);
    return errors_.empty();
  }

  // ---- 2. Registration and extensions -------------------------------------------------------

  bool collect() {
    // Type extensions wait until the definitions of all documents are registered, so an extension
    // may come before its type or in an earlier source.
    std::vector<TypeNode> extensions;
    for (const Doc& doc : docs_) {
      for (const ast::Definition* definition : doc.document->definitions()) {
        switch (definition->kind) {
          case ast::DefinitionKind::Operation:
            error(at(doc, definition->loc), "Operation definitions are not allowed in a schema.");
            break;
          case ast::DefinitionKind::Fragment:
            error(at(doc, definition->loc), "Fragment definitions are not allowed in a schema.");
            break;
          case ast::DefinitionKind::Schema:
            // The first schema definition wins, also across sources. Later ones are reported and
            // ignored.
            if (schemaDefinition_.first != nullptr) {
              error(at(doc, definition->loc), "Must provide only one schema definition.");
            } else {
              schemaDefinition_ = {definition->as<ast::SchemaDefinition>(), &doc};
            }
            break;
          case ast::DefinitionKind::SchemaExtension:
            schemaExtensions_.emplace_back(definition->as<ast::SchemaExtension>(), &doc);
            break;
          case ast::DefinitionKind::Directive:
            registerDirective(*definition->as<ast::DirectiveDefinition>(), doc);
            break;
          // What remains is a type definition or a type extension. Both are read through the same
          // TypeDefinition base, and kindOfDefinition() later tells their kinds.
          default: {
            const auto* node = definition->as<ast::TypeDefinition>();
            if (definition->isTypeDefinition()) {
              registerType(*node, doc);
            } else {
              extensions.push_back({node, &doc});
            }
          }
        }
      }
    }
    for (const TypeNode& extension : extensions) applyExtension(extension);
    return errors_.empty();
  }

  TypeEntry* findEntry(std::string_view name) {
    auto it = entries_.find(name);
    return it != entries_.end() ? it->second : nullptr;
  }

  // Creates the type and its entry, with the type owned by the schema and the entry by entryList_.
  // The entry is allocated on its own, so the raw pointer in entries_ survives growth of the list.
  // The caller must first check that the name is free: emplace() would leave an existing mapping
  // as it is and the new entry could not be found by name.
  TypeEntry& newEntry(TypeKind kind, std::string_view name, bool builtIn) {
    auto* type = new NamedType(kind, name);
    schema_->ownedTypes_.emplace_back(type);
    type->builtIn_ = builtIn;
    auto& entry = entryList_.emplace_back(std::make_unique<TypeEntry>());
    entry->type = type;
    entries_.emplace(name, entry.get());
    return *entry;
  }

  // Registers the name and kind only; members wait for buildMembers(), so types can refer to each
  // other in any order. On a duplicate the first definition stays and the message depends on
  // whether that one is built in.
  void registerType(const ast::TypeDefinition& node, const Doc& doc) {
    std::string_view name = node.name.value;
    if (TypeEntry* existing = findEntry(name)) {
      if (existing->type->isBuiltIn()) {
        error(at(doc, node.name.loc),
              fmt::format("Type \"{}\" already exists in the schema. It cannot also be defined in this type definition.",
                          name));
      } else {
        error(at(doc, node.name.loc), fmt::format("There can be only one type named \"{}\".", name));
      }
      return;
    }
    TypeEntry& entry = newEntry(kindOfDefinition(node.kind), name, doc.prelude);
    entry.nodes.push_back({&node, &doc});
    entry.defined = true;
  }

  // Adds an extension to its type, or creates the type when there is no definition of that name.
  // The first extension then fixes the kind: after "extend type A", an "extend enum A" is rejected
  // with 'Cannot extend non-enum type "A".'
  void applyExtension(const TypeNode& extension) {
    const ast::TypeDefinition& node = *extension.node;
    const Doc& doc = *extension.doc;
    std::string_view name = node.name.value;
    TypeKind kind = kindOfDefinition(node.kind);
    // Only the prelude may extend a type with a reserved name. This comes before the lookup so
    // that a user's extension can't create such a type either.
    if (!doc.prelude && isReservedName(name)) {
      error(at(doc, node.name.loc), reservedNameMessage(name));
      return;
    }
    TypeEntry* entry = findEntry(name);
    if (entry == nullptr) {
      entry = &newEntry(kind, name, doc.prelude);
    } else if (entry->type->kind() != kind) {
      // The word names the kind of the extension, not the kind the existing type has.
      error(at(doc, node.name.loc), fmt::format("Cannot extend non-{} type \"{}\".", kindWord(kind), name));
      return;
    }
    entry->nodes.push_back(extension);
  }

  // Registers a directive with its name, flags and locations. Its arguments are left to
  // buildMembers(), since their types may not be registered yet.
  void registerDirective(const ast::DirectiveDefinition& node, const Doc& doc) {
    std::string_view name = node.name.value;
    auto it = directives_.find(name);
    if (it != directives_.end()) {
      if (it->second.directive->isBuiltIn()) {
        error(at(doc, node.name.loc),
              fmt::format("Directive \"@{}\" already exists in the schema. It cannot be redefined.", name));
      } else {
        error(at(doc, node.name.loc), fmt::format("There can be only one directive named \"@{}\".", name));
      }
      return;
    }
    auto* directive = new Directive();
    schema_->ownedDirectives_.emplace_back(directive);
    directive->name_ = name;
    directive->description_ = descriptionOf(node.description);
    directive->repeatable_ = node.repeatable;
    directive->builtIn_ = doc.prelude;
    for (const ast::DirectiveLocationName* location : node.locations) {
      directive->locations_.push_back(location->location);
      // One bit per location: the location with enum value 3 sets bit 3, which is 8. A location
      // written twice appears twice in the list but doesn't change the mask. Enum values must stay
      // below the bit width of the mask.
      directive->locationMask_ |= 1u << static_cast<unsigned>(location->location);
    }
    directives_.emplace(name, DirectiveEntry{directive, &node, &doc});
    directiveOrder_.push_back(directive);
  }

  static std::string_view descriptionOf(const ast::StringValue* description) {
    return description != nullptr ? description->value : std::string_view();
  }

  // ---- 3. Members, type references, root types ----------------------------------------------

  bool buildMembers() {
    // Walks the ordered list and not the hash map, so that errors come out in definition order.
    for (const Directive* directive : directiveOrder_) {
      const DirectiveEntry& entry = directives_.at(directive->name());
      auto* mutableDirective = entry.directive;
      std::string owner = fmt::format("@{}", directive->name());
      buildInputValues(mutableDirective->arguments_, {{entry.node->arguments, entry.doc}},
                       ast::DirectiveLocation::ArgumentDefinition,
                       [&](std::string_view arg) { return fmt::format("Argument \"{}({}:)\" can only be defined once.", owner, arg); });
      origins_.elements[directive] = {at(*entry.doc, entry.node->name.loc), {}};
    }
    for (const auto& entry : entryList_) buildType(*entry);
    // Has to follow the loop over the types: the default root types look up their place in
    // origins_.elements, which buildType() fills, and at() throws for a missing key.
    buildRootTypes();
    return errors_.empty();
  }

  // Returns the one list type over the given type, made on first use and cached on the inner type.
  // Two references to "[Int]" therefore share one Type object. The schema owns the wrapper and the
  // cache only points to it.
  const Type* internList(const Type& of) {
    Type& inner = const_cast<Type&>(of);  // made by this builder, not yet shared
    if (inner.list_ == nullptr) {
      auto* wrapper = new Type(TypeKind::List, &of, &of.namedType());
      schema_->ownedWrappers_.emplace_back(wrapper);
      inner.list_ = wrapper;
    }
    return inner.list_;
  }

  const Type* internNonNull(const Type& of) {
    // A non-null type is its own non-null form, so wrapping twice has no effect.
    if (of.isNonNull()) return &of;
    Type& inner = const_cast<Type&>(of);  // made by this builder, not yet shared
    if (inner.nonNull_ == nullptr) {
      auto* wrapper = new Type(TypeKind::NonNull, &of, &of.namedType());
      schema_->ownedWrappers_.emplace_back(wrapper);
      inner.nonNull_ = wrapper;
    }
    return inner.nonNull_;
  }

  // Resolves from the inside out: "[Int!]!" finds Int, then gets Int!, [Int!] and [Int!]!, each
  // one cached on the one before. An unknown name is reported once, at the name, and the null
  // result passes up through the wrappers without further errors.
  const Type* resolve(const ast::Type& reference, const Doc& doc) {
    switch (reference.kind) {
      case ast::TypeKind::Named: {
        const auto& named = *reference.as<ast::NamedType>();
        TypeEntry* entry = findEntry(named.name.value);
        if (entry == nullptr) {
          error(at(doc, named.name.loc), fmt::format("Unknown type \"{}\".", named.name.value));
          return nullptr;
        }
        return entry->type;
      }
      case ast::TypeKind::List: {
        const Type* of = resolve(*reference.as<ast::ListType>()->type, doc);
        return of != nullptr ? internList(*of) : nullptr;
      }
      case ast::TypeKind::NonNull: {
        const Type* of = resolve(*reference.as<ast::NonNullType>()->type, doc);
        return of != nullptr ? internNonNull(*of) : nullptr;
      }
    }
    return nullptr;
  }

  // Builds arguments or input fields from one or more node lists and queues their directives and
  // default values. A repeated name is reported with the caller's message and dropped, so the
  // first one stays.
  template <class DuplicateMessage>
  void buildInputValues(std::vector<InputValue>& out,
                        const std::vector<std::pair<ast::NodeList<ast::InputValueDefinition>, const Doc*>>& lists,
                        ast::DirectiveLocation location, DuplicateMessage duplicateMessage) {
    std::size_t count = 0;
    for (const auto& [nodes, doc] : lists) count += nodes.size();
    // The address of each value is stored in defaults_, applications_ and origins_, so the vector
    // must not reallocate while it is filled. Two fields in a definition and one in an extension
    // reserve 3; skipped duplicates only leave room unused.
    out.reserve(count);
    for (const auto& [nodes, doc] : lists) {
      for (const ast::InputValueDefinition* node : nodes) {
        bool duplicate = std::any_of(out.begin(), out.end(),
                                     [&](const InputValue& v) { return v.name() == node->name.value; });
        if (duplicate) {
          error(at(*doc, node->name.loc), duplicateMessage(node->name.value));
          continue;
        }
        InputValue& value = out.emplace_back();
        value.name_ = node->name.value;
        value.description_ = descriptionOf(node->description);
        value.type_ = resolve(*node->type, *doc);
        value.defaultValue_ = node->defaultValue;
        if (node->defaultValue != nullptr) defaults_.push_back({&value, doc});
        applications_.push_back({&value.directives_, {{node->directives, doc}}, location, &value, nullptr});
        // Keeps two places, the name and the type reference, so that validation can point at
        // either one.
        origins_.elements[&value] = {at(*doc, node->name.loc), at(*doc, node->type->loc)};
      }
    }
  }

  template <class Def>
  static const Def& nodeAs(const TypeNode& node) {
    // The cast is unchecked. It holds because applyExtension() turns away nodes whose kind differs
    // from the type's.
    return static_cast<const Def&>(*node.node);  // an extension is a node of its definition's shape
  }

  // Fills one type from its definition and all its extensions, in that order. Directives are only
  // queued here, to be checked when every type is complete.
  void buildType(TypeEntry& entry) {
    NamedType& type = *entry.type;
    const TypeNode& first = entry.nodes.front();
    if (entry.defined) type.description_ = descriptionOf(first.node->description);
    origins_.elements[&type] = {at(*first.doc, first.node->name.loc), {}};

    Application application{&type.directives_, {}, ast::DirectiveLocation::Scalar};
    // All nodes share one Application, so a directive that is not repeatable counts as used twice
    // when it stands on both the type and an extension of it.
    for (const TypeNode& node : entry.nodes) application.lists.emplace_back(node.node->directives, node.doc);

    switch (type.kind()) {
      case TypeKind::Scalar:
        application.location = ast::DirectiveLocation::Scalar;
        application.scalar = &type;
        break;
      case TypeKind::Object:
        application.location = ast::DirectiveLocation::Object;
        buildFieldsAndInterfaces<ast::ObjectTypeDefinition>(entry);
        break;
      case TypeKind::Interface:
        application.location = ast::DirectiveLocation::Interface;
        buildFieldsAndInterfaces<ast::InterfaceTypeDefinition>(entry);
        break;
      case TypeKind::Union:
        application.location = ast::DirectiveLocation::Union;
        for (const TypeNode& node : entry.nodes) {
          for (const ast::NamedType* member : nodeAs<ast::UnionTypeDefinition>(node).types) {
            // An unknown member is left out of both lists, which keeps possibleTypes_ and its
            // origins in step: entry i of one belongs to entry i of the other. Members that are
            // not objects stay in for now.
            if (const Type* resolved = resolve(*member, *node.doc)) {
              type.possibleTypes_.push_back(resolved->asNamed());
              origins_.members[&type].push_back(at(*node.doc, member->name.loc));
            }
          }
        }
        break;
      case TypeKind::Enum: {
        application.location = ast::DirectiveLocation::Enum;
        std::size_t count = 0;
        for (const TypeNode& node : entry.nodes) count += nodeAs<ast::EnumTypeDefinition>(node).values.size();
        // Reserved for all nodes together, because pointers to the values are stored below.
        type.enumValues_.reserve(count);
        for (const TypeNode& node : entry.nodes) {
          for (const ast::EnumValueDefinition* valueNode : nodeAs<ast::EnumTypeDefinition>(node).values) {
            if (hasEnumValue(type, valueNode->name.value)) {
              error(at(*node.doc, valueNode->name.loc),
                    fmt::format("Enum value \"{}.{}\" can only be defined once.", type.name(), valueNode->name.value));
              continue;
            }
            EnumValue& value = type.enumValues_.emplace_back();
            value.name_ = valueNode->name.value;
            value.description_ = descriptionOf(valueNode->description);
            applications_.push_back(
                {&value.directives_, {{valueNode->directives, node.doc}}, ast::DirectiveLocation::EnumValue, &value});
            origins_.elements[&value] = {at(*node.doc, valueNode->name.loc), {}};
          }
        }
        break;
      }
      case TypeKind::InputObject: {
        application.location = ast::DirectiveLocation::InputObject;
        std::vector<std::pair<ast::NodeList<ast::InputValueDefinition>, const Doc*>> lists;
        // The lists of all nodes go into a single call. Separate calls could reallocate the vector
        // and break the pointers stored by the earlier ones.
        for (const TypeNode& node : entry.nodes) {
          lists.emplace_back(nodeAs<ast::InputObjectTypeDefinition>(node).fields, node.doc);
        }
        buildInputValues(type.inputFields_, lists, ast::DirectiveLocation::InputFieldDefinition,
                         [&](std::string_view field) {
                           return fmt::format("Field \"{}.{}\" can only be defined once.", type.name(), field);
                         });
        break;
      }
      default:
        break;
    }
    // Queued after the switch, which has set the final location and the scalar target.
    applications_.push_back(std::move(application));
  }

  static bool hasEnumValue(const NamedType& type, std::string_view name) {
    return std::any_of(type.enumValues_.begin(), type.enumValues_.end(),
                       [&](const EnumValue& v) { return v.name() == name; });
  }

  // Shared by objects and interfaces, whose nodes both have interfaces and fields. Names are
  // unique across the definition and its extensions, and the first field of a name stays.
  template <class Def>
  void buildFieldsAndInterfaces(TypeEntry& entry) {
    NamedType& type = *entry.type;
    std::size_t count = 0;
    for (const TypeNode& node : entry.nodes) count += nodeAs<Def>(node).fields.size();
    // Fields must not move either: their addresses go into applications_ and origins_.
    type.fields_.reserve(count);
    for (const TypeNode& node : entry.nodes) {
      const Def& def = nodeAs<Def>(node);
      for (const ast::NamedType* iface : def.interfaces) {
        // As with union members, an unresolved interface is skipped in both lists so that their
        // positions still match.
        if (const Type* resolved = resolve(*iface, *node.doc)) {
          type.interfaces_.push_back(resolved->asNamed());
          origins_.interfaces[&type].push_back(at(*node.doc, iface->name.loc));
        }
      }
      for (const ast::FieldDefinition* fieldNode : def.fields) {
        bool duplicate = std::any_of(type.fields_.begin(), type.fields_.end(),
                                     [&](const Field& f) { return f.name() == fieldNode->name.value; });
        if (duplicate) {
          error(at(*node.doc, fieldNode->name.loc),
                fmt::format("Field \"{}.{}\" can only be defined once.", type.name(), fieldNode->name.value));
          continue;
        }
        Field& field = type.fields_.emplace_back();
        field.name_ = fieldNode->name.value;
        field.description_ = descriptionOf(fieldNode->description);
        field.type_ = resolve(*fieldNode->type, *node.doc);
        std::string owner = fmt::format("{}.{}", type.name(), field.name());
        buildInputValues(field.arguments_, {{fieldNode->arguments, node.doc}}, ast::DirectiveLocation::ArgumentDefinition,
                         [&](std::string_view arg) {
                           return fmt::format("Argument \"{}({}:)\" can only be defined once.", owner, arg);
                         });
        applications_.push_back({&field.directives_,
                                 {{fieldNode->directives, node.doc}},
                                 ast::DirectiveLocation::FieldDefinition,
                                 &field});
        origins_.elements[&field] = {at(*node.doc, fieldNode->name.loc), at(*node.doc, fieldNode->type->loc)};
      }
    }
  }

  // Sets the query, mutation and subscription types from the schema definition, then from the
  // schema extensions, then, if there is no definition, from the default names.
  void buildRootTypes() {
    // Records which operations were named, even if the type was unknown. A null root alone would
    // not show that, and a second entry for the same operation would pass as the first.
    std::array<bool, 3> fromDefinition{};
    auto setRoot = [&](const ast::OperationTypeDefinition& op, const Doc& doc, bool extension) {
      auto index = static_cast<std::size_t>(op.operation);
      const NamedType*& root = rootSlot(op.operation);
      // Resolved before the duplicate check, so an unknown type is reported even in an entry that
      // is itself a duplicate.
      const Type* type = resolve(*op.type, doc);
      if (root != nullptr || fromDefinition[index]) {
        if (extension) {
          error(at(doc, op.loc), fmt::format("Type for {} already defined in the schema. It cannot be redefined.",
                                             operationWord(op.operation)));
        } else {
          error(at(doc, op.loc), fmt::format("There can be only one {} type in schema.", operationWord(op.operation)));
        }
        return;
      }
      fromDefinition[index] = true;
      if (type != nullptr) {
        root = type->asNamed();
        origins_.roots[index] = at(doc, op.type->name.loc);
      }
    };
    Application application{&schema_->directives_, {}, ast::DirectiveLocation::Schema};
    if (const auto& [node, doc] = schemaDefinition_; node != nullptr) {
      schema_->description_ = descriptionOf(node->description);
      application.lists.emplace_back(node->directives, doc);
      for (const ast::OperationTypeDefinition* op : node->operationTypes) setRoot(*op, *doc, false);
    }
    for (const auto& [node, doc] : schemaExtensions_) {
      application.lists.emplace_back(node->directives, doc);
      for (const ast::OperationTypeDefinition* op : node->operationTypes) setRoot(*op, *doc, true);
    }
    applications_.push_back(std::move(application));
    // An explicit schema definition turns the default names off: a type called "Mutation" is then
    // an ordinary type unless the definition or an extension names it as a root.
    if (schemaDefinition_.first != nullptr) return;
    // The order has to match the values of ast::OperationType, because the index is cast to it
    // below.
    constexpr std::array<std::string_view, 3> kDefaultNames = {"Query", "Mutation", "Subscription"};
    for (std::size_t i = 0; i < kDefaultNames.size(); ++i) {
      const NamedType*& root = rootSlot(static_cast<ast::OperationType>(i));
      // Operations named in an extension keep their type. With "extend schema { query: Root }" and
      // a type "Mutation", the roots are Root and Mutation, and subscription stays null.
      if (fromDefinition[i]) continue;
      if (TypeEntry* entry = findEntry(kDefaultNames[i])) {
        root = entry->type;
        origins_.roots[i] = origins_.elements.at(entry->type).name;
      }
    }
  }

  // Returns a reference to the pointer in the schema, so callers can both read and assign the
  // root.
  const NamedType*& rootSlot(ast::OperationType operation) {
    switch (operation) {
      case ast::OperationType::Mutation:
        return schema_->mutation_;
      case ast::OperationType::Subscription:
        return schema_->subscription_;
      default:
        return schema_->query_;
    }
  }

  // ---- 3b. Applied directives and default values --------------------------------------------

  bool checkDirectivesAndDefaults() {
    // Runs when all members exist, so a value can be checked against enum values or input fields
    // that only an extension adds.
    for (Application& application : applications_) checkApplication(application);
    for (const DefaultValue& d : defaults_) {
      if (d.value->type_ == nullptr) continue;
      checkValue(*d.value->defaultValue_, *d.value->type_, *d.doc);
      d.value->defaultText_ = introspection::valueText(*d.value->defaultValue_);
    }
    return errors_.empty();
  }

  const Directive* findDirective(std::string_view name) const {
    auto it = directives_.find(name);
    return it != directives_.end() ? it->second.directive : nullptr;
  }

  // Checks each directive for existence, then location, then repetition, and stops at the first
  // failure. What passes is added to the element's list and its built-in effect is applied at
  // once.
  void checkApplication(Application& application) {
    // Covers all lists of the application, not just one node, which is how repetition across
    // extensions is found.
    std::vector<const Directive*> used;
    for (const auto& [nodes, doc] : application.lists) {
      for (const ast::Directive* node : nodes) {
        std::string_view name = node->name.value;
        const Directive* directive = findDirective(name);
        if (directive == nullptr) {
          error(at(*doc, node->loc), fmt::format("Unknown directive \"@{}\".", name));
          continue;
        }
        if (!directive->allowsLocation(application.location)) {
          error(at(*doc, node->loc), fmt::format("Directive \"@{}\" may not be used on {}.", name,
                                                 ast::directiveLocationName(application.location)));
          continue;
        }
        if (!directive->isRepeatable()) {
          if (std::find(used.begin(), used.end(), directive) != used.end()) {
            error(at(*doc, node->loc),
                  fmt::format("The directive \"@{}\" can only be used once at this location.", name));
            continue;
          }
          used.push_back(directive);
        }
        checkDirectiveArguments(*directive, *node, *doc);
        // Added even when an argument was wrong; the recorded error makes the load fail anyway.
        application.out->push_back({directive, node});
        applyBuiltInDirective(application, *directive, application.out->back());
      }
    }
  }

  void checkDirectiveArguments(const Directive& directive, const ast::Directive& node, const Doc& doc) {
    std::vector<std::string_view> seen;
    for (const ast::Argument* argument : node.arguments) {
      std::string_view name = argument->name.value;
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        error(at(doc, argument->name.loc), fmt::format("There can be only one argument named \"{}\".", name));
        continue;
      }
      // Noted before the lookup, so an unknown argument given twice is reported once as unknown
      // and once as a duplicate.
      seen.push_back(name);
      const InputValue* definition = directive.argument(name);
      if (definition == nullptr) {
        error(at(doc, argument->name.loc),
              fmt::format("Unknown argument \"{}\" on directive \"@{}\".", name, directive.name()));
        continue;
      }
      if (definition->type_ != nullptr) checkValue(*argument->value, *definition->type_, doc);
    }
    // Looks only at whether a name was given. An explicit null for a non-null argument counts as
    // given and has already been reported by checkValue(), so it does not cause a second error
    // here.
    for (const InputValue& definition : directive.arguments()) {
      if (definition.type_ == nullptr || !definition.isRequired()) continue;
      if (std::find(seen.begin(), seen.end(), definition.name()) == seen.end()) {
        error(at(doc, node.loc),
              fmt::format("Directive \"@{}\" argument \"{}\" of type \"{}\" is required, but it was not provided.",
                          directive.name(), definition.name(), definition.type().toString()));
      }
    }
  }

  // Gives the two directives with a built-in meaning their effect. The name alone is not enough:
  // the directive must come from the prelude.
  void applyBuiltInDirective(Application& application, const Directive& directive, const AppliedDirective& applied) {
    if (!directive.isBuiltIn()) return;
    if (directive.name() == "deprecated" && application.deprecatable != nullptr) {
      // Set even when there is no usable reason; the reason is taken only from a string literal.
      application.deprecatable->deprecated_ = true;
      if (const ast::Value* reason = applied.argument("reason")) {
        if (const auto* text = reason->as<ast::StringValue>()) application.deprecatable->reason_ = text->value;
      }
    } else if (directive.name() == "specifiedBy" && application.scalar != nullptr) {
      if (const ast::Value* url = applied.argument("url")) {
        if (const auto* text = url->as<ast::StringValue>()) application.scalar->specifiedByURL_ = text->value;
      }
    }
  }

  // Checks a constant value against an input type, with the messages of the validation of
  // literal values.
  void checkValue(const ast::Value& value, const Type& type, const Doc& doc) {
    // Non-null is peeled off first, so null has just one place where it is an error. Past this
    // block, null is valid for every type.
    if (type.isNonNull()) {
      if (value.kind == ast::ValueKind::Null) {
        error(at(doc, value.loc), fmt::format("Expected value of type \"{}\", found null.", type.toString()));
        return;
      }
      checkValue(value, *type.ofType(), doc);
      return;
    }
    if (value.kind == ast::ValueKind::Null) return;
    if (type.isList()) {
      if (const auto* list = value.as<ast::ListValue>()) {
        // Each item is checked against the item type, so [1, null] fits [Int], while for [Int!]
        // the null is reported.
        for (const ast::Value* item : list->values) checkValue(*item, *type.ofType(), doc);
      } else {
        // A value that is not a list stands for a list of one item. The rule applies at each
        // level: 5 against [[Int]] is checked against [Int] and then against Int, and is accepted.
        checkValue(value, *type.ofType(), doc);
      }
      return;
    }
    const NamedType& named = *type.asNamed();
    if (named.isInputObject()) {
      checkInputObjectValue(value, named, doc);
      return;
    }
    if (named.isEnum()) {
      const auto* enumValue = value.as<ast::EnumValue>();
      // A quoted string is not an enum value, even when its text equals one of the names.
      if (enumValue == nullptr) {
        error(at(doc, value.loc), fmt::format("Enum \"{}\" cannot represent non-enum value: {}.", named.name(),
                                              ast::printValue(value)));
      } else if (!hasEnumValue(named, enumValue->value)) {
        error(at(doc, value.loc),
              fmt::format("Value \"{}\" does not exist in \"{}\" enum.", enumValue->value, named.name()));
      }
      return;
    }
    if (named.isScalar()) {
      checkScalarValue(value, named, doc);
      return;
    }
    // Object, interface and union types end up here; no literal can represent them.
    error(at(doc, value.loc),
          fmt::format("Expected value of type \"{}\", found {}.", type.toString(), ast::printValue(value)));
  }

  // Reports each problem of an object literal: repeated and unknown fields, wrong values, and
  // required fields that are missing. Nested objects are handled through checkValue().
  void checkInputObjectValue(const ast::Value& value, const NamedType& type, const Doc& doc) {
    const auto* object = value.as<ast::ObjectValue>();
    if (object == nullptr) {
      error(at(doc, value.loc),
            fmt::format("Expected value of type \"{}\", found {}.", type.name(), ast::printValue(value)));
      return;
    }
    std::vector<std::string_view> seen;
    for (const ast::ObjectField* field : object->fields) {
      std::string_view name = field->name.value;
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        error(at(doc, field->name.loc), fmt::format("There can be only one input field named \"{}\".", name));
        continue;
      }
      seen.push_back(name);
      // Searches the fields directly because inputFieldsByName_ is still empty at this stage;
      // finalize() fills it later.
      auto definition = std::find_if(type.inputFields_.begin(), type.inputFields_.end(),
                                     [&](const InputValue& f) { return f.name() == name; });
      if (definition == type.inputFields_.end()) {
        error(at(doc, field->name.loc), fmt::format("Field \"{}\" is not defined by type \"{}\".", name, type.name()));
        continue;
      }
      if (definition->type_ != nullptr) checkValue(*field->value, *definition->type_, doc);
    }
    // As with directive arguments, only presence counts. An explicit null for a non-null field was
    // already reported with its value.
    for (const InputValue& definition : type.inputFields_) {
      if (definition.type_ == nullptr || !definition.isRequired()) continue;
      if (std::find(seen.begin(), seen.end(), definition.name()) == seen.end()) {
        error(at(doc, value.loc), fmt::format("Field \"{}.{}\" of required type \"{}\" was not provided.", type.name(),
                                              definition.name(), definition.type().toString()));
      }
    }
  }

  void checkScalarValue(const ast::Value& value, const NamedType& type, const Doc& doc) {
    if (!type.isBuiltIn()) return;  // a custom scalar accepts every literal
    std::string_view name = type.name();
    std::string printed = ast::printValue(value);
    if (name == "Int") {
      if (const auto* number = value.as<ast::IntValue>()) {
        // Int covers 64 bits here, more than the 32 bits of the GraphQL specification, so
        // 3000000000 is accepted.
        if (!fitsInt64(number->value)) {
          error(at(doc, value.loc),
                fmt::format("Int cannot represent non 64-bit signed integer value: {}", number->value));
        }
      } else {
        error(at(doc, value.loc), fmt::format("Int cannot represent non-integer value: {}", printed));
      }
    } else if (name == "Float") {
      // Integer literals are valid floats, so 1 is as good as 1.0. The range is not checked.
      if (value.kind != ast::ValueKind::Int && value.kind != ast::ValueKind::Float) {
        error(at(doc, value.loc), fmt::format("Float cannot represent non numeric value: {}", printed));
      }
    } else if (name == "String") {
      if (value.kind != ast::ValueKind::String) {
        error(at(doc, value.loc), fmt::format("String cannot represent a non string value: {}", printed));
      }
    } else if (name == "Boolean") {
      if (value.kind != ast::ValueKind::Boolean) {
        error(at(doc, value.loc), fmt::format("Boolean cannot represent a non boolean value: {}", printed));
      }
    } else if (name == "ID") {
      // An ID may be written as "42" or as 42, but not as 4.2.
      if (value.kind != ast::ValueKind::String && value.kind != ast::ValueKind::Int) {
        error(at(doc, value.loc), fmt::format("ID cannot represent a non-string and non-integer value: {}", printed));
      }
    }
  }

  // ---- 4. Indexes and links -----------------------------------------------------------------

  template <class T>
  static std::vector<const T*> sortedByName(std::span<const T> values) {
    // The result points into the given vector, so it goes stale when that vector reallocates and
    // has to be built again.
    std::vector<const T*> out;
    out.reserve(values.size());
    for (const T& value : values) out.push_back(&value);
    std::sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->name() < b->name(); });
    return out;
  }

  // Gives each value its position and its owner. Every caller passes exactly one of the three
  // parents and null for the other two, which tells arguments of fields, arguments of directives
  // and input fields apart.
  static void linkInputValues(std::vector<InputValue>& values, const Field* field, const Directive* directive,
                              const NamedType* type) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i].index_ = static_cast<uint32_t>(i);
      values[i].parentField_ = field;
      values[i].parentDirective_ = directive;
      values[i].parentType_ = type;
    }
  }

  // (Re)builds every index and back link; run again after fields were added.
  void finalize() {
    Schema& schema = *schema_;
    schema.types_.clear();
    // ownedTypes_ keeps creation order; types_ is the list sorted by name. For types created as
    // User, Int, Query, index_ becomes 2, 0, 1.
    for (const auto& type : schema.ownedTypes_) schema.types_.push_back(type.get());
    std::sort(schema.types_.begin(), schema.types_.end(),
              [](const NamedType* a, const NamedType* b) { return a->name() < b->name(); });
    for (std::size_t i = 0; i < schema.types_.size(); ++i) {
      // index_ is the type's position in the sorted list and its bit in the type sets below, so it
      // must be set before those are filled.
      const_cast<NamedType*>(schema.types_[i])->index_ = static_cast<uint32_t>(i);
    }
    schema.directiveList_.assign(directiveOrder_.begin(), directiveOrder_.end());
    std::sort(schema.directiveList_.begin(), schema.directiveList_.end(),
              [](const Directive* a, const Directive* b) { return a->name() < b->name(); });
    for (const auto& owned : schema.ownedDirectives_) linkInputValues(owned->arguments_, nullptr, owned.get(), nullptr);

    const std::size_t count = schema.types_.size();
    for (const auto& owned : schema.ownedTypes_) {
      NamedType& type = *owned;
      for (std::size_t i = 0; i < type.fields_.size(); ++i) {
        Field& field = type.fields_[i];
        field.parent_ = &type;
        field.index_ = static_cast<uint32_t>(i);
        linkInputValues(field.arguments_, &field, nullptr, nullptr);
      }
      type.fieldsByName_ = sortedByName<Field>(type.fields_);
      for (std::size_t i = 0; i < type.enumValues_.size(); ++i) {
        type.enumValues_[i].parent_ = &type;
        type.enumValues_[i].index_ = static_cast<uint32_t>(i);
      }
      type.enumValuesByName_ = sortedByName<EnumValue>(type.enumValues_);
      linkInputValues(type.inputFields_, nullptr, nullptr, &type);
      type.inputFieldsByName_ = sortedByName<InputValue>(type.inputFields_);
      // Gives each set one false entry per type, which also clears the bits of an earlier run.
      if (type.isAbstract()) {
        type.possibleTypeSet_.assign(count, false);
        type.subTypeSet_.assign(count, false);
      }
      // For interfaces this list is derived by the loop below, so it must be emptied or a second
      // run would append everything again. For unions it is the source data from buildType() and
      // must stay.
      if (type.isInterface()) type.possibleTypes_.clear();
    }
    // Interfaces learn their implementations in definition order; union members are set.
    for (const auto& owned : schema.ownedTypes_) {
      // This needs its own loop: an object may come before its interface, whose sets must already
      // be sized and cleared when the object enters itself.
      NamedType& type = *owned;
      if (type.isObject() || type.isInterface()) {
        for (const NamedType* iface : type.interfaces_) {
          // Only abstract types have sized sets, so any other type named here must be skipped
          // before its set is indexed.
          if (!iface->isInterface()) continue;
          auto& target = const_cast<NamedType&>(*iface);
          // The bit guards against a second entry when a type lists the same interface twice.
          if (type.isObject() && !target.possibleTypeSet_[type.index_]) {
            target.possibleTypes_.push_back(&type);
            target.possibleTypeSet_[type.index_] = true;
          }
          // Implementing interfaces count as subtypes but not as possible types. If File is an
          // object and Res an interface, and both implement Node, then Node has the possible type
          // File and the subtypes Res and File. Only interfaces a type lists itself are followed.
          target.subTypeSet_[type.index_] = true;
        }
      } else if (type.isUnion()) {
        for (const NamedType* member : type.possibleTypes_) {
          // A member that is not an object gets no bit, though it remains in possibleTypes_.
          if (!member->isObject()) continue;
          type.possibleTypeSet_[member->index_] = true;
          type.subTypeSet_[member->index_] = true;
        }
      }
    }
  }

  // ---- 5. Validation ------------------------------------------------------------------------

  bool validate() {
    origins_.fallback = fallbackWhere();
    // Passed in creation order, beside the schema's own list, which is sorted by name.
    std::vector<const NamedType*> types;
    types.reserve(schema_->ownedTypes_.size());
    for (const auto& owned : schema_->ownedTypes_) types.push_back(owned.get());
    // Replaces errors_ instead of appending, which loses nothing because validation starts only
    // when the list is empty.
    errors_ = validateTypeSystem(*schema_, types, directiveOrder_, origins_);
    return errors_.empty();
  }

  // The place for messages that belong to no particular element: the schema definition if there is
  // one, else the first user source, and the prelude only when no source was given.
  Where fallbackWhere() const {
    if (schemaDefinition_.first != nullptr) return at(*schemaDefinition_.second, schemaDefinition_.first->loc);
    const Doc& doc = docs_.size() > 1 ? docs_[1] : docs_[0];
    return Where{doc.name(), ast::Location{0, 1, 1}};
  }

  // ---- 6. Introspection fields of the query root --------------------------------------------

  void appendIntrospectionFields() {
    // Dereferences the query root, so one must be set by now. Running after validate() also means
    // that validation sees only the fields that came from the sources.
    auto& query = const_cast<NamedType&>(*schema_->query_);
    // The prelude has to define these three types, since the results of the lookups are used
    // directly.
    const NamedType* schemaType = findEntry("__Schema")->type;
    const NamedType* typeType = findEntry("__Type")->type;
    const NamedType* stringType = findEntry("String")->type;

    Field schemaField;
    schemaField.name_ = "__schema";
    schemaField.description_ = "Access to the schema: its types, directives and root types.";
    schemaField.type_ = internNonNull(*schemaType);

    Field typeField;
    typeField.name_ = "__type";
    typeField.description_ = "The named type of the given name, if the schema has one.";
    // Nullable, unlike the type of "__schema", because the name asked for may not exist.
    typeField.type_ = typeType;
    InputValue& name = typeField.arguments_.emplace_back();
    name.name_ = "name";
    name.description_ = "The exact name of the type.";
    name.type_ = internNonNull(*stringType);

    // This may move the existing fields, so pointers to them taken earlier must not be used until
    // finalize() has run again.
    query.fields_.reserve(query.fields_.size() + 2);
    query.fields_.push_back(std::move(schemaField));
    query.fields_.push_back(std::move(typeField));

    // Kept on the schema and not in the field list of a type, so finalize() gives it neither a
    // parent nor an index.
    Field& typename_ = schema_->typename_;
    typename_.name_ = "__typename";
    typename_.description_ = "The name of the object's type.";
    typename_.type_ = internNonNull(*stringType);
  }

  std::span<const SchemaSource> sources_;
  std::unique_ptr<Schema> schema_;
  std::vector<SchemaError> errors_;
  std::vector<Doc> docs_;

  // For lookup by name. The keys are views into the syntax trees, which docs_ keeps alive.
  std::unordered_map<std::string_view, TypeEntry*> entries_;
  std::vector<std::unique_ptr<TypeEntry>> entryList_;  // in definition order
  std::unordered_map<std::string_view, DirectiveEntry> directives_;
  // In definition order, which the hash map doesn't keep.
  std::vector<Directive*> directiveOrder_;
  std::pair<const ast::SchemaDefinition*, const Doc*> schemaDefinition_{nullptr, nullptr};
  std::vector<std::pair<const ast::SchemaExtension*, const Doc*>> schemaExtensions_;

  // Work queued by buildMembers() for checkDirectivesAndDefaults(). Its pointers lead into the
  // schema's vectors and are not used after that stage.
  std::vector<Application> applications_;
  std::vector<DefaultValue> defaults_;
  // Source places keyed by the address of the schema element, so the keys hold only while the
  // elements stay where they are. Validation is the last to use them.
  SchemaOrigins origins_;
};

SchemaLoadResult loadSchema(std::span<const SchemaSource> sources) { return SchemaBuilder(sources).load(); }

SchemaLoadResult loadSchema(std::span<const std::pair<std::string_view, std::string_view>> sources) {
  std::vector<SchemaSource> converted;
  converted.reserve(sources.size());
  for (const auto& [name, text] : sources) converted.push_back({name, text});
  // The converted list has to live only until this call returns, because the builder is finished
  // by then.
  return loadSchema(converted);
}

}  // namespace graph::runtime
