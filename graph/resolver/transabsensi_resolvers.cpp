// The attendance fields: the distance check and the clock-in.
#include <memory>
#include <utility>

#include "graph/resolver/resolver.h"
#include "pkg/context/stop.h"

namespace resolver {

executable::ResolverResult<executable::TransAbsensiCheckDistanceResponseRef> queryResolver::QueryCheckDistance(
    const graph::runtime::FieldContext& ctx, std::string_view mStaffID, std::string_view mCompanyID,
    std::string_view currentLatitude, std::string_view currentLongitude) {
  // The coordinates go on as the text received; nothing is parsed or checked at this level. The
  // environment comes from the root, so a resolver built with its own environments uses them here
  // too.
  errors::Result<std::optional<model::TransAbsensiCheckDistanceResponse>> r = transabsensi::CheckDistance(
      mStaffID, mCompanyID, currentLatitude, currentLongitude, root_->attendanceEnvironment(),
      context::stopToken(ctx.base()));
  // A missing response turns into a null record, which the caller can tell apart from a response
  // with empty fields.
  executable::TransAbsensiCheckDistanceResponseRef record =
      r.value ? std::make_shared<const model::TransAbsensiCheckDistanceResponse>(std::move(*r.value))
              : nullptr;
  return {std::move(record), std::move(r.err)};
}

// All the values are text, the distance and isSelfie included, and they are passed on by position.
// Swapping two of them in the call below would still compile, so the order has to be kept by hand.
executable::ResolverResult<executable::TransAbsensiResponseRef> mutationResolver::MutationClockInAttendance(
    const graph::runtime::FieldContext& ctx, std::string_view tTransactionMStaffID, std::string_view tTransactionMCompanyID,
    std::string_view tTransactionCurrentLatitude, std::string_view tTransactionCurrentLongitude,
    std::string_view tTransactionCurrentDistance, std::optional<std::string_view> tTransactionSelfiePhoto,
    std::string_view token, std::string_view isSelfie) {
  // The clock-in takes the photo as plain text: an absent one is the empty text.
  errors::Result<std::optional<model::TransAbsensiResponse>> r = transabsensi::ClockInAbsensi(
      tTransactionMStaffID, tTransactionMCompanyID, tTransactionCurrentLatitude, tTransactionCurrentLongitude,
      tTransactionCurrentDistance, tTransactionSelfiePhoto.value_or(std::string_view()), token, isSelfie,
      root_->attendanceEnvironment(), context::stopToken(ctx.base()));
  // The response is moved out of r.value only when there is one, and r.err is handed on in either
  // case.
  executable::TransAbsensiResponseRef record =
      r.value ? std::make_shared<const model::TransAbsensiResponse>(std::move(*r.value)) : nullptr;
  return {std::move(record), std::move(r.err)};
}

}  // namespace resolver
