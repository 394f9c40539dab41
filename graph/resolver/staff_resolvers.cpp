// The resolver root and the staff fields.
#include <memory>
#include <utility>

#include "graph/resolver/resolver.h"
#include "graph/runtime/errors.h"
#include "pkg/context/stop.h"

namespace resolver {

// Delegates to the constructor below, which keeps only addresses, so the objects behind both
// defaultEnvironment() results have to outlive this resolver.
Resolver::Resolver() : Resolver(staff::defaultEnvironment(), transabsensi::defaultEnvironment()) {}

Resolver::Resolver(const staff::Environment& staffEnvironment, const transabsensi::Environment& attendanceEnvironment)
    : staff_(&staffEnvironment), attendance_(&attendanceEnvironment) {}

// The caller owns the returned object, but that object holds a plain pointer back to this root, so
// the root must stay alive as long as it is in use.
std::unique_ptr<executable::MutationResolver> Resolver::Mutation() { return std::make_unique<mutationResolver>(*this); }

std::unique_ptr<executable::QueryResolver> Resolver::Query() { return std::make_unique<queryResolver>(*this); }

executable::ResolverResult<executable::StaffRef> mutationResolver::LoginAttendance(const graph::runtime::FieldContext& ctx,
                                                                                 std::string_view email,
                                                                                 std::string_view idGoogleSignIn) {
  errors::Result<std::optional<model::Staff>> r =
      staff::LoginAttendance(email, idGoogleSignIn, root_->staffEnvironment(), context::stopToken(ctx.base()));
  // An empty optional becomes a null record; otherwise the staff record is moved into a shared,
  // read-only object.
  executable::StaffRef record =
      r.value ? std::make_shared<const model::Staff>(std::move(*r.value)) : nullptr;
  // The record and the error travel independently: an error does not clear the record, and a null
  // record does not create an error.
  return {std::move(record), std::move(r.err)};
}

// The arguments are unnamed because they are not read: the call leaves by exception and never
// yields a ResolverResult, so its error member plays no part here.
executable::ResolverResult<executable::StaffRef> queryResolver::SearchStaffByEmail(const graph::runtime::FieldContext&,
                                                                                 std::string_view) {
  throw graph::runtime::Fault("not implemented: SearchStaffByEmail - searchStaffByEmail");
}

executable::ResolverResult<executable::StaffRef> queryResolver::StaffGetByStaffID(const graph::runtime::FieldContext&,
                                                                                std::string_view) {
  throw graph::runtime::Fault("not implemented: StaffGetByStaffID - staffGetByStaffId");
}

// Not even an empty list comes back: the Fault is thrown whatever the search text or paging values
// are.
executable::ResolverResult<std::vector<executable::StaffRef>> queryResolver::StaffListBySearch(
    const graph::runtime::FieldContext&, std::optional<std::string_view>, std::optional<std::int64_t>,
    std::optional<std::int64_t>) {
  throw graph::runtime::Fault("not implemented: StaffListBySearch - staffListBySearch");
}

}  // namespace resolver
