// The field tables of the result objects Staff, TransAbsensiResponse and
// TransAbsensiCheckDistanceResponse, whose fields are the records' members, and the binding
// of every table (the root objects' are in root_fields.cpp) to the served schema.
#include <string>
#include <type_traits>

#include "graph/executable/execution.h"
#include "pkg/log/log.h"

namespace executable {
namespace {

// Turns a pointer to a record's member into a field executor at compile time, so that a table row
// needs just a name and a member. When the field runs, its executor pushes a context for it and
// hands the member by reference to marshalValue, which writes it by the field's schema type.
// Constructing Tables joins the rows to a schema, and fieldsWithoutExecutor builds the same tables
// to list what they leave unexecuted. The contexts pushed here carry fieldContextChildren as their
// callback, which finds the definition of a child field in the parsed schema.
template <class Member>
struct MemberOf;
// Matches a pointer to member and takes it apart: for &Staff::StaffID, RecordType is Staff and
// ValueType is the declared type of StaffID. The primary template has no definition, so an
// argument of another kind fails to compile.
template <class Value, class Record>
struct MemberOf<Value Record::*> {
  using RecordType = Record;
  using ValueType = Value;
};

// The executor of an object field read from the record's member: the field's context
// (neither a method nor a resolver), the shared steps of rt::executeField (the member is
// handed on, not copied) and the value written by the field's type.
template <auto Member>
rt::Written fromMember(const executionContext& ec, const rt::BoundField& field, const rt::FieldContext& ctx,
                       const rt::CollectedField& f, const typename MemberOf<decltype(Member)>::RecordType& obj,
                       rt::JsonWriter& w) {
  using Value = typename MemberOf<decltype(Member)>::ValueType;
  rt::FieldContext fc = ctx.pushField(field.object, f, false, false, fieldContextChildren);
  // The first lambda spells out its return type because a deduced one would drop the reference and
  // copy the member.
  return rt::executeField<Value>(
      fc, field.nonNull, w, [&]() -> const Value& { return obj.*Member; },
      [&](const rt::FieldContext& c, const Value& v, rt::JsonWriter& out) {
        return marshalValue(ec, c, *field.type, f.selections, v, out);
      });
}

using model::Staff;
// The string is the name looked up for a selected field, the pointer the member it reads:
// "staff_id" reads Staff::StaffID. The array has static storage, so the span that bind passes on
// stays valid.
constexpr Row<Staff> kStaffFields[] = {
    {"staff_id", fromMember<&Staff::StaffID>},
    {"nip", fromMember<&Staff::Nip>},
    {"name", fromMember<&Staff::Name>},
    {"email", fromMember<&Staff::Email>},
    {"phone_number", fromMember<&Staff::PhoneNumber>},
    {"company_id", fromMember<&Staff::CompanyID>},
    {"company_name", fromMember<&Staff::CompanyName>},
    {"is_active", fromMember<&Staff::IsActive>},
    {"is_login", fromMember<&Staff::IsLogin>},
    {"token", fromMember<&Staff::Token>},
    {"expired", fromMember<&Staff::Expired>},
    {"id_google_sign_in", fromMember<&Staff::IDGoogleSignIn>},
    {"display_name_google_sign_in", fromMember<&Staff::DisplayNameGoogleSignIn>},
    {"created_at", fromMember<&Staff::CreatedAt>},
    {"last_updated_at", fromMember<&Staff::LastUpdatedAt>},
};

using model::TransAbsensiResponse;
constexpr Row<TransAbsensiResponse> kTransAbsensiResponseFields[] = {
    {"status", fromMember<&TransAbsensiResponse::Status>},
    {"message", fromMember<&TransAbsensiResponse::Message>},
};

using model::TransAbsensiCheckDistanceResponse;
constexpr Row<TransAbsensiCheckDistanceResponse> kTransAbsensiCheckDistanceResponseFields[] = {
    {"status", fromMember<&TransAbsensiCheckDistanceResponse::Status>},
    {"message", fromMember<&TransAbsensiCheckDistanceResponse::Message>},
    {"selfie", fromMember<&TransAbsensiCheckDistanceResponse::Selfie>},
    {"max_distance", fromMember<&TransAbsensiCheckDistanceResponse::MaxDistance>},
    {"current_distance", fromMember<&TransAbsensiCheckDistanceResponse::CurrentDistance>},
    {"unit", fromMember<&TransAbsensiCheckDistanceResponse::Unit>},
};

// The table of `type` in `schema`, unbound when the schema has no such type.
template <class Record>
Table<Record> bind(const rt::NamedType* type, std::span<const Row<Record>> rows) {
  return type != nullptr ? Table<Record>(*type, rows) : Table<Record>();
}

}  // namespace

// The root rows arrive as spans, from which bind deduces the record type. The other tables are
// plain arrays, which cannot be deduced as a span, so their record type is named explicitly.
Tables::Tables(const rt::Schema& schema)
    : query(bind(schema.queryType(), queryFields())),
      mutation(bind(schema.mutationType(), mutationFields())),
      staff(bind<model::Staff>(schema.type("Staff"), kStaffFields)),
      transAbsensiResponse(bind<model::TransAbsensiResponse>(schema.type("TransAbsensiResponse"), kTransAbsensiResponseFields)),
      transAbsensiCheckDistanceResponse(
          bind<model::TransAbsensiCheckDistanceResponse>(schema.type("TransAbsensiCheckDistanceResponse"),
                                                         kTransAbsensiCheckDistanceResponseFields)) {}

// Gives each entry as type and field joined by a dot, such as "Staff.token" if that field had no
// executor.
std::vector<std::string> fieldsWithoutExecutor(const rt::Schema& schema) {
  const Tables tables(schema);
  std::vector<std::string> out;
  // Generic because the tables differ in record type. The names are copied into strings, so the
  // result does not depend on the local tables.
  auto add = [&](const auto& table) {
    for (std::string_view field : table.unexecuted()) out.push_back(std::string(table.typeName()) + "." + std::string(field));
  };
  add(tables.query);
  add(tables.mutation);
  add(tables.staff);
  add(tables.transAbsensiResponse);
  add(tables.transAbsensiCheckDistanceResponse);
  return out;
}

// Works in two steps: self's field is looked up in its parent object to learn its type, then the
// child in that type. Failures come back as an error beside an empty context.
errors::Result<rt::FieldContext> fieldContextChildren(const rt::FieldContext& self, const rt::CollectedField& child) {
  const rt::Schema& schema = *parsedSchema();
  const rt::NamedType* parent = schema.type(self.object);
  // Either pointer may be null, so both are tested before the lookup and all three misses end in
  // the same error below.
  const rt::Field* field = parent != nullptr && self.field != nullptr ? parent->field(self.field->name) : nullptr;
  if (field == nullptr) return {rt::FieldContext(), errors::Error("the field has no definition in the schema")};
  const rt::NamedType& type = field->type().namedType();
  // Tested before the child lookup, so selecting below a scalar gets its own message.
  if (type.isLeaf()) {
    return {rt::FieldContext(), errors::Error("field of type " + std::string(type.name()) + " does not have child fields")};
  }
  if (type.field(child.name) == nullptr) {
    return {rt::FieldContext(), errors::Error("no field named " + logging::quote(child.name) + " was found under type " +
                                              std::string(type.name()))};
  }
  return {self.pushField(type.name(), child, false, false, fieldContextChildren), {}};
}

}  // namespace executable
