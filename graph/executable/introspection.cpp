// Introspection: the objects __Schema, __Type, __Field, __InputValue, __EnumValue and
// __Directive written from the introspection records over the schema, with the same
// machinery as the service's own objects: one executor per field, each with its own field
// context, fault protection and the field middleware.
//
// The records give every value (introspection.h): the types and directives sorted by name,
// fields without "__" names and without deprecated ones unless asked, empty lists for the
// kinds a list does not apply to, defaults as GraphQL text, and nulls for empty descriptions.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/executable/execution.h"
#include "graph/executable/object_writer.h"
#include "graph/runtime/field_set.h"

namespace executable {
namespace {

using introspection::DirectiveRecord;
using introspection::EnumValueRecord;
using introspection::FieldRecord;
using introspection::InputValueRecord;
using introspection::SchemaRecord;
using introspection::TypeRecord;

// These names serve twice: writeObject takes them for the object being written, and every
// pushField call below records them in the field context as the object the field belongs to.
constexpr std::string_view kSchemaType = "__Schema";
constexpr std::string_view kTypeType = "__Type";
constexpr std::string_view kFieldType = "__Field";
constexpr std::string_view kInputValueType = "__InputValue";
constexpr std::string_view kEnumValueType = "__EnumValue";
constexpr std::string_view kDirectiveType = "__Directive";

// The names each object satisfies when fields are collected, so a fragment on __Type applies to a
// __Type object. GraphQL's introspection types implement no interfaces and belong to no unions, so
// the object's own name is enough.
constexpr std::string_view kSchemaImplementors[] = {kSchemaType};
constexpr std::string_view kTypeImplementors[] = {kTypeType};
constexpr std::string_view kFieldImplementors[] = {kFieldType};
constexpr std::string_view kInputValueImplementors[] = {kInputValueType};
constexpr std::string_view kEnumValueImplementors[] = {kEnumValueType};
constexpr std::string_view kDirectiveImplementors[] = {kDirectiveType};

// Whether a value is computed by a rule (is-method) or copied from the record.
constexpr bool kRule = true;
// introspectionField takes this flag and the nullability flag side by side as plain bools.
// Swapping them compiles without a warning, so the order is is-method first, non-null second.
constexpr bool kRecordField = false;
// Used in two places for each field: in the call that runs its executor and in its row of the
// object's table. The two must agree.
constexpr bool kNonNull = true;
constexpr bool kNullable = false;

// The rest of an introspection field executor once its context `fc` is pushed: fault
// protection, `resolve` (giving a Value) through the field middleware, and `marshal`
// writing the value under the context the middleware passed on. A non-null field without a
// value records "must not be null".
template <class Value, class Resolve, class Marshal>
rt::Written runField(rt::FieldContext& fc, bool nonNull, rt::JsonWriter& w, Resolve resolve, Marshal marshal) {
  // The whole body runs inside protect, so an exception from the middleware, the resolver or the
  // marshaller is handled at this field and does not escape to the enclosing object.
  return rt::protect(fc, w, [&](rt::JsonWriter& out) -> rt::Written {
    // Declared outside the resolver lambda because marshal reads it after resolveField has
    // returned. It stays empty when the middleware answers without calling the resolver.
    std::optional<Value> value;
    // Starts as a copy of the field's own context and is replaced by whatever context the
    // middleware hands to the resolver, so that anything the middleware put there also reaches the
    // sub-fields.
    rt::FieldContext under = fc;
    rt::Resolved r = rt::resolveField(fc, [&](const rt::FieldContext& c) {
      under = c;
      value.emplace(resolve());
      return rt::Resolved(rt::ResultRef::of(*value));
    });
    // Checked before the missing-value test: a resolver that failed has its own error on record,
    // and going on would add a second "must not be null" error for the same field. The null is
    // still reported to the caller through the returned Written, also for a non-null field.
    if (rt::recordErrors(fc, r)) return rt::writeNull(out);
    // Both tests are needed. The first catches middleware that gives back no value; the second
    // catches middleware that gives one without running the resolver, which leaves nothing of type
    // Value to marshal.
    if (!r.value.hasValue() || !value) return nonNull ? rt::nullInNonNull(fc, out) : rt::writeNull(out);
    // The result is set on both contexts, since `fc` is the one protect works with and `under` is
    // the parent of everything marshal writes.
    fc.result = r.value;
    under.result = r.value;
    return marshal(under, *value, out);
  });
}

// An introspection field without arguments: its context (the object's type name, the
// collected field, is-method for values computed by a rule, never a resolver) and the rest.
template <class Value, class Resolve, class Marshal>
rt::Written introspectionField(const rt::FieldContext& ctx, const rt::CollectedField& f, std::string_view object,
                               bool method, bool nonNull, rt::JsonWriter& w, Resolve resolve, Marshal marshal) {
  // The context is a local that runField takes by reference. That holds because the value is
  // resolved and written completely before this function returns.
  rt::FieldContext fc = ctx.pushField(object, f, method, false);
  // Value has to be named by each caller because it cannot be deduced: `resolve` may return
  // anything that Value can be constructed from.
  return runField<Value>(fc, nonNull, w, std::move(resolve), std::move(marshal));
}

// The builder of a field with arguments (__Type.fields, __Type.enumValues): its context,
// the raw arguments with the schema's defaults, and the field's parser. A failure is
// recorded and returned.
errors::Error fieldContextWithArguments(const executionContext& ec, const rt::FieldContext& ctx,
                                        const rt::CollectedField& f, std::string_view object,
                                        const rt::Field& definition,
                                        ParsedArguments (*parse)(const rt::FieldContext&, const rt::ArgumentMap&),
                                        BuiltField& out) {
  // Set before anything can fail below, because both failure paths add their error through this
  // context, which carries the field's place in the response.
  out.fc = ctx.pushField(object, f, kRule, false);
  try {
    // Combines three sources: the definition's arguments with their defaults, the arguments
    // written in the operation, and the operation's variables. For `fields(includeDeprecated: $d)`
    // the value comes from `$d`; for a bare `fields` it comes from the definition. The field's
    // location is passed for error reports.
    rt::ArgumentCoercion raw =
        rt::coerceArgumentValues(definition.arguments(), f.field->arguments, ec.op->variables, f.field->loc);
    std::optional<rt::GraphqlError> error = std::move(raw.error);
    ParsedArguments parsed;
    // The parser sees only arguments that were coerced without error. A failure in either step
    // ends up in the same `error`, so at most one error is recorded for the field's arguments.
    if (!error) {
      parsed = parse(out.fc, raw.values);
      error = std::move(parsed.error);
    }
    if (error) {
      // The message is copied out before the record is moved into the error list; in the opposite
      // order it would be read from a moved-from object.
      errors::Error e(error->message);
      out.fc.addError(std::move(*error));
      return e;
    }
    // The arguments move into their final place first, and only then is their address taken.
    // `fc.args` therefore points into the caller's BuiltField, which must stay where it is while
    // the context is in use: a copy or a move of it would still point at the old object.
    out.args = std::move(parsed.args);
    out.fc.args = &out.args;
    // An empty Error means success; the callers test the returned value as a condition.
    return {};
  } catch (...) {
    // std::current_exception gives the active exception only while it is being handled, so the
    // conversion to an error record has to happen inside this block. The catch-all also covers
    // thrown objects that are not derived from std::exception.
    rt::GraphqlError record = out.fc.recoverFault(std::current_exception());
    errors::Error e(record.message);
    out.fc.addError(std::move(record));
    return e;
  }
}

// A list of records, each element written by `element` under its own context (index and
// the element as result). Every element type of introspection is non-null.
template <class Record, class Element>
rt::Written writeRecords(const rt::FieldContext& ctx, const std::vector<Record>& list, rt::JsonWriter& w,
                         Element element) {
  // Because the elements are declared non-null, an element that ends as null makes the whole list
  // null instead of leaving a gap in it. The list is read by reference, so it has to outlive the
  // call; in this file it is the value held by runField.
  return rt::writeList(
      ctx, w, list.size(),
      [&](rt::FieldContext& elementCtx, std::size_t i, rt::JsonWriter& out) {
        // Set before the element is written, so that code running under the element's context
        // finds the record there.
        elementCtx.result = rt::ResultRef::of(list[i]);
        return element(elementCtx, list[i], out);
      },
      rt::ListOptions{.nonNullElements = true, .mode = listMode(ctx)});
}

// The marshallers of the list types.
auto typeList(const executionContext& ec, const rt::CollectedField& f) {
  // Captures `ec` and `f` by reference, as do the marshallers below. The returned lambda must
  // therefore be used before the field executor that made it returns, which runField ensures by
  // writing the value at once. The same sub-selections are applied to every element.
  return [&ec, &f](const rt::FieldContext& c, const std::vector<TypeRecord>& v, rt::JsonWriter& out) {
    return writeRecords(c, v, out, [&](const rt::FieldContext& e, const TypeRecord& t, rt::JsonWriter& o) {
      return marshalNType2TypeRecord(ec, e, f.selections, &t, o);
    });
  };
}
// Part of a recursion: Type writes its fields, Field writes its type, and that is a Type again.
// Cyclic schema types do not make it endless, because each step goes down one level in the
// operation's nested selections.
auto fieldList(const executionContext& ec, const rt::CollectedField& f) {
  return [&ec, &f](const rt::FieldContext& c, const std::vector<FieldRecord>& v, rt::JsonWriter& out) {
    return writeRecords(c, v, out, [&](const rt::FieldContext& e, const FieldRecord& r, rt::JsonWriter& o) {
      return Field(ec, e, f.selections, r, o);
    });
  };
}
// Shared by the arguments of fields, the arguments of directives and the input fields of a type,
// all of which are lists of InputValueRecord.
auto inputValueList(const executionContext& ec, const rt::CollectedField& f) {
  return [&ec, &f](const rt::FieldContext& c, const std::vector<InputValueRecord>& v, rt::JsonWriter& out) {
    return writeRecords(c, v, out, [&](const rt::FieldContext& e, const InputValueRecord& r, rt::JsonWriter& o) {
      return InputValue(ec, e, f.selections, r, o);
    });
  };
}
// Enum values have only scalar sub-fields, so the nesting ends here, unlike in the lists of types,
// fields and input values.
auto enumValueList(const executionContext& ec, const rt::CollectedField& f) {
  return [&ec, &f](const rt::FieldContext& c, const std::vector<EnumValueRecord>& v, rt::JsonWriter& out) {
    return writeRecords(c, v, out, [&](const rt::FieldContext& e, const EnumValueRecord& r, rt::JsonWriter& o) {
      return EnumValue(ec, e, f.selections, r, o);
    });
  };
}
// Directives lead back into the type recursion through their arguments, whose types are written by
// Type.
auto directiveList(const executionContext& ec, const rt::CollectedField& f) {
  return [&ec, &f](const rt::FieldContext& c, const std::vector<DirectiveRecord>& v, rt::JsonWriter& out) {
    return writeRecords(c, v, out, [&](const rt::FieldContext& e, const DirectiveRecord& r, rt::JsonWriter& o) {
      return Directive(ec, e, f.selections, r, o);
    });
  };
}
// Locations are plain strings, so no execution context is needed. The selections are passed on
// only to fit the common marshaller signature; the marshaller ignores them.
auto locationList(const rt::CollectedField& f) {
  return [&f](const rt::FieldContext& c, const std::vector<std::string_view>& v, rt::JsonWriter& out) {
    return writeRecords(c, v, out, [&](const rt::FieldContext& e, std::string_view location, rt::JsonWriter& o) {
      return marshalNDirectiveLocation2string(e, f.selections, location, o);
    });
  };
}

// The marshallers of the scalar and object types.
auto nonNullType(const executionContext& ec, const rt::CollectedField& f) {
  // Passes the address of a live record, so the null branch of the marshaller is never taken from
  // here.
  return [&ec, &f](const rt::FieldContext& c, const TypeRecord& v, rt::JsonWriter& out) {
    return marshalNType2TypeRecord(ec, c, f.selections, &v, out);
  };
}
// Turns the optional into the pointer form the marshaller expects, with null for absent. The
// pointer refers into the value runField holds, which stays alive until the object is written.
auto nullableType(const executionContext& ec, const rt::CollectedField& f) {
  return [&ec, &f](const rt::FieldContext& c, const std::optional<TypeRecord>& v, rt::JsonWriter& out) {
    return marshalOType2TypeRecord(ec, c, f.selections, v ? &*v : nullptr, out);
  };
}
// Only a view is held between resolving and writing, so the characters have to be owned by
// something that outlives the field, such as the record or the schema behind it.
auto nonNullString(const rt::CollectedField& f) {
  return [&f](const rt::FieldContext& c, std::string_view v, rt::JsonWriter& out) {
    return marshalNString2string(c, f.selections, v, out);
  };
}
// An absent text is written as null without an error, in contrast to a missing value of a non-null
// field.
auto nullableString(const rt::CollectedField& f) {
  return [&f](const rt::FieldContext& c, const std::optional<std::string_view>& v, rt::JsonWriter& out) {
    return marshalOString2string(c, f.selections, v, out);
  };
}
// Takes the bool by value; there is no absent state at this point, since runField has already
// dealt with a missing value.
auto nonNullBoolean(const rt::CollectedField& f) {
  return [&f](const rt::FieldContext& c, bool v, rt::JsonWriter& out) {
    return marshalNBoolean2bool(c, f.selections, v, out);
  };
}

// ---- __Schema ---------------------------------------------------------------------------------

rt::Written Schema_description(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                               const SchemaRecord& obj, rt::JsonWriter& w) {
  // Two layers of optional meet here: the one in runField tells whether the resolver ran, the one
  // in the value type tells whether there is a description. An absent description comes out as
  // null whichever layer catches it, because the field is nullable.
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kSchemaType, kRule, kNullable, w, [&] { return obj.description(); }, nullableString(f));
}
// The records are gathered into a vector that runField owns while it writes them, so the
// references to single elements stay valid until the list is complete.
rt::Written Schema_types(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                         const SchemaRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::vector<TypeRecord>>(
      ctx, f, kSchemaType, kRule, kNonNull, w, [&] { return obj.types(); }, typeList(ec, f));
}
// The value type is a plain TypeRecord, not an optional: every GraphQL schema must have a query
// root, and the field is non-null accordingly.
rt::Written Schema_queryType(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                             const SchemaRecord& obj, rt::JsonWriter& w) {
  return introspectionField<TypeRecord>(
      ctx, f, kSchemaType, kRule, kNonNull, w, [&] { return obj.queryType(); }, nonNullType(ec, f));
}
// A mutation root is optional in GraphQL, hence the optional value type and the marshaller that
// accepts an absent type.
rt::Written Schema_mutationType(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                const SchemaRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<TypeRecord>>(
      ctx, f, kSchemaType, kRule, kNullable, w, [&] { return obj.mutationType(); }, nullableType(ec, f));
}
// Handled like the mutation root: an empty optional becomes null and records no error, so clients
// can ask for it on any schema.
rt::Written Schema_subscriptionType(const executionContext& ec, const rt::FieldContext& ctx,
                                    const rt::CollectedField& f, const SchemaRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<TypeRecord>>(
      ctx, f, kSchemaType, kRule, kNullable, w, [&] { return obj.subscriptionType(); }, nullableType(ec, f));
}
// Each directive is written with its own sub-selections through directiveList; an error inside a
// nullable sub-field stays there and leaves the list intact.
rt::Written Schema_directives(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                              const SchemaRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::vector<DirectiveRecord>>(
      ctx, f, kSchemaType, kRule, kNonNull, w, [&] { return obj.directives(); }, directiveList(ec, f));
}

// Each row holds the field name as written in an operation, the non-null flag and the executor.
// The executor's own flag decides whether a missing value is reported; the row's flag is the one
// writeObject gets. Change both together.
constexpr ObjectField<SchemaRecord> kSchemaFields[] = {
    {"description", kNullable, Schema_description},
    {"types", kNonNull, Schema_types},
    {"queryType", kNonNull, Schema_queryType},
    {"mutationType", kNullable, Schema_mutationType},
    {"subscriptionType", kNullable, Schema_subscriptionType},
    {"directives", kNonNull, Schema_directives},
};

// ---- __Type -----------------------------------------------------------------------------------

rt::Written Type_kind(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                      const TypeRecord& obj, rt::JsonWriter& w) {
  // The value is an enum and this is its only use, so the marshaller is written in place. It gives
  // the GraphQL name of the kind, such as OBJECT or NON_NULL.
  return introspectionField<rt::TypeKind>(
      ctx, f, kTypeType, kRule, kNonNull, w, [&] { return obj.kind(); },
      [&f](const rt::FieldContext& c, rt::TypeKind v, rt::JsonWriter& out) {
        return marshalNTypeKind2string(c, f.selections, v, out);
      });
}
// Nullable because list and non-null wrappers have no name of their own; a client has to follow
// ofType to reach the named type.
rt::Written Type_name(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                      const TypeRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kTypeType, kRule, kNullable, w, [&] { return obj.name(); }, nullableString(f));
}
rt::Written Type_description(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                             const TypeRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kTypeType, kRule, kNullable, w, [&] { return obj.description(); }, nullableString(f));
}
// Does not go through introspectionField, because the arguments must be parsed before the value
// can be computed. `built` owns both the context and the arguments it points to, and lives until
// the field is written.
rt::Written Type_fields(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                        const TypeRecord& obj, rt::JsonWriter& w) {
  BuiltField built;
  if (fieldContextWithArguments(ec, ctx, f, kTypeType, ec.schema->typeFieldsDefinition(), field_Type_fields_args,
                                built)) {
    // The error is already recorded, so only the null remains to be written. The field is
    // nullable, which means the rest of the __Type object is kept.
    return rt::writeNull(w);
  }
  // Falls back to false when the parsed arguments hold no Boolean, so deprecated fields appear
  // only on request. Read into a plain bool here, ahead of the resolver lambda that uses it.
  const bool includeDeprecated = built.args.boolean("includeDeprecated").value_or(false);
  return runField<std::vector<FieldRecord>>(
      built.fc, kNullable, w, [&] { return obj.fields(includeDeprecated); }, fieldList(ec, f));
}
// The value is a plain vector, so there is no "absent list" state: a type without interfaces gives
// an empty list, and null appears only when something failed.
rt::Written Type_interfaces(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                            const TypeRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::vector<TypeRecord>>(
      ctx, f, kTypeType, kRule, kNullable, w, [&] { return obj.interfaces(); }, typeList(ec, f));
}
// Each possible type is written as a full __Type with the sub-selections of this field, so a
// client can go on to the fields of the concrete types from here.
rt::Written Type_possibleTypes(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                               const TypeRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::vector<TypeRecord>>(
      ctx, f, kTypeType, kRule, kNullable, w, [&] { return obj.possibleTypes(); }, typeList(ec, f));
}
// Follows the same steps as Type_fields, with its own field definition and its own argument
// parser; the definition and the parser have to belong together.
rt::Written Type_enumValues(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                            const TypeRecord& obj, rt::JsonWriter& w) {
  BuiltField built;
  if (fieldContextWithArguments(ec, ctx, f, kTypeType, ec.schema->typeEnumValuesDefinition(),
                                field_Type_enumValues_args, built)) {
    // As in Type_fields, the recorded error is the only report, and the null stops at this field.
    return rt::writeNull(w);
  }
  const bool includeDeprecated = built.args.boolean("includeDeprecated").value_or(false);
  return runField<std::vector<EnumValueRecord>>(
      built.fc, kNullable, w, [&] { return obj.enumValues(includeDeprecated); }, enumValueList(ec, f));
}
// Takes no arguments, so the common path is enough even though its neighbours `fields` and
// `enumValues` need the longer one.
rt::Written Type_inputFields(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                             const TypeRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::vector<InputValueRecord>>(
      ctx, f, kTypeType, kRule, kNullable, w, [&] { return obj.inputFields(); }, inputValueList(ec, f));
}
// Peels off one wrapper per step. For a field of type `[String!]!` a client sees NON_NULL, then
// LIST, then NON_NULL, then SCALAR named String, and there ofType is null.
rt::Written Type_ofType(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                        const TypeRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<TypeRecord>>(
      ctx, f, kTypeType, kRule, kNullable, w, [&] { return obj.ofType(); }, nullableType(ec, f));
}
// Written as an ordinary string; nothing here checks that the text is a URL.
rt::Written Type_specifiedByURL(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                const TypeRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kTypeType, kRule, kNullable, w, [&] { return obj.specifiedByURL(); }, nullableString(f));
}

// Only `kind` is non-null. A null there makes the whole __Type null, while a failure in any other
// row costs just that one entry.
constexpr ObjectField<TypeRecord> kTypeFields[] = {
    {"kind", kNonNull, Type_kind},
    {"name", kNullable, Type_name},
    {"description", kNullable, Type_description},
    {"fields", kNullable, Type_fields},
    {"interfaces", kNullable, Type_interfaces},
    {"possibleTypes", kNullable, Type_possibleTypes},
    {"enumValues", kNullable, Type_enumValues},
    {"inputFields", kNullable, Type_inputFields},
    {"ofType", kNullable, Type_ofType},
    {"specifiedByURL", kNullable, Type_specifiedByURL},
};

// ---- __Field ----------------------------------------------------------------------------------

rt::Written Field_name(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                       const FieldRecord& obj, rt::JsonWriter& w) {
  // The name is copied from the record rather than computed, hence kRecordField. The flag goes
  // into the field context only and does not change how the value is obtained.
  return introspectionField<std::string_view>(
      ctx, f, kFieldType, kRecordField, kNonNull, w, [&] { return obj.name(); }, nonNullString(f));
}
rt::Written Field_description(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                              const FieldRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kFieldType, kRule, kNullable, w, [&] { return obj.description(); }, nullableString(f));
}
// Non-null, so a field without arguments has to come out as an empty list and not as null.
rt::Written Field_args(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                       const FieldRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::vector<InputValueRecord>>(
      ctx, f, kFieldType, kRecordField, kNonNull, w, [&] { return obj.args(); }, inputValueList(ec, f));
}
// Closes the loop back to Type. The record returned by type() is held by runField, so it stays
// valid while the nested object is written.
rt::Written Field_type(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                       const FieldRecord& obj, rt::JsonWriter& w) {
  return introspectionField<TypeRecord>(
      ctx, f, kFieldType, kRecordField, kNonNull, w, [&] { return obj.type(); }, nonNullType(ec, f));
}
// Deprecated fields are left out of `fields` by default, so a client sees true here only for
// entries it got with `includeDeprecated: true`.
rt::Written Field_isDeprecated(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                               const FieldRecord& obj, rt::JsonWriter& w) {
  return introspectionField<bool>(
      ctx, f, kFieldType, kRule, kNonNull, w, [&] { return obj.isDeprecated(); }, nonNullBoolean(f));
}
// Absent for a field that is not deprecated, which is written as null without an error.
rt::Written Field_deprecationReason(const executionContext&, const rt::FieldContext& ctx,
                                    const rt::CollectedField& f, const FieldRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kFieldType, kRule, kNullable, w, [&] { return obj.deprecationReason(); }, nullableString(f));
}

// `name`, `args`, `type` and `isDeprecated` are non-null: a null in one of them makes the __Field
// null, and as list elements are non-null too, the enclosing `fields` list becomes null with it.
constexpr ObjectField<FieldRecord> kFieldFields[] = {
    {"name", kNonNull, Field_name},
    {"description", kNullable, Field_description},
    {"args", kNonNull, Field_args},
    {"type", kNonNull, Field_type},
    {"isDeprecated", kNonNull, Field_isDeprecated},
    {"deprecationReason", kNullable, Field_deprecationReason},
};

// ---- __InputValue -----------------------------------------------------------------------------

rt::Written InputValue_name(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                            const InputValueRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::string_view>(
      ctx, f, kInputValueType, kRecordField, kNonNull, w, [&] { return obj.name(); }, nonNullString(f));
}
rt::Written InputValue_description(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                   const InputValueRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kInputValueType, kRule, kNullable, w, [&] { return obj.description(); }, nullableString(f));
}
// An input value's type may itself be an input object, so the nested selections can lead on
// through `inputFields` to further input values.
rt::Written InputValue_type(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                            const InputValueRecord& obj, rt::JsonWriter& w) {
  return introspectionField<TypeRecord>(
      ctx, f, kInputValueType, kRecordField, kNonNull, w, [&] { return obj.type(); }, nonNullType(ec, f));
}
// The default is GraphQL text inside a JSON string. A Boolean default of false is written as the
// string "false", not as the JSON value false, and an argument without a default gives null.
rt::Written InputValue_defaultValue(const executionContext&, const rt::FieldContext& ctx,
                                    const rt::CollectedField& f, const InputValueRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kInputValueType, kRecordField, kNullable, w, [&] { return obj.defaultValue(); }, nullableString(f));
}

// Serves arguments and input fields alike. A client tells a default that is the literal null,
// written as the string "null", from no default at all, written as JSON null.
constexpr ObjectField<InputValueRecord> kInputValueFields[] = {
    {"name", kNonNull, InputValue_name},
    {"description", kNullable, InputValue_description},
    {"type", kNonNull, InputValue_type},
    {"defaultValue", kNullable, InputValue_defaultValue},
};

// ---- __EnumValue ------------------------------------------------------------------------------

rt::Written EnumValue_name(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                           const EnumValueRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::string_view>(
      ctx, f, kEnumValueType, kRecordField, kNonNull, w, [&] { return obj.name(); }, nonNullString(f));
}
rt::Written EnumValue_description(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                  const EnumValueRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kEnumValueType, kRule, kNullable, w, [&] { return obj.description(); }, nullableString(f));
}
// Computed by a rule, like the one for fields, so the context is marked is-method although the
// result is a simple bool.
rt::Written EnumValue_isDeprecated(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                   const EnumValueRecord& obj, rt::JsonWriter& w) {
  return introspectionField<bool>(
      ctx, f, kEnumValueType, kRule, kNonNull, w, [&] { return obj.isDeprecated(); }, nonNullBoolean(f));
}
rt::Written EnumValue_deprecationReason(const executionContext&, const rt::FieldContext& ctx,
                                        const rt::CollectedField& f, const EnumValueRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kEnumValueType, kRule, kNullable, w, [&] { return obj.deprecationReason(); }, nullableString(f));
}

// The two deprecation rows mirror those of __Field, but are bound to EnumValueRecord; the
// executors take different record types, so a row cannot be moved between the tables by mistake.
constexpr ObjectField<EnumValueRecord> kEnumValueFields[] = {
    {"name", kNonNull, EnumValue_name},
    {"description", kNullable, EnumValue_description},
    {"isDeprecated", kNonNull, EnumValue_isDeprecated},
    {"deprecationReason", kNullable, EnumValue_deprecationReason},
};

// ---- __Directive ------------------------------------------------------------------------------

rt::Written Directive_name(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                           const DirectiveRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::string_view>(
      ctx, f, kDirectiveType, kRecordField, kNonNull, w, [&] { return obj.name(); }, nonNullString(f));
}
rt::Written Directive_description(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                  const DirectiveRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::optional<std::string_view>>(
      ctx, f, kDirectiveType, kRule, kNullable, w, [&] { return obj.description(); }, nullableString(f));
}
// The element type is a string view, so the vector holds no characters itself; the texts must stay
// alive elsewhere until the list is written.
rt::Written Directive_locations(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                const DirectiveRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::vector<std::string_view>>(
      ctx, f, kDirectiveType, kRecordField, kNonNull, w, [&] { return obj.locations(); }, locationList(f));
}
rt::Written Directive_args(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                           const DirectiveRecord& obj, rt::JsonWriter& w) {
  return introspectionField<std::vector<InputValueRecord>>(
      ctx, f, kDirectiveType, kRecordField, kNonNull, w, [&] { return obj.args(); }, inputValueList(ec, f));
}
// Copied from the record, in contrast to isDeprecated, which is computed. Both are written by the
// same Boolean marshaller.
rt::Written Directive_isRepeatable(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                   const DirectiveRecord& obj, rt::JsonWriter& w) {
  return introspectionField<bool>(
      ctx, f, kDirectiveType, kRecordField, kNonNull, w, [&] { return obj.isRepeatable(); }, nonNullBoolean(f));
}

// The lookup table for __Directive. Every row but `description` is non-null, so a failure in
// `args`, for instance, nulls the directive and then the schema's `directives` list.
constexpr ObjectField<DirectiveRecord> kDirectiveFields[] = {
    {"name", kNonNull, Directive_name},
    {"description", kNullable, Directive_description},
    {"locations", kNonNull, Directive_locations},
    {"args", kNonNull, Directive_args},
    {"isRepeatable", kNonNull, Directive_isRepeatable},
};

}  // namespace

// ---- Object marshallers -----------------------------------------------------------------------

rt::Written Schema(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                   const SchemaRecord& obj, rt::JsonWriter& w) {
  // These object marshallers stand outside the unnamed namespace and so can be called from other
  // source files, while the tables and executors above stay private to this one.
  return writeObject<SchemaRecord>(ec, ctx, sel, kSchemaImplementors, kSchemaType, kSchemaFields, obj, w);
}

// The centre of the recursion: every type reached through a list, a field, an argument or ofType
// is written here, after the value marshallers below have dealt with null. In this namespace Type,
// Field and Schema are functions, so the engine's classes have to be written with `rt::`.
rt::Written Type(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                 const TypeRecord& obj, rt::JsonWriter& w) {
  return writeObject<TypeRecord>(ec, ctx, sel, kTypeImplementors, kTypeType, kTypeFields, obj, w);
}

// Takes the record by reference, with no null case: its caller in this file passes elements of a
// list, which always exist.
rt::Written Field(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                  const FieldRecord& obj, rt::JsonWriter& w) {
  return writeObject<FieldRecord>(ec, ctx, sel, kFieldImplementors, kFieldType, kFieldFields, obj, w);
}

// Input values have no separate null-checking marshaller, since they occur only as list elements
// in this file.
rt::Written InputValue(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                       const InputValueRecord& obj, rt::JsonWriter& w) {
  return writeObject<InputValueRecord>(ec, ctx, sel, kInputValueImplementors, kInputValueType, kInputValueFields, obj,
                                       w);
}

rt::Written EnumValue(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                      const EnumValueRecord& obj, rt::JsonWriter& w) {
  return writeObject<EnumValueRecord>(ec, ctx, sel, kEnumValueImplementors, kEnumValueType, kEnumValueFields, obj,
                                      w);
}

// The implementors, the type name and the table passed here must describe the same object. The
// record type ties down the table, but nothing at compile time ties down the two names.
rt::Written Directive(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                      const DirectiveRecord& obj, rt::JsonWriter& w) {
  return writeObject<DirectiveRecord>(ec, ctx, sel, kDirectiveImplementors, kDirectiveType, kDirectiveFields, obj, w);
}

// ---- Value marshallers ------------------------------------------------------------------------

rt::Written marshalNType2TypeRecord(const executionContext& ec, const rt::FieldContext& ctx,
                                    const rt::Selections& sel, const TypeRecord* obj, rt::JsonWriter& w) {
  // Reports the null as an error with its own message and tells the caller that null was written.
  // The marshallers in this file pass addresses of existing records, so this branch serves callers
  // that hold a pointer.
  if (obj == nullptr) return rt::nullInNonNull(ctx, w, rt::kNullNotAllowed);
  return Type(ec, ctx, sel, *obj, w);
}

rt::Written marshalOType2TypeRecord(const executionContext& ec, const rt::FieldContext& ctx,
                                    const rt::Selections& sel, const TypeRecord* obj, rt::JsonWriter& w) {
  // Null is a valid answer here, for example for ofType of a named type, so nothing is recorded.
  // Otherwise the object is written exactly as in the non-null case.
  if (obj == nullptr) return rt::writeNull(w);
  return Type(ec, ctx, sel, *obj, w);
}

rt::Written marshalNTypeKind2string(const rt::FieldContext&, const rt::Selections&, rt::TypeKind v,
                                    rt::JsonWriter& w) {
  // A leaf, so the context and the selections are left unnamed; they are there only to keep the
  // signature in line with the other marshallers.
  return rt::marshalString(w, rt::typeKindName(v));
}

rt::Written marshalNDirectiveLocation2string(const rt::FieldContext&, const rt::Selections&, std::string_view v,
                                             rt::JsonWriter& w) {
  // The text is written as given, without a check that it is one of GraphQL's directive locations.
  return rt::marshalString(w, v);
}

}  // namespace executable
