/*
 * Answers the root fields __schema and __type by writing the selected parts of the schema straight
 * into the response. A root field goes through introspectionRoot(), which applies the
 * introspection switch and obtains the record, and then to the write method for that record. The
 * write methods hand over to a table that pairs field names with executor functions; those read a
 * value from the record and pass it to the writeValue() overload for its type. For records that
 * overload calls a write method again, so the walk goes as deep as the query's selections do.
 */
#include "graph/runtime/introspection_executor.h"

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/runtime/field_arguments.h"

namespace graph::runtime {
namespace {

using introspection::DirectiveRecord;
using introspection::EnumValueRecord;
using introspection::FieldRecord;
using introspection::InputValueRecord;
using introspection::SchemaRecord;
using introspection::TypeRecord;
using Ix = IntrospectionExecutor;

// Message of the field error that introspectionRoot() reports for __schema and __type when the
// operation has introspection switched off.
constexpr std::string_view kIntrospectionDisabled = "introspection disabled";

// Whether a value is computed by a rule (is-method) or copied from the record.
constexpr bool kRule = true;
// The flag only reaches the field's context through pushField(). Either way fromRecord() gets the
// value by calling the record's method.
constexpr bool kRecordField = false;

// ---- Values into the response, by their type --------------------------------------------------

Written writeValue(const Ix&, const FieldContext&, const Selections&, std::string_view v, JsonWriter& w) {
  return marshalString(w, v);
}
// Carries names, descriptions, reasons and default values that may be absent, so a missing text
// needs no special case in the tables.
Written writeValue(const Ix&, const FieldContext&, const Selections&, const std::optional<std::string_view>& v,
                   JsonWriter& w) {
  return marshalOptionalString(w, v);
}
Written writeValue(const Ix&, const FieldContext&, const Selections&, bool v, JsonWriter& w) {
  return marshalBoolean(w, v);
}
// The kind goes out as its name in a JSON string, like any other text.
Written writeValue(const Ix&, const FieldContext&, const Selections&, TypeKind v, JsonWriter& w) {
  return marshalString(w, typeKindName(v));
}
// The overloads for records lead back into the executor. This closes the loop between types and
// fields: a type writes its fields, and each field can write its type.
Written writeValue(const Ix& ix, const FieldContext& ctx, const Selections& sel, const TypeRecord& v, JsonWriter& w) {
  return ix.writeType(ctx, sel, v, w);
}
Written writeValue(const Ix& ix, const FieldContext& ctx, const Selections& sel, const FieldRecord& v,
                   JsonWriter& w) {
  return ix.writeField(ctx, sel, v, w);
}
Written writeValue(const Ix& ix, const FieldContext& ctx, const Selections& sel, const InputValueRecord& v,
                   JsonWriter& w) {
  return ix.writeInputValue(ctx, sel, v, w);
}
Written writeValue(const Ix& ix, const FieldContext& ctx, const Selections& sel, const EnumValueRecord& v,
                   JsonWriter& w) {
  return ix.writeEnumValue(ctx, sel, v, w);
}
Written writeValue(const Ix& ix, const FieldContext& ctx, const Selections& sel, const DirectiveRecord& v,
                   JsonWriter& w) {
  return ix.writeDirective(ctx, sel, v, w);
}
Written writeValue(const Ix& ix, const FieldContext& ctx, const Selections& sel, const std::optional<TypeRecord>& v,
                   JsonWriter& w) {
  // No record means null, as for ofType on a named type or mutationType in a schema without one.
  return v ? ix.writeType(ctx, sel, *v, w) : writeNull(w);
}
// Every element type of introspection is non-null; each element is written under its own
// context (index and the element as result).
template <class Element>
Written writeValue(const Ix& ix, const FieldContext& ctx, const Selections& sel, const std::vector<Element>& list,
                   JsonWriter& w) {
  // The element overloads have to be declared above this template. The inner call depends on
  // Element, and an overload added further down in this unnamed namespace would not be found for
  // it.
  return writeList(
      ctx, w, list.size(),
      [&](FieldContext& element, std::size_t i, JsonWriter& out) {
        element.result = ResultRef::of(list[i]);
        return writeValue(ix, element, sel, list[i], out);
      },
      ListOptions{.nonNullElements = true, .mode = listModeFor(ctx)});
}

// ---- Field executors --------------------------------------------------------------------------

template <class Method>
struct MethodOf;
// Splits a pointer to a const method without parameters into its record class and its plain value
// type. A method that takes a parameter, such as TypeRecord::fields(bool), matches nothing and
// does not compile in fromRecord(), which is why two fields have functions of their own below.
template <class R, class C>
struct MethodOf<R (C::*)() const> {
  using Record = C;
  using Value = std::remove_cvref_t<R>;
};

// The executor of a field whose value is the record's method of the same name: its context
// (the object's type name, the collected field, is-method for values computed by a rule,
// never a resolver), then the shared steps, nullability from the field's type.
template <auto Method, bool kIsRule>
Written fromRecord(const Ix& ix, const BoundField& field, const FieldContext& ctx, const CollectedField& f,
                   const typename MethodOf<decltype(Method)>::Record& obj, JsonWriter& w) {
  using Value = typename MethodOf<decltype(Method)>::Value;
  FieldContext fc = ctx.pushField(field.object, f, kIsRule, false);
  // The first callback reads the value and the second writes it. The writer uses the context it is
  // handed rather than fc, so that nested fields hang below the one executeField() passes on. The
  // selections come from the collected field f.
  return executeField<Value>(
      fc, field.nonNull, w, [&] { return (obj.*Method)(); },
      [&](const FieldContext& c, const Value& v, JsonWriter& out) { return writeValue(ix, c, f.selections, v, out); });
}

// __Type.fields and __Type.enumValues: includeDeprecated first (absent reads false).
template <class Value, class Read>
Written withIncludeDeprecated(const Ix& ix, const BoundField& field, const FieldContext& ctx,
                              const CollectedField& f, JsonWriter& w, Read read) {
  // Holds both the context and the arguments, so it has to stay alive until executeField()
  // returns.
  BuiltField built;
  // A true result means the field cannot go on: it becomes null and the record is not read.
  if (buildField(ctx, f, *field.definition, field.object, kRule, false, nullptr, built)) return writeNull(w);
  const bool includeDeprecated = built.args.boolean("includeDeprecated").value_or(false);
  return executeField<Value>(
      built.fc, field.nonNull, w, [&] { return read(includeDeprecated); },
      [&](const FieldContext& c, const Value& v, JsonWriter& out) { return writeValue(ix, c, f.selections, v, out); });
}

// Has the same parameters as a fromRecord() instance, so it fits into the same table. The value
// type is spelled out because it cannot be deduced from the read callback.
Written Type_fields(const Ix& ix, const BoundField& field, const FieldContext& ctx, const CollectedField& f,
                    const TypeRecord& obj, JsonWriter& w) {
  return withIncludeDeprecated<std::vector<FieldRecord>>(ix, field, ctx, f, w,
                                                         [&](bool deprecated) { return obj.fields(deprecated); });
}

// For a type that is not an enum the record returns an empty list, which then passes through the
// same steps as a filled one.
Written Type_enumValues(const Ix& ix, const BoundField& field, const FieldContext& ctx, const CollectedField& f,
                        const TypeRecord& obj, JsonWriter& w) {
  return withIncludeDeprecated<std::vector<EnumValueRecord>>(
      ix, field, ctx, f, w, [&](bool deprecated) { return obj.enumValues(deprecated); });
}

// ---- The tables -------------------------------------------------------------------------------

constexpr ObjectField<Ix, SchemaRecord> kSchemaFields[] = {
    {"description", fromRecord<&SchemaRecord::description, kRule>},
    {"types", fromRecord<&SchemaRecord::types, kRule>},
    {"queryType", fromRecord<&SchemaRecord::queryType, kRule>},
    {"mutationType", fromRecord<&SchemaRecord::mutationType, kRule>},
    {"subscriptionType", fromRecord<&SchemaRecord::subscriptionType, kRule>},
    {"directives", fromRecord<&SchemaRecord::directives, kRule>},
};

// One table serves all kinds of type. Fields that do not apply to a kind are still executed:
// possibleTypes of a scalar reads an empty list and ofType of a scalar reads none.
constexpr ObjectField<Ix, TypeRecord> kTypeFields[] = {
    {"kind", fromRecord<&TypeRecord::kind, kRule>},
    {"name", fromRecord<&TypeRecord::name, kRule>},
    {"description", fromRecord<&TypeRecord::description, kRule>},
    {"fields", Type_fields},
    {"interfaces", fromRecord<&TypeRecord::interfaces, kRule>},
    {"possibleTypes", fromRecord<&TypeRecord::possibleTypes, kRule>},
    {"enumValues", Type_enumValues},
    {"inputFields", fromRecord<&TypeRecord::inputFields, kRule>},
    {"ofType", fromRecord<&TypeRecord::ofType, kRule>},
    {"specifiedByURL", fromRecord<&TypeRecord::specifiedByURL, kRule>},
};

// Each entry ties the name used in a query to the method that supplies the value. A wrong method
// whose value type has a writeValue() overload would still compile, so check the pairs when adding
// one.
constexpr ObjectField<Ix, FieldRecord> kFieldFields[] = {
    {"name", fromRecord<&FieldRecord::name, kRecordField>},
    {"description", fromRecord<&FieldRecord::description, kRule>},
    {"args", fromRecord<&FieldRecord::args, kRecordField>},
    {"type", fromRecord<&FieldRecord::type, kRecordField>},
    {"isDeprecated", fromRecord<&FieldRecord::isDeprecated, kRule>},
    {"deprecationReason", fromRecord<&FieldRecord::deprecationReason, kRule>},
};

// defaultValue is text the schema already holds; no value is printed while the response is being
// written.
constexpr ObjectField<Ix, InputValueRecord> kInputValueFields[] = {
    {"name", fromRecord<&InputValueRecord::name, kRecordField>},
    {"description", fromRecord<&InputValueRecord::description, kRule>},
    {"type", fromRecord<&InputValueRecord::type, kRecordField>},
    {"defaultValue", fromRecord<&InputValueRecord::defaultValue, kRecordField>},
};

// deprecationReason can be null here even where isDeprecated is true, because the record adds no
// default reason.
constexpr ObjectField<Ix, EnumValueRecord> kEnumValueFields[] = {
    {"name", fromRecord<&EnumValueRecord::name, kRecordField>},
    {"description", fromRecord<&EnumValueRecord::description, kRule>},
    {"isDeprecated", fromRecord<&EnumValueRecord::isDeprecated, kRule>},
    {"deprecationReason", fromRecord<&EnumValueRecord::deprecationReason, kRule>},
};

// locations is a list of plain strings, so its elements end in the string_view overload and not in
// a write method.
constexpr ObjectField<Ix, DirectiveRecord> kDirectiveFields[] = {
    {"name", fromRecord<&DirectiveRecord::name, kRecordField>},
    {"description", fromRecord<&DirectiveRecord::description, kRule>},
    {"locations", fromRecord<&DirectiveRecord::locations, kRecordField>},
    {"args", fromRecord<&DirectiveRecord::args, kRecordField>},
    {"isRepeatable", fromRecord<&DirectiveRecord::isRepeatable, kRecordField>},
};

// Meant for building the executor: a schema without one of the needed types is refused there with
// a Fault, instead of failing in the middle of a response.
const NamedType& preludeType(const Schema& schema, std::string_view name) {
  const NamedType* type = schema.type(name);
  if (type == nullptr) throw Fault("the schema lacks the introspection type " + std::string(name));
  return *type;
}

const Field& preludeField(const NamedType* type, std::string_view name) {
  // Accepts a null type, so a schema without a query type ends in the same Fault and not in a null
  // dereference.
  const Field* f = type != nullptr ? type->field(name) : nullptr;
  if (f == nullptr) throw Fault("the schema lacks the introspection field " + std::string(name));
  return *f;
}

// The steps of a root field once its record is known (or the switch refused it).
// `resolveToRecord`: the field's result is the record itself rather than the optional.
template <class Record, bool resolveToRecord, class Resolve, class Marshal>
Written introspectionRoot(const FieldContext& inner, FieldContext& fc, JsonWriter& w, Resolve resolve,
                          Marshal marshal) {
  // The whole sequence runs inside protect(), with fc as the context of the field being guarded.
  return protect(fc, w, [&](JsonWriter& out) -> Written {
    // Declared outside the resolve callback because the result refers to it and marshal still
    // reads it after resolveField() has returned.
    std::optional<Record> record;
    // Starts as a copy of fc and is replaced by the context the callback receives; the nested
    // fields are written under that one.
    FieldContext under = fc;
    Resolved r = resolveField(fc, [&](const FieldContext& c) {
      under = c;
      // The switch is tested inside the resolve step, so a refusal comes back as this field's
      // error through recordErrors(), and before resolve(), so the schema is not consulted at all.
      if (inner.operation().disableIntrospection) {
        return Resolved(ResultRef(), errors::Error(std::string(kIntrospectionDisabled)));
      }
      record = resolve();
      if constexpr (resolveToRecord) return Resolved(record ? ResultRef::of(*record) : ResultRef());
      // For __type the result refers to the optional, which may be empty after an unknown name.
      // The marshal callback therefore checks the record itself and does not rely on the
      // hasValue() test below.
      return Resolved(ResultRef::of(record));
    });
    if (recordErrors(fc, r)) return writeNull(out);
    // Executed as a nullable field: no "must not be null" here.
    if (!r.value.hasValue()) return writeNull(out);
    // Both contexts need the result: fc stands for the field itself, and under is the separate
    // copy that marshal passes down.
    fc.result = r.value;
    under.result = r.value;
    return marshal(under, record, out);
  });
}

}  // namespace

// Looks up the two root field definitions and binds the six tables once, so that requests need no
// such lookups. Throws Fault when the schema lacks one of the introspection types or root fields.
// The schema's address is kept, so the schema must outlive the executor. Once built, the executor
// is known to have a query type, which SchemaRecord::queryType() dereferences without a check.
IntrospectionExecutor::IntrospectionExecutor(const Schema& schema)
    : schema_(&schema),
      schemaDefinition_(&preludeField(schema.queryType(), "__schema")),
      typeDefinition_(&preludeField(schema.queryType(), "__type")),
      schemaTable_(preludeType(schema, "__Schema"), kSchemaFields),
      typeTable_(preludeType(schema, "__Type"), kTypeFields),
      fieldTable_(preludeType(schema, "__Field"), kFieldFields),
      inputValueTable_(preludeType(schema, "__InputValue"), kInputValueFields),
      enumValueTable_(preludeType(schema, "__EnumValue"), kEnumValueFields),
      directiveTable_(preludeType(schema, "__Directive"), kDirectiveFields) {}

Written IntrospectionExecutor::schemaField(const FieldContext& inner, const CollectedField& f, JsonWriter& w) const {
  // __schema takes no arguments, so its context is pushed directly without going through
  // buildField().
  FieldContext fc = inner.pushField(schemaDefinition_->parent()->name(), f, true, false);
  return introspectionRoot<SchemaRecord, true>(
      inner, fc, w, [&] { return std::optional<SchemaRecord>(SchemaRecord(*schema_)); },
      [&](const FieldContext& c, const std::optional<SchemaRecord>& record, JsonWriter& out) {
        // The resolve callback always supplies a record and a refused field does not get this far;
        // the test is needed because introspectionRoot() passes an optional for both root fields.
        return record ? writeSchema(c, f.selections, *record, out) : writeNull(out);
      });
}

Written IntrospectionExecutor::typeField(const FieldContext& inner, const CollectedField& f, JsonWriter& w) const {
  BuiltField built;
  // The arguments are built first, so a field that fails here becomes null before the
  // introspection switch is looked at.
  if (buildField(inner, f, *typeDefinition_, typeDefinition_->parent()->name(), true, false, nullptr, built)) {
    return writeNull(w);
  }
  // The name is read only when the callback runs, after the switch was tested. The callback refers
  // to built, which has to live until this call returns.
  return introspectionRoot<TypeRecord, false>(
      inner, built.fc, w, [&] { return SchemaRecord(*schema_).type(built.args.text("name")); },
      [&](const FieldContext& c, const std::optional<TypeRecord>& record, JsonWriter& out) {
        return record ? writeType(c, f.selections, *record, out) : writeNull(out);
      });
}

// The table gets *this along with the record, so the functions in it can call back into the write
// methods for nested records.
Written IntrospectionExecutor::writeSchema(const FieldContext& ctx, const Selections& sel, const SchemaRecord& obj,
                                           JsonWriter& w) const {
  return schemaTable_.write(*this, ctx, sel, obj, w);
}
// For __type { fields { type { name } } } the path is writeType, Type_fields, writeField, and
// writeType again for the field's type. Types may refer to each other in circles; the walk still
// ends, because each level uses up one level of the selections.
Written IntrospectionExecutor::writeType(const FieldContext& ctx, const Selections& sel, const TypeRecord& obj,
                                         JsonWriter& w) const {
  return typeTable_.write(*this, ctx, sel, obj, w);
}
Written IntrospectionExecutor::writeField(const FieldContext& ctx, const Selections& sel, const FieldRecord& obj,
                                          JsonWriter& w) const {
  return fieldTable_.write(*this, ctx, sel, obj, w);
}
// Shared by the arguments of fields, the arguments of directives and the fields of input objects,
// which have the same shape.
Written IntrospectionExecutor::writeInputValue(const FieldContext& ctx, const Selections& sel,
                                               const InputValueRecord& obj, JsonWriter& w) const {
  return inputValueTable_.write(*this, ctx, sel, obj, w);
}
Written IntrospectionExecutor::writeEnumValue(const FieldContext& ctx, const Selections& sel,
                                              const EnumValueRecord& obj, JsonWriter& w) const {
  return enumValueTable_.write(*this, ctx, sel, obj, w);
}
// Takes one entry of the directives list; the directive's args go on to writeInputValue().
Written IntrospectionExecutor::writeDirective(const FieldContext& ctx, const Selections& sel,
                                              const DirectiveRecord& obj, JsonWriter& w) const {
  return directiveTable_.write(*this, ctx, sel, obj, w);
}

}  // namespace graph::runtime
