// The resolvers: the root fields of the schema bound to the domain operations.
//
// Each implemented method forwards its arguments, in order, to one domain operation and
// hands back the operation's record and error value unchanged:
//   loginAttendance            -> staff::LoginAttendance(email, idGoogleSignIn)
//   mutationClockInAttendance  -> transabsensi::ClockInAbsensi(the eight values; an absent
//                                 selfie as empty text)
//   queryCheckDistance         -> transabsensi::CheckDistance(mStaffID, mCompanyID,
//                                 currentLatitude, currentLongitude)
// searchStaffByEmail, staffGetByStaffId and staffListBySearch have no implementation: they
// raise a fault whose value is "not implemented: <Method> - <field>", which the field's
// executor reports as "internal system error".
//
// Each operation also gets the stop token of the request's context (context/stop.h), so that
// its statements stop waiting for a database connection once nobody waits for the answer.
//
// Start-up gives one `Resolver` to the executable schema. The resolvers keep nothing between
// calls and may be called from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/executable/resolvers.h"
#include "internal/staff/staff.h"
#include "internal/transabsensi/transabsensi.h"

namespace resolver {

// The resolver root.
class Resolver : public executable::ResolverRoot {
 public:
  // The domain operations run with the process-wide configuration and database.
  Resolver();
  // The domain operations run with these environments, which must outlive the resolver
  // (tests give environments of their own).
  Resolver(const staff::Environment& staffEnvironment, const transabsensi::Environment& attendanceEnvironment);

  // A new mutationResolver / queryResolver referring to this root.
  std::unique_ptr<executable::MutationResolver> Mutation() override;
  std::unique_ptr<executable::QueryResolver> Query() override;

  const staff::Environment& staffEnvironment() const { return *staff_; }
  const transabsensi::Environment& attendanceEnvironment() const { return *attendance_; }

 private:
  const staff::Environment* staff_;
  const transabsensi::Environment* attendance_;
};

class mutationResolver : public executable::MutationResolver {
 public:
  explicit mutationResolver(Resolver& root) : root_(&root) {}

  executable::ResolverResult<executable::StaffRef> LoginAttendance(const graph::runtime::FieldContext& ctx,
                                                                 std::string_view email,
                                                                 std::string_view idGoogleSignIn) override;
  executable::ResolverResult<executable::TransAbsensiResponseRef> MutationClockInAttendance(
      const graph::runtime::FieldContext& ctx, std::string_view tTransactionMStaffID,
      std::string_view tTransactionMCompanyID, std::string_view tTransactionCurrentLatitude,
      std::string_view tTransactionCurrentLongitude, std::string_view tTransactionCurrentDistance,
      std::optional<std::string_view> tTransactionSelfiePhoto, std::string_view token,
      std::string_view isSelfie) override;

  // The root's resolvers.
  std::unique_ptr<executable::MutationResolver> Mutation() { return root_->Mutation(); }
  std::unique_ptr<executable::QueryResolver> Query() { return root_->Query(); }

 private:
  Resolver* root_;
};

class queryResolver : public executable::QueryResolver {
 public:
  explicit queryResolver(Resolver& root) : root_(&root) {}

  executable::ResolverResult<executable::TransAbsensiCheckDistanceResponseRef> QueryCheckDistance(
      const graph::runtime::FieldContext& ctx, std::string_view mStaffID, std::string_view mCompanyID,
      std::string_view currentLatitude, std::string_view currentLongitude) override;
  executable::ResolverResult<executable::StaffRef> SearchStaffByEmail(const graph::runtime::FieldContext& ctx,
                                                                    std::string_view email) override;
  executable::ResolverResult<executable::StaffRef> StaffGetByStaffID(const graph::runtime::FieldContext& ctx,
                                                                   std::string_view staffID) override;
  executable::ResolverResult<std::vector<executable::StaffRef>> StaffListBySearch(
      const graph::runtime::FieldContext& ctx, std::optional<std::string_view> search,
      std::optional<std::int64_t> page, std::optional<std::int64_t> maxPerPage) override;

  // The root's resolvers.
  std::unique_ptr<executable::MutationResolver> Mutation() { return root_->Mutation(); }
  std::unique_ptr<executable::QueryResolver> Query() { return root_->Query(); }

 private:
  Resolver* root_;
};

}  // namespace resolver
