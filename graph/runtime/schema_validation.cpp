/*
 * Checks a built schema against the GraphQL type system rules and returns the broken ones as a
 * list of errors. validateTypeSystem makes a validator for a single run, which goes through the
 * root types, the directives and the types, and then follows references between definitions to
 * find cycles. A broken rule does not end the run: errors gather in one shared list, so later
 * checks must cope with a schema that earlier ones have faulted. Names and type references are
 * located through SchemaOrigins by the address of the element, so the origins must have been
 * recorded for these very objects.
 */
#include "graph/runtime/schema_validation.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace graph::runtime {
namespace {

using Where = SchemaPlace;

std::string_view operationWord(ast::OperationType operation) { return ast::operationTypeName(operation); }

const std::vector<SchemaPlace>& placesOf(const std::unordered_map<const NamedType*, std::vector<SchemaPlace>>& map,
                                         const NamedType& type) {
  // A static empty list lets the function return a reference even when the type has no entry; a
  // local one would dangle.
  static const std::vector<SchemaPlace> kNone;
  auto it = map.find(&type);
  return it == map.end() ? kNone : it->second;
}

// Checks the rules of the type system over a built schema, collecting its errors in the
// order of the definitions.
class TypeSystemValidator {
 public:
  // Keeps only references and spans, so the schema, both lists and the origins must outlive the
  // validator. The order of the two lists sets the order of the errors.
  TypeSystemValidator(const Schema& schema, std::span<const NamedType* const> types,
                      std::span<const Directive* const> directives, const SchemaOrigins& origins)
      : schema_(schema), types_(types), directives_(directives), origins_(origins) {}

  // The key is a plain address, so types, fields, arguments, enum values and directives share one
  // map. An element must not move after its place was recorded, and at() adds no entry for one
  // that is absent.
  const Where& nameOf(const void* element) const { return origins_.elements.at(element).name; }
  const Where& typeOf(const void* element) const { return origins_.elements.at(element).type; }

  // The place of a @deprecated applied to an element, else the element's name.
  Where deprecationOf(const void* element, std::span<const AppliedDirective> directives) const {
    // Only the location is replaced below. The source stays that of the name, since a directive is
    // written in the same source as the element it is applied to.
    Where where = nameOf(element);
    for (const AppliedDirective& applied : directives) {
      if (applied.definition->isBuiltIn() && applied.definition->name() == "deprecated") where.loc = applied.node->loc;
    }
    return where;
  }

  // Must not see the `__schema` and `__type` fields that the loader appends to the query root, as
  // it would report them as reserved. Validation therefore has to come before that step.
  void checkName(const void* element, std::string_view name) {
    if (isReservedName(name)) error(nameOf(element), reservedNameMessage(name));
  }

  // Can be used once per validator, because the error list is moved out at the end. Built-in
  // definitions are skipped; the introspection types would otherwise fail the reserved name check.
  std::vector<SchemaError> run() {
    validateRootTypes();
    for (const Directive* directive : directives_) {
      if (!directive->isBuiltIn()) validateDirective(*directive);
    }
    for (const NamedType* type : types_) {
      if (!type->isBuiltIn()) validateType(*type);
    }
    // The cycle checks look across definitions, so they run once over the whole schema and not
    // once per type.
    validateInputObjectCycles();
    validateDirectiveCycles();
    return std::move(errors_);
  }

  void validateRootTypes() {
    const Schema& schema = schema_;
    if (schema.queryType() == nullptr) {
      // There is no type to point at here, so the error takes the fallback place.
      error(origins_.fallback, "Query root type must be provided.");
    } else if (!schema.queryType()->isObject()) {
      error(origins_.roots[0], fmt::format("Query root type must be Object type, it cannot be {}.", schema.queryType()->name()));
    }
    if (schema.mutationType() != nullptr && !schema.mutationType()->isObject()) {
      error(origins_.roots[1], fmt::format("Mutation root type must be Object type if provided, it cannot be {}.",
                                         schema.mutationType()->name()));
    }
    if (schema.subscriptionType() != nullptr && !schema.subscriptionType()->isObject()) {
      error(origins_.roots[2], fmt::format("Subscription root type must be Object type if provided, it cannot be {}.",
                                         schema.subscriptionType()->name()));
    }
    // The index in this array is also the index into origins_.roots and the numeric value of the
    // operation type in the casts below. All three must keep the order query, mutation,
    // subscription.
    const std::array<const NamedType*, 3> roots = {schema.queryType(), schema.mutationType(), schema.subscriptionType()};
    for (std::size_t i = 0; i < roots.size(); ++i) {
      for (std::size_t j = i + 1; j < roots.size(); ++j) {
        // Null roots are left out, or two absent operations would count as the same type. Each
        // pair is compared once and the error stands at the later root: one type used for all
        // three gives errors for (0,1), (0,2) and (1,2).
        if (roots[i] != nullptr && roots[i] == roots[j]) {
          error(origins_.roots[j],
                fmt::format("All root types must be different, \"{}\" type is used as {} and {} root types.",
                            roots[i]->name(), operationWord(static_cast<ast::OperationType>(i)),
                            operationWord(static_cast<ast::OperationType>(j))));
        }
      }
    }
  }

  void validateDirective(const Directive& directive) {
    checkName(&directive, directive.name());
    for (const InputValue& arg : directive.arguments()) {
      checkName(&arg, arg.name());
      if (!arg.type().isInputType()) {
        error(typeOf(&arg), fmt::format("The type of @{}({}:) must be Input Type but got: {}.", directive.name(),
                                        arg.name(), arg.type().toString()));
      }
      // Required means non-null without a default. `a: Int! @deprecated` is an error, because
      // callers could not stop passing it, while `a: Int! = 1 @deprecated` is accepted.
      if (arg.isRequired() && arg.isDeprecated()) {
        error(deprecationOf(&arg, arg.directives()),
              fmt::format("Required argument @{}({}:) cannot be deprecated.", directive.name(), arg.name()));
      }
    }
  }

  void validateType(const NamedType& type) {
    checkName(&type, type.name());
    switch (type.kind()) {
      case TypeKind::Object:
      // Interfaces may implement other interfaces, so both kinds go through the same two checks.
      case TypeKind::Interface:
        validateFields(type);
        validateInterfaces(type);
        break;
      case TypeKind::Union:
        validateUnion(type);
        break;
      case TypeKind::Enum:
        if (type.enumValues().empty()) {
          error(nameOf(&type), fmt::format("Enum type {} must define one or more values.", type.name()));
        }
        for (const EnumValue& value : type.enumValues()) checkName(&value, value.name());
        break;
      case TypeKind::InputObject:
        validateInputFields(type);
        break;
      // A scalar has no parts to check beyond its name.
      default:
        break;
    }
  }

  void validateFields(const NamedType& type) {
    if (type.fields().empty()) {
      error(nameOf(&type), fmt::format("Type {} must define one or more fields.", type.name()));
    }
    for (const Field& field : type.fields()) {
      checkName(&field, field.name());
      if (!field.type().isOutputType()) {
        error(typeOf(&field), fmt::format("The type of {}.{} must be Output Type but got: {}.", type.name(),
                                          field.name(), field.type().toString()));
      }
      for (const InputValue& arg : field.arguments()) {
        checkName(&arg, arg.name());
        if (!arg.type().isInputType()) {
          error(typeOf(&arg), fmt::format("The type of {}.{}({}:) must be Input Type but got: {}.", type.name(),
                                          field.name(), arg.name(), arg.type().toString()));
        }
        if (arg.isRequired() && arg.isDeprecated()) {
          error(deprecationOf(&arg, arg.directives()),
                fmt::format("Required argument {}.{}({}:) cannot be deprecated.", type.name(), field.name(), arg.name()));
        }
      }
    }
  }

  // Each entry passes a chain of tests, and the first one that fails ends the work on that entry,
  // so one mistake does not bring further errors about missing fields.
  void validateInterfaces(const NamedType& type) {
    const std::vector<Where>& wheres = placesOf(origins_.interfaces, type);
    std::vector<const NamedType*> seen;
    for (std::size_t i = 0; i < type.interfaces().size(); ++i) {
      const NamedType& iface = *type.interfaces()[i];
      // Places and interfaces are matched by index. The origins must hold one place for each
      // listed interface, duplicates included, in the same order.
      const Where& where = wheres[i];
      if (!iface.isInterface()) {
        error(where, fmt::format("Type {} must only implement Interface types, it cannot implement {}.", type.name(),
                                 iface.name()));
        continue;
      }
      // This has to be tested on its own: compared with itself, a type has all the needed
      // interfaces and fields, so the checks below would stay silent.
      if (&iface == &type) {
        error(where,
              fmt::format("Type {} cannot implement itself because it would create a circular reference.", type.name()));
        continue;
      }
      if (std::find(seen.begin(), seen.end(), &iface) != seen.end()) {
        error(where, fmt::format("Type {} can only implement {} once.", type.name(), iface.name()));
        continue;
      }
      // Recorded only after the kind and self tests, so a non-interface listed twice gets the kind
      // error twice and not the "once" error.
      seen.push_back(&iface);
      validateImplementsAncestors(type, iface, where);
      validateImplementsInterface(type, iface);
    }
  }

  // Looks only at the interfaces that iface lists itself. That is enough for longer chains: once
  // the type lists the missing interface, that one goes through the same check in turn.
  void validateImplementsAncestors(const NamedType& type, const NamedType& iface, const Where& where) {
    for (const NamedType* transitive : iface.interfaces()) {
      if (type.implementsInterface(*transitive)) continue;
      // With `interface A implements B` and `interface B implements A`, checking A finds A among
      // the interfaces of B. Asking A to implement itself would be wrong advice, so the cycle is
      // reported instead.
      if (transitive == &type) {
        error(where, fmt::format("Type {} cannot implement {} because it would create a circular reference.",
                                 type.name(), iface.name()));
      } else {
        error(where, fmt::format("Type {} must implement {} because it is implemented by {}.", type.name(),
                                 transitive->name(), iface.name()));
      }
    }
  }

  void validateImplementsInterface(const NamedType& type, const NamedType& iface) {
    for (const Field& ifaceField : iface.fields()) {
      const Field* field = type.field(ifaceField.name());
      if (field == nullptr) {
        error(nameOf(&type), fmt::format("Interface field {}.{} expected but {} does not provide it.", iface.name(),
                                         ifaceField.name(), type.name()));
        continue;
      }
      // The result type may be narrower than the interface's: `String!` satisfies `String`, but
      // not the other way round. A mismatch does not skip the arguments, which are checked as
      // well.
      if (!isTypeSubTypeOf(field->type(), ifaceField.type())) {
        error(typeOf(field), fmt::format("Interface field {}.{} expects type {} but {}.{} is type {}.", iface.name(),
                                         ifaceField.name(), ifaceField.type().toString(), type.name(), field->name(),
                                         field->type().toString()));
      }
      for (const InputValue& ifaceArg : ifaceField.arguments()) {
        const InputValue* arg = field->argument(ifaceArg.name());
        if (arg == nullptr) {
          error(nameOf(field),
                fmt::format("Interface field argument {}.{}({}:) expected but {}.{} does not provide it.", iface.name(),
                            ifaceField.name(), ifaceArg.name(), type.name(), field->name()));
          continue;
        }
        // Unlike results, argument types must match exactly; `Int!` in place of `Int` is an error.
        if (!isEqualType(arg->type(), ifaceArg.type())) {
          error(typeOf(arg), fmt::format("Interface field argument {}.{}({}:) expects type {} but {}.{}({}:) is type {}.",
                                         iface.name(), ifaceField.name(), ifaceArg.name(), ifaceArg.type().toString(),
                                         type.name(), field->name(), arg->name(), arg->type().toString()));
        }
      }
      for (const InputValue& arg : field->arguments()) {
        // Extra arguments are allowed if they are optional. A query written against the interface
        // does not know them and could not supply a required one.
        if (ifaceField.argument(arg.name()) == nullptr && arg.isRequired()) {
          error(nameOf(&arg),
                fmt::format("Object field {}.{} includes required argument {} that is missing from the Interface field {}.{}.",
                            type.name(), field->name(), arg.name(), iface.name(), ifaceField.name()));
        }
      }
    }
  }

  void validateUnion(const NamedType& type) {
    if (type.possibleTypes().empty()) {
      error(nameOf(&type), fmt::format("Union type {} must define one or more member types.", type.name()));
    }
    const std::vector<Where>& wheres = placesOf(origins_.members, type);
    std::vector<const NamedType*> seen;
    for (std::size_t i = 0; i < type.possibleTypes().size(); ++i) {
      const NamedType& member = *type.possibleTypes()[i];
      if (std::find(seen.begin(), seen.end(), &member) != seen.end()) {
        error(wheres[i], fmt::format("Union type {} can only include type {} once.", type.name(), member.name()));
        continue;
      }
      // Recorded before the kind test, unlike in validateInterfaces, so a non-object member listed
      // twice gets one kind error and one "once" error.
      seen.push_back(&member);
      if (!member.isObject()) {
        error(wheres[i], fmt::format("Union type {} can only include Object types, it cannot include {}.", type.name(),
                                     member.name()));
      }
    }
  }

  void validateInputFields(const NamedType& type) {
    if (type.inputFields().empty()) {
      error(nameOf(&type), fmt::format("Input Object type {} must define one or more fields.", type.name()));
    }
    for (const InputValue& field : type.inputFields()) {
      checkName(&field, field.name());
      if (!field.type().isInputType()) {
        error(typeOf(&field), fmt::format("The type of {}.{} must be Input Type but got: {}.", type.name(),
                                          field.name(), field.type().toString()));
      }
      if (field.isRequired() && field.isDeprecated()) {
        error(deprecationOf(&field, field.directives()),
              fmt::format("Required input field {}.{} cannot be deprecated.", type.name(), field.name()));
      }
    }
  }

  // An input object must not reach itself through fields of non-null input object types.
  void validateInputObjectCycles() {
    // visited holds types ever entered, pathIndex only those on the current path, with the length
    // of the path when they were entered.
    std::unordered_set<const NamedType*> visited;
    std::unordered_map<const NamedType*, std::size_t> pathIndex;
    std::vector<const InputValue*> path;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const NamedType&)> visit = [&](const NamedType& type) {
      if (!visited.insert(&type).second) return;
      pathIndex[&type] = path.size();
      for (const InputValue& field : type.inputFields()) {
        const Type& fieldType = field.type();
        // Only a direct non-null reference can make a value impossible to write. A nullable field
        // can end the chain with null and a list such as `[A!]!` with an empty list. The order of
        // the tests matters, as ofType() is read only once the type is known to be a wrapper.
        if (!fieldType.isNonNull() || !fieldType.ofType()->isNamed() || !fieldType.namedType().isInputObject()) continue;
        const NamedType& target = fieldType.namedType();
        path.push_back(&field);
        auto cycle = pathIndex.find(&target);
        if (cycle == pathIndex.end()) {
          visit(target);
        } else {
          std::string names;
          // Starts where the target was entered, leaving out fields that merely led to the cycle.
          // For `A { b: B! }` and `B { a: A! }`, A has index 0, the path is b, a, and the error at
          // field b shows "b.a".
          for (std::size_t i = cycle->second; i < path.size(); ++i) {
            if (!names.empty()) names += '.';
            names += path[i]->name();
          }
          error(nameOf(path[cycle->second]),
                fmt::format("Cannot reference Input Object \"{}\" within itself through a series of non-null fields: \"{}\".",
                            target.name(), names));
        }
        path.pop_back();
      }
      // The type leaves the path but stays in visited. If it kept its index, a second route to a
      // finished type would be taken for a cycle.
      pathIndex.erase(&type);
    };
    for (const NamedType* type : types_) {
      if (type->isInputObject() && !type->isBuiltIn()) visit(*type);
    }
  }

  // A directive definition must not use itself, directly on its arguments or through the
  // types of its arguments.
  void validateDirectiveCycles() {
    for (const Directive* directive : directives_) {
      if (directive->isBuiltIn()) continue;
      // Fresh for each directive, since a type searched for one directive still has to be searched
      // for the next.
      std::unordered_set<const NamedType*> seenTypes;
      std::vector<const NamedType*> pending;
      bool found = false;
      auto scan = [&](std::span<const AppliedDirective> applied) {
        // Compares definitions by address and keeps an earlier hit, so later scans cannot reset
        // it.
        for (const AppliedDirective& a : applied) found = found || a.definition == directive;
      };
      auto scanValues = [&](std::span<const InputValue> values) {
        for (const InputValue& value : values) {
          scan(value.directives());
          // Lists and non-null wrappers are stripped, as any mention of the type counts here. The
          // set also makes the search end when input types refer to each other.
          if (seenTypes.insert(&value.type().namedType()).second) pending.push_back(&value.type().namedType());
        }
      };
      scanValues(directive->arguments());
      // Stops at the first hit, so a directive gets at most one error however many ways lead back
      // to it.
      while (!pending.empty() && !found) {
        const NamedType* type = pending.back();
        pending.pop_back();
        scan(type->directives());
        for (const EnumValue& value : type->enumValues()) scan(value.directives());
        // Enums contribute their values and input objects their fields, whose types join the
        // pending ones. `directive @d(x: I) on INPUT_FIELD_DEFINITION` with `input I { f: Int @d
        // }` is found here.
        scanValues(type->inputFields());
      }
      if (found) {
        error(nameOf(directive), fmt::format("Directive \"@{}\" must not reference itself.", directive->name()));
      }
    }
  }

 private:
  void error(const Where& where, std::string message) { errors_.push_back(schemaErrorAt(where, std::move(message))); }

  const Schema& schema_;
  std::span<const NamedType* const> types_;
  std::span<const Directive* const> directives_;
  const SchemaOrigins& origins_;
  std::vector<SchemaError> errors_;
};

}  // namespace

// The source name is copied into the error, so the error does not depend on the place it was made
// from.
SchemaError schemaErrorAt(const SchemaPlace& place, std::string message) {
  SchemaError e;
  e.source = std::string(place.source);
  e.line = place.loc.line;
  e.column = place.loc.column;
  e.message = std::move(message);
  return e;
}

// Two underscores are needed: `_id` is allowed, `__id` is reserved.
bool isReservedName(std::string_view name) { return name.starts_with("__"); }

std::string reservedNameMessage(std::string_view name) {
  return fmt::format("Name \"{}\" must not begin with \"__\", which is reserved by GraphQL introspection.", name);
}

// The validator is a temporary that lives only for this call, and the returned errors own their
// texts. An empty list means no checked rule was broken.
std::vector<SchemaError> validateTypeSystem(const Schema& schema, std::span<const NamedType* const> types,
                                            std::span<const Directive* const> directives,
                                            const SchemaOrigins& origins) {
  return TypeSystemValidator(schema, types, directives, origins).run();
}

}  // namespace graph::runtime
