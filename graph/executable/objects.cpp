// The service's result objects: Staff, TransAbsensiResponse and
// TransAbsensiCheckDistanceResponse, with one field executor per field, the non-null
// object marshallers, the [Staff!]! list and the child lookups of their field contexts.
#include <cstddef>
#include <span>
#include <string>

#include "graph/executable/execution.h"
#include "graph/executable/object_writer.h"
#include "graph/runtime/field_set.h"
#include "pkg/log/log.h"

namespace executable {
namespace {

// An object field executor: the field's context, fault protection, the value through the
// field middleware, and the value written under the context the middleware passed on.
template <class Value, class Marshal>
rt::Written readField(const rt::FieldContext& ctx, const rt::CollectedField& f, std::string_view object,
                      bool nonNull, rt::FieldContext::ChildLookup children, const Value& value, rt::JsonWriter& w,
                      Marshal marshal) {
  rt::FieldContext fc = ctx.pushField(object, f, false, false, children);
  return rt::protect(fc, w, [&](rt::JsonWriter& out) -> rt::Written {
    rt::FieldContext under = fc;
    rt::Resolved r = rt::resolveField(fc, [&](const rt::FieldContext& c) {
      under = c;
      return rt::Resolved(rt::ResultRef::of(value));
    });
    if (rt::recordErrors(fc, r)) return rt::writeNull(out);
    if (!r.value.hasValue()) return nonNull ? rt::nullInNonNull(fc, out) : rt::writeNull(out);
    under.result = r.value;
    return marshal(under, f.selections, value, out);
  });
}

rt::Written writeNString(const rt::FieldContext& ctx, const rt::Selections& sel, const std::string& v,
                         rt::JsonWriter& w) {
  return marshalNString2string(ctx, sel, v, w);
}
rt::Written writeNID(const rt::FieldContext& ctx, const rt::Selections& sel, const std::string& v, rt::JsonWriter& w) {
  return marshalNID2string(ctx, sel, v, w);
}
rt::Written writeOString(const rt::FieldContext& ctx, const rt::Selections& sel, const std::optional<std::string>& v,
                         rt::JsonWriter& w) {
  return marshalOString2string(ctx, sel, v, w);
}

// The three kinds of record field.
rt::Written idField(const rt::FieldContext& ctx, const rt::CollectedField& f, std::string_view object,
                    const std::string& value, rt::JsonWriter& w) {
  return readField(ctx, f, object, true, fieldContextChildren_ID, value, w, writeNID);
}
rt::Written stringField(const rt::FieldContext& ctx, const rt::CollectedField& f, std::string_view object,
                        const std::string& value, rt::JsonWriter& w) {
  return readField(ctx, f, object, true, fieldContextChildren_String, value, w, writeNString);
}
rt::Written optionalStringField(const rt::FieldContext& ctx, const rt::CollectedField& f, std::string_view object,
                                const std::optional<std::string>& value, rt::JsonWriter& w) {
  return readField(ctx, f, object, false, fieldContextChildren_String, value, w, writeOString);
}

constexpr std::string_view kStaff = "Staff";
constexpr std::string_view kTransAbsensiResponse = "TransAbsensiResponse";
constexpr std::string_view kTransAbsensiCheckDistanceResponse = "TransAbsensiCheckDistanceResponse";

// The fields of each object in schema order.
constexpr ObjectField<model::Staff> kStaffFields[] = {
    {"staff_id", true, Staff_staff_id},
    {"nip", true, Staff_nip},
    {"name", true, Staff_name},
    {"email", true, Staff_email},
    {"phone_number", false, Staff_phone_number},
    {"company_id", true, Staff_company_id},
    {"company_name", false, Staff_company_name},
    {"is_active", false, Staff_is_active},
    {"is_login", false, Staff_is_login},
    {"token", false, Staff_token},
    {"expired", false, Staff_expired},
    {"id_google_sign_in", true, Staff_id_google_sign_in},
    {"display_name_google_sign_in", false, Staff_display_name_google_sign_in},
    {"created_at", false, Staff_created_at},
    {"last_updated_at", false, Staff_last_updated_at},
};

constexpr ObjectField<model::TransAbsensiResponse> kTransAbsensiResponseFields[] = {
    {"status", false, TransAbsensiResponse_status},
    {"message", false, TransAbsensiResponse_message},
};

constexpr ObjectField<model::TransAbsensiCheckDistanceResponse> kTransAbsensiCheckDistanceResponseFields[] = {
    {"status", false, TransAbsensiCheckDistanceResponse_status},
    {"message", false, TransAbsensiCheckDistanceResponse_message},
    {"selfie", false, TransAbsensiCheckDistanceResponse_selfie},
    {"max_distance", false, TransAbsensiCheckDistanceResponse_max_distance},
    {"current_distance", false, TransAbsensiCheckDistanceResponse_current_distance},
    {"unit", false, TransAbsensiCheckDistanceResponse_unit},
};

// A sub-field's context for an object whose fields are all scalars: `idFields` names the
// fields of type ID, every other field of `table` is a String.
template <class Record>
errors::Result<rt::FieldContext> childOf(const rt::FieldContext& self, const rt::CollectedField& child,
                                         std::string_view object, std::span<const ObjectField<Record>> table,
                                         std::span<const std::string_view> idFields) {
  if (findField(table, child.name) == nullptr) {
    return {rt::FieldContext(),
            errors::Error("no field named " + logging::quote(child.name) + " was found under type " +
                          std::string(object))};
  }
  bool isId = false;
  for (std::string_view id : idFields) isId |= id == child.name;
  return {self.pushField(object, child, false, false, isId ? fieldContextChildren_ID : fieldContextChildren_String),
          {}};
}

constexpr std::string_view kStaffIdFields[] = {"staff_id", "company_id"};

}  // namespace

[[noreturn]] void unknownField(std::string_view name) { throw rt::Fault("unknown field " + logging::quote(name)); }

rt::ListMode listMode(const rt::FieldContext& ctx) {
  return ctx.operation().fieldMiddleware ? rt::ListMode::Concurrent : rt::ListMode::Inline;
}

// ---- Staff ------------------------------------------------------------------------------------

rt::Written Staff(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                  const model::Staff& obj, rt::JsonWriter& w) {
  return writeObject<model::Staff>(ec, ctx, sel, staffImplementors, kStaff, kStaffFields, obj, w);
}

rt::Written Staff_staff_id(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                           const model::Staff& obj, rt::JsonWriter& w) {
  return idField(ctx, f, kStaff, obj.StaffID, w);
}
rt::Written Staff_nip(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                      const model::Staff& obj, rt::JsonWriter& w) {
  return stringField(ctx, f, kStaff, obj.Nip, w);
}
rt::Written Staff_name(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                       const model::Staff& obj, rt::JsonWriter& w) {
  return stringField(ctx, f, kStaff, obj.Name, w);
}
rt::Written Staff_email(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                        const model::Staff& obj, rt::JsonWriter& w) {
  return stringField(ctx, f, kStaff, obj.Email, w);
}
rt::Written Staff_phone_number(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                               const model::Staff& obj, rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.PhoneNumber, w);
}
rt::Written Staff_company_id(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                             const model::Staff& obj, rt::JsonWriter& w) {
  return idField(ctx, f, kStaff, obj.CompanyID, w);
}
rt::Written Staff_company_name(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                               const model::Staff& obj, rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.CompanyName, w);
}
rt::Written Staff_is_active(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                            const model::Staff& obj, rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.IsActive, w);
}
rt::Written Staff_is_login(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                           const model::Staff& obj, rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.IsLogin, w);
}
rt::Written Staff_token(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                        const model::Staff& obj, rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.Token, w);
}
rt::Written Staff_expired(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                          const model::Staff& obj, rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.Expired, w);
}
rt::Written Staff_id_google_sign_in(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                    const model::Staff& obj, rt::JsonWriter& w) {
  return stringField(ctx, f, kStaff, obj.IDGoogleSignIn, w);
}
rt::Written Staff_display_name_google_sign_in(const executionContext&, const rt::FieldContext& ctx,
                                              const rt::CollectedField& f, const model::Staff& obj,
                                              rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.DisplayNameGoogleSignIn, w);
}
rt::Written Staff_created_at(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                             const model::Staff& obj, rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.CreatedAt, w);
}
rt::Written Staff_last_updated_at(const executionContext&, const rt::FieldContext& ctx, const rt::CollectedField& f,
                                  const model::Staff& obj, rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kStaff, obj.LastUpdatedAt, w);
}

rt::Written marshalNStaff2Staff(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                                const model::Staff* obj, rt::JsonWriter& w) {
  if (obj == nullptr) return rt::nullInNonNull(ctx, w, rt::kNullNotAllowed);
  return Staff(ec, ctx, sel, *obj, w);
}

rt::Written marshalNStaff2StaffList(const executionContext& ec, const rt::FieldContext& ctx,
                                    const rt::Selections& sel, const std::vector<StaffRef>& list, rt::JsonWriter& w) {
  return rt::writeList(
      ctx, w, list.size(),
      [&](rt::FieldContext& element, std::size_t i, rt::JsonWriter& out) {
        element.result = rt::ResultRef::of(list[i]);
        return marshalNStaff2Staff(ec, element, sel, list[i].get(), out);
      },
      rt::ListOptions{.nonNullElements = true, .mode = listMode(ctx)});
}

errors::Result<rt::FieldContext> fieldContextChildren_Staff(const rt::FieldContext& self,
                                                            const rt::CollectedField& child) {
  return childOf<model::Staff>(self, child, kStaff, kStaffFields, kStaffIdFields);
}

// ---- TransAbsensiResponse ---------------------------------------------------------------------

rt::Written TransAbsensiResponse(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                                 const model::TransAbsensiResponse& obj, rt::JsonWriter& w) {
  return writeObject<model::TransAbsensiResponse>(ec, ctx, sel, transAbsensiResponseImplementors,
                                                  kTransAbsensiResponse, kTransAbsensiResponseFields, obj, w);
}

rt::Written TransAbsensiResponse_status(const executionContext&, const rt::FieldContext& ctx,
                                        const rt::CollectedField& f, const model::TransAbsensiResponse& obj,
                                        rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kTransAbsensiResponse, obj.Status, w);
}
rt::Written TransAbsensiResponse_message(const executionContext&, const rt::FieldContext& ctx,
                                         const rt::CollectedField& f, const model::TransAbsensiResponse& obj,
                                         rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kTransAbsensiResponse, obj.Message, w);
}

rt::Written marshalNTransAbsensiResponse2TransAbsensiResponse(const executionContext& ec,
                                                              const rt::FieldContext& ctx, const rt::Selections& sel,
                                                              const model::TransAbsensiResponse* obj,
                                                              rt::JsonWriter& w) {
  if (obj == nullptr) return rt::nullInNonNull(ctx, w, rt::kNullNotAllowed);
  return TransAbsensiResponse(ec, ctx, sel, *obj, w);
}

errors::Result<rt::FieldContext> fieldContextChildren_TransAbsensiResponse(const rt::FieldContext& self,
                                                                           const rt::CollectedField& child) {
  return childOf<model::TransAbsensiResponse>(self, child, kTransAbsensiResponse, kTransAbsensiResponseFields, {});
}

// ---- TransAbsensiCheckDistanceResponse ----------------------------------------------------------

rt::Written TransAbsensiCheckDistanceResponse(const executionContext& ec, const rt::FieldContext& ctx,
                                              const rt::Selections& sel,
                                              const model::TransAbsensiCheckDistanceResponse& obj,
                                              rt::JsonWriter& w) {
  return writeObject<model::TransAbsensiCheckDistanceResponse>(
      ec, ctx, sel, transAbsensiCheckDistanceResponseImplementors, kTransAbsensiCheckDistanceResponse,
      kTransAbsensiCheckDistanceResponseFields, obj, w);
}

rt::Written TransAbsensiCheckDistanceResponse_status(const executionContext&, const rt::FieldContext& ctx,
                                                     const rt::CollectedField& f,
                                                     const model::TransAbsensiCheckDistanceResponse& obj,
                                                     rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kTransAbsensiCheckDistanceResponse, obj.Status, w);
}
rt::Written TransAbsensiCheckDistanceResponse_message(const executionContext&, const rt::FieldContext& ctx,
                                                      const rt::CollectedField& f,
                                                      const model::TransAbsensiCheckDistanceResponse& obj,
                                                      rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kTransAbsensiCheckDistanceResponse, obj.Message, w);
}
rt::Written TransAbsensiCheckDistanceResponse_selfie(const executionContext&, const rt::FieldContext& ctx,
                                                     const rt::CollectedField& f,
                                                     const model::TransAbsensiCheckDistanceResponse& obj,
                                                     rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kTransAbsensiCheckDistanceResponse, obj.Selfie, w);
}
rt::Written TransAbsensiCheckDistanceResponse_max_distance(const executionContext&, const rt::FieldContext& ctx,
                                                           const rt::CollectedField& f,
                                                           const model::TransAbsensiCheckDistanceResponse& obj,
                                                           rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kTransAbsensiCheckDistanceResponse, obj.MaxDistance, w);
}
rt::Written TransAbsensiCheckDistanceResponse_current_distance(const executionContext&, const rt::FieldContext& ctx,
                                                               const rt::CollectedField& f,
                                                               const model::TransAbsensiCheckDistanceResponse& obj,
                                                               rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kTransAbsensiCheckDistanceResponse, obj.CurrentDistance, w);
}
rt::Written TransAbsensiCheckDistanceResponse_unit(const executionContext&, const rt::FieldContext& ctx,
                                                   const rt::CollectedField& f,
                                                   const model::TransAbsensiCheckDistanceResponse& obj,
                                                   rt::JsonWriter& w) {
  return optionalStringField(ctx, f, kTransAbsensiCheckDistanceResponse, obj.Unit, w);
}

rt::Written marshalNTransAbsensiCheckDistanceResponse2TransAbsensiCheckDistanceResponse(
    const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
    const model::TransAbsensiCheckDistanceResponse* obj, rt::JsonWriter& w) {
  if (obj == nullptr) return rt::nullInNonNull(ctx, w, rt::kNullNotAllowed);
  return TransAbsensiCheckDistanceResponse(ec, ctx, sel, *obj, w);
}

errors::Result<rt::FieldContext> fieldContextChildren_TransAbsensiCheckDistanceResponse(
    const rt::FieldContext& self, const rt::CollectedField& child) {
  return childOf<model::TransAbsensiCheckDistanceResponse>(self, child, kTransAbsensiCheckDistanceResponse,
                                                           kTransAbsensiCheckDistanceResponseFields, {});
}

// ---- Scalar fields ----------------------------------------------------------------------------

errors::Result<rt::FieldContext> fieldContextChildren_ID(const rt::FieldContext&, const rt::CollectedField&) {
  return {rt::FieldContext(), errors::Error("field of type ID does not have child fields")};
}

errors::Result<rt::FieldContext> fieldContextChildren_String(const rt::FieldContext&, const rt::CollectedField&) {
  return {rt::FieldContext(), errors::Error("field of type String does not have child fields")};
}

}  // namespace executable
