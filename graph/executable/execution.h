// The parts of the executable layer, named after the schema's objects and fields: root
// dispatch, argument parsers, field-context builders and field executors of the root
// fields, the object, list and scalar marshallers, and the introspection objects.
//
// Names follow one pattern. A field executor is Object_field (Query_searchStaffByEmail,
// Staff_staff_id, Type_kind for __Type.kind), an argument parser field_Object_field_args,
// a field-context builder fieldContext_Object_field; an object marshaller is named after
// its object (Staff, Schema for __Schema); the leading "__" of the introspection names is
// dropped, so that no name is one the language reserves.
//
// Every writer function writes exactly one JSON value into the JsonWriter it is given and
// says whether it wrote null (graph::runtime::Written); enclosing objects and lists use the
// answer for null propagation. The FieldContext parameter is the request context: where in
// the response the code runs, with the operation, its error list and the request's own
// context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/executable/executable_schema.h"
#include "model/models.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/field_set.h"
#include "graph/runtime/introspection.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/marshal.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/values.h"

namespace executable {

namespace rt = graph::runtime;

// What one operation's execution reads: the operation and the executable schema.
struct executionContext {
  const rt::OperationContext* op = nullptr;
  const executableSchema* schema = nullptr;
};

// ---- Implementors lists ---------------------------------------------------------------------

inline constexpr std::string_view queryImplementors[] = {"Query"};
inline constexpr std::string_view mutationImplementors[] = {"Mutation"};
inline constexpr std::string_view staffImplementors[] = {"Staff"};
inline constexpr std::string_view transAbsensiResponseImplementors[] = {"TransAbsensiResponse"};
inline constexpr std::string_view transAbsensiCheckDistanceResponseImplementors[] = {
    "TransAbsensiCheckDistanceResponse"};

// The fault for a field name that validation should have refused.
[[noreturn]] void unknownField(std::string_view name);

// ---- Root objects -----------------------------------------------------------------------------

// The data of a query and of a mutation: the root object of the operation's selection set,
// written under `root` (a request link with the operation and the response context).
rt::Written Query(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                  rt::JsonWriter& w);
rt::Written Mutation(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                     rt::JsonWriter& w);

// ---- Arguments --------------------------------------------------------------------------------

// The outcome of an argument parser: the coerced arguments by name, or the first argument's
// error (carrying the field's path followed by the argument's name).
struct ParsedArguments {
  rt::FieldArguments args;
  std::optional<rt::GraphqlError> error;
  bool ok() const { return !error.has_value(); }
};

// The argument parsers: `ctx` is the field's context (it gives the path of errors; a
// default FieldContext gives paths of the argument name alone), `raw` the raw argument map.
ParsedArguments field_Query_searchStaffByEmail_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw);
ParsedArguments field_Query_staffGetByStaffId_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw);
ParsedArguments field_Query_staffListBySearch_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw);
ParsedArguments field_Query_queryCheckDistance_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw);
ParsedArguments field_Mutation_loginAttendance_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw);
ParsedArguments field_Mutation_mutationClockInAttendance_args(const rt::FieldContext& ctx,
                                                              const rt::ArgumentMap& raw);
ParsedArguments field_Query_type_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw);
ParsedArguments field_Type_fields_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw);
ParsedArguments field_Type_enumValues_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw);

// ---- Root fields ------------------------------------------------------------------------------

// A root field's context together with the argument map it points to. Built in place by a
// field-context builder and never moved: `fc.args` points into it.
struct BuiltField {
  rt::FieldContext fc;
  rt::FieldArguments args;

  BuiltField() = default;
  BuiltField(const BuiltField&) = delete;
  BuiltField& operator=(const BuiltField&) = delete;
};

// The field-context builders of the root fields: push the field's context on `inner` (the
// root-field link), build the raw argument map and parse it. A failure is recorded in the
// response and returned.
errors::Error fieldContext_Query_searchStaffByEmail(const executionContext& ec, const rt::FieldContext& inner,
                                                    const rt::CollectedField& f, BuiltField& out);
errors::Error fieldContext_Query_staffGetByStaffId(const executionContext& ec, const rt::FieldContext& inner,
                                                   const rt::CollectedField& f, BuiltField& out);
errors::Error fieldContext_Query_staffListBySearch(const executionContext& ec, const rt::FieldContext& inner,
                                                   const rt::CollectedField& f, BuiltField& out);
errors::Error fieldContext_Query_queryCheckDistance(const executionContext& ec, const rt::FieldContext& inner,
                                                    const rt::CollectedField& f, BuiltField& out);
errors::Error fieldContext_Mutation_loginAttendance(const executionContext& ec, const rt::FieldContext& inner,
                                                    const rt::CollectedField& f, BuiltField& out);
errors::Error fieldContext_Mutation_mutationClockInAttendance(const executionContext& ec,
                                                              const rt::FieldContext& inner,
                                                              const rt::CollectedField& f, BuiltField& out);

// The field executors of the root fields, called with the root-field link `inner`.
rt::Written Query_searchStaffByEmail(const executionContext& ec, const rt::FieldContext& inner,
                                     const rt::CollectedField& f, rt::JsonWriter& w);
rt::Written Query_staffGetByStaffId(const executionContext& ec, const rt::FieldContext& inner,
                                    const rt::CollectedField& f, rt::JsonWriter& w);
rt::Written Query_staffListBySearch(const executionContext& ec, const rt::FieldContext& inner,
                                    const rt::CollectedField& f, rt::JsonWriter& w);
rt::Written Query_queryCheckDistance(const executionContext& ec, const rt::FieldContext& inner,
                                     const rt::CollectedField& f, rt::JsonWriter& w);
rt::Written Mutation_loginAttendance(const executionContext& ec, const rt::FieldContext& inner,
                                     const rt::CollectedField& f, rt::JsonWriter& w);
rt::Written Mutation_mutationClockInAttendance(const executionContext& ec, const rt::FieldContext& inner,
                                               const rt::CollectedField& f, rt::JsonWriter& w);
// The introspection root fields (always run in the calling task).
rt::Written Query_schema(const executionContext& ec, const rt::FieldContext& inner, const rt::CollectedField& f,
                         rt::JsonWriter& w);
rt::Written Query_type(const executionContext& ec, const rt::FieldContext& inner, const rt::CollectedField& f,
                       rt::JsonWriter& w);

// The child lookups of the result types: a sub-field's context from its collected field.
errors::Result<rt::FieldContext> fieldContextChildren_Staff(const rt::FieldContext& self,
                                                            const rt::CollectedField& child);
errors::Result<rt::FieldContext> fieldContextChildren_TransAbsensiResponse(const rt::FieldContext& self,
                                                                           const rt::CollectedField& child);
errors::Result<rt::FieldContext> fieldContextChildren_TransAbsensiCheckDistanceResponse(
    const rt::FieldContext& self, const rt::CollectedField& child);
// The child lookups of scalar fields, which have no children.
errors::Result<rt::FieldContext> fieldContextChildren_ID(const rt::FieldContext& self, const rt::CollectedField& child);
errors::Result<rt::FieldContext> fieldContextChildren_String(const rt::FieldContext& self,
                                                             const rt::CollectedField& child);

// ---- Objects of the service -------------------------------------------------------------------

rt::Written Staff(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                  const model::Staff& obj, rt::JsonWriter& w);
rt::Written TransAbsensiResponse(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                                 const model::TransAbsensiResponse& obj, rt::JsonWriter& w);
rt::Written TransAbsensiCheckDistanceResponse(const executionContext& ec, const rt::FieldContext& ctx,
                                              const rt::Selections& sel,
                                              const model::TransAbsensiCheckDistanceResponse& obj, rt::JsonWriter& w);

// The non-null object marshallers: a null record records "the requested element is null
// which the schema does not allow" at `ctx`'s path (unless an error is recorded there) and
// writes null.
rt::Written marshalNStaff2Staff(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                                const model::Staff* obj, rt::JsonWriter& w);
rt::Written marshalNTransAbsensiResponse2TransAbsensiResponse(const executionContext& ec,
                                                              const rt::FieldContext& ctx, const rt::Selections& sel,
                                                              const model::TransAbsensiResponse* obj,
                                                              rt::JsonWriter& w);
rt::Written marshalNTransAbsensiCheckDistanceResponse2TransAbsensiCheckDistanceResponse(
    const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
    const model::TransAbsensiCheckDistanceResponse* obj, rt::JsonWriter& w);

// [Staff!]!: the elements in order, each a non-null Staff; a null element makes the list null.
rt::Written marshalNStaff2StaffList(const executionContext& ec, const rt::FieldContext& ctx,
                                    const rt::Selections& sel, const std::vector<StaffRef>& list, rt::JsonWriter& w);

// How a list of two or more elements is written: one task per element when a field
// middleware is installed, since it can then watch the elements being computed; otherwise
// in the calling task, where tasks would be unobservable and only cost (elements are read
// from records and schema records in memory).
rt::ListMode listMode(const rt::FieldContext& ctx);

// The field executors of the objects, read from the record.
#define EXECUTABLE_OBJECT_FIELD(Object, field)                                                                   \
  rt::Written Object##_##field(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f, \
                               const model::Object& obj, rt::JsonWriter& w);
EXECUTABLE_OBJECT_FIELD(Staff, staff_id)
EXECUTABLE_OBJECT_FIELD(Staff, nip)
EXECUTABLE_OBJECT_FIELD(Staff, name)
EXECUTABLE_OBJECT_FIELD(Staff, email)
EXECUTABLE_OBJECT_FIELD(Staff, phone_number)
EXECUTABLE_OBJECT_FIELD(Staff, company_id)
EXECUTABLE_OBJECT_FIELD(Staff, company_name)
EXECUTABLE_OBJECT_FIELD(Staff, is_active)
EXECUTABLE_OBJECT_FIELD(Staff, is_login)
EXECUTABLE_OBJECT_FIELD(Staff, token)
EXECUTABLE_OBJECT_FIELD(Staff, expired)
EXECUTABLE_OBJECT_FIELD(Staff, id_google_sign_in)
EXECUTABLE_OBJECT_FIELD(Staff, display_name_google_sign_in)
EXECUTABLE_OBJECT_FIELD(Staff, created_at)
EXECUTABLE_OBJECT_FIELD(Staff, last_updated_at)
EXECUTABLE_OBJECT_FIELD(TransAbsensiResponse, status)
EXECUTABLE_OBJECT_FIELD(TransAbsensiResponse, message)
EXECUTABLE_OBJECT_FIELD(TransAbsensiCheckDistanceResponse, status)
EXECUTABLE_OBJECT_FIELD(TransAbsensiCheckDistanceResponse, message)
EXECUTABLE_OBJECT_FIELD(TransAbsensiCheckDistanceResponse, selfie)
EXECUTABLE_OBJECT_FIELD(TransAbsensiCheckDistanceResponse, max_distance)
EXECUTABLE_OBJECT_FIELD(TransAbsensiCheckDistanceResponse, current_distance)
EXECUTABLE_OBJECT_FIELD(TransAbsensiCheckDistanceResponse, unit)
#undef EXECUTABLE_OBJECT_FIELD

// ---- Scalars ----------------------------------------------------------------------------------

rt::Written marshalNString2string(const rt::FieldContext& ctx, const rt::Selections& sel, std::string_view v,
                                  rt::JsonWriter& w);
rt::Written marshalNID2string(const rt::FieldContext& ctx, const rt::Selections& sel, std::string_view v,
                              rt::JsonWriter& w);
rt::Written marshalOString2string(const rt::FieldContext& ctx, const rt::Selections& sel,
                                  const std::optional<std::string>& v, rt::JsonWriter& w);
rt::Written marshalOString2string(const rt::FieldContext& ctx, const rt::Selections& sel,
                                  const std::optional<std::string_view>& v, rt::JsonWriter& w);
rt::Written marshalNBoolean2bool(const rt::FieldContext& ctx, const rt::Selections& sel, bool v, rt::JsonWriter& w);

// A coerced argument value, or its error at `ctx`'s path (the argument's path).
template <class T>
struct Unmarshalled {
  T value{};
  std::optional<rt::GraphqlError> error;
};

Unmarshalled<std::string> unmarshalNString2string(const rt::FieldContext& ctx, const rt::RawValue& v);
Unmarshalled<std::string> unmarshalNID2string(const rt::FieldContext& ctx, const rt::RawValue& v);
Unmarshalled<std::optional<std::string>> unmarshalOString2string(const rt::FieldContext& ctx, const rt::RawValue& v);
Unmarshalled<std::optional<std::int64_t>> unmarshalOInt2int64(const rt::FieldContext& ctx, const rt::RawValue& v);
// Null gives false.
Unmarshalled<bool> unmarshalOBoolean2bool(const rt::FieldContext& ctx, const rt::RawValue& v);

// ---- Introspection ----------------------------------------------------------------------------

namespace introspection = rt::introspection;

rt::Written Schema(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                   const introspection::SchemaRecord& obj, rt::JsonWriter& w);
rt::Written Type(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                 const introspection::TypeRecord& obj, rt::JsonWriter& w);
rt::Written Field(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                  const introspection::FieldRecord& obj, rt::JsonWriter& w);
rt::Written InputValue(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                       const introspection::InputValueRecord& obj, rt::JsonWriter& w);
rt::Written EnumValue(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                      const introspection::EnumValueRecord& obj, rt::JsonWriter& w);
rt::Written Directive(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                      const introspection::DirectiveRecord& obj, rt::JsonWriter& w);

// A non-null __Type: a null record records "the requested element is null which the schema
// does not allow" and writes null. A nullable __Type: null writes null.
rt::Written marshalNType2TypeRecord(const executionContext& ec, const rt::FieldContext& ctx,
                                    const rt::Selections& sel, const introspection::TypeRecord* obj,
                                    rt::JsonWriter& w);
rt::Written marshalOType2TypeRecord(const executionContext& ec, const rt::FieldContext& ctx,
                                    const rt::Selections& sel, const introspection::TypeRecord* obj,
                                    rt::JsonWriter& w);
rt::Written marshalNTypeKind2string(const rt::FieldContext& ctx, const rt::Selections& sel, rt::TypeKind v,
                                    rt::JsonWriter& w);
rt::Written marshalNDirectiveLocation2string(const rt::FieldContext& ctx, const rt::Selections& sel,
                                             std::string_view v, rt::JsonWriter& w);

}  // namespace executable
