// The interfaces between the executable layer and the resolvers: what a resolver method
// returns, the records it hands on, and the Query, Mutation and root resolvers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/runtime/errors.h"
#include "graph/runtime/field_context.h"
#include "model/models.h"
#include "pkg/errors/errors.h"

namespace executable {

// What a resolver method returns: the result and its error value. No error means success;
// the error is a plain error value (its text becomes the message), a GraphQL error record
// (kept as it came; the field's path is added when it has none) or a list of records
// (recorded one by one).
template <class T>
struct ResolverResult {
  T value{};
  std::vector<graph::runtime::RaisedError> errors;

  ResolverResult() = default;
  ResolverResult(T v) : value(std::move(v)) {}  // NOLINT: implicit by design
  // An empty `err` is no error.
  ResolverResult(T v, errors::Error err) : value(std::move(v)) {
    if (err) errors.emplace_back(std::move(err));
  }
  ResolverResult(T v, graph::runtime::GraphqlError err) : value(std::move(v)) { errors.emplace_back(std::move(err)); }
  ResolverResult(T v, std::vector<graph::runtime::GraphqlError> errs) : value(std::move(v)) {
    for (auto& e : errs) errors.emplace_back(std::move(e));
  }

  bool failed() const { return !errors.empty(); }
};

// The records a resolver hands to the execution layer, which only reads them. A null
// pointer is "none".
using StaffRef = std::shared_ptr<const model::Staff>;
using TransAbsensiResponseRef = std::shared_ptr<const model::TransAbsensiResponse>;
using TransAbsensiCheckDistanceResponseRef = std::shared_ptr<const model::TransAbsensiCheckDistanceResponse>;

// Every method takes the request context first (the field's context, which carries the
// request's own context with its authentication record in base()). Methods may be called
// from several threads at once.
class QueryResolver {
 public:
  virtual ~QueryResolver() = default;
  virtual ResolverResult<TransAbsensiCheckDistanceResponseRef> QueryCheckDistance(
      const graph::runtime::FieldContext& ctx, std::string_view M_StaffID, std::string_view M_CompanyID,
      std::string_view CurrentLatitude, std::string_view CurrentLongitude) = 0;
  virtual ResolverResult<StaffRef> SearchStaffByEmail(const graph::runtime::FieldContext& ctx,
                                                      std::string_view email) = 0;
  virtual ResolverResult<StaffRef> StaffGetByStaffID(const graph::runtime::FieldContext& ctx,
                                                     std::string_view staff_id) = 0;
  // Elements may be null; the list itself is never missing (an empty list is empty).
  virtual ResolverResult<std::vector<StaffRef>> StaffListBySearch(const graph::runtime::FieldContext& ctx,
                                                                  std::optional<std::string_view> search,
                                                                  std::optional<std::int64_t> page,
                                                                  std::optional<std::int64_t> maxPerPage) = 0;
};

class MutationResolver {
 public:
  virtual ~MutationResolver() = default;
  virtual ResolverResult<StaffRef> LoginAttendance(const graph::runtime::FieldContext& ctx, std::string_view email,
                                                   std::string_view id_google_sign_in) = 0;
  virtual ResolverResult<TransAbsensiResponseRef> MutationClockInAttendance(
      const graph::runtime::FieldContext& ctx, std::string_view T_TransactionM_StaffID,
      std::string_view T_TransactionM_CompanyID, std::string_view T_TransactionCurrentLatitude,
      std::string_view T_TransactionCurrentLongitude, std::string_view T_TransactionCurrentDistance,
      std::optional<std::string_view> T_TransactionSelfiePhoto, std::string_view token, std::string_view isSelfie) = 0;
};

// Asked anew for a resolver at every root-field execution, possibly from several threads
// at once.
class ResolverRoot {
 public:
  virtual ~ResolverRoot() = default;
  virtual std::unique_ptr<MutationResolver> Mutation() = 0;
  virtual std::unique_ptr<QueryResolver> Query() = 0;
};

}  // namespace executable
