// The executable schema of the attendance service: the object the GraphQL endpoint hands
// every prepared operation to, and the interfaces its resolvers implement.
//
// Start-up, in this order:
//
//   const graph::runtime::SchemaLoadResult& loaded = executable::loadParsedSchema();
//   if (!loaded.ok()) { logging::print(loaded.error().message()); return 1; }   // before listening
//   ...
//   std::unique_ptr<executable::executableSchema> schema = executable::NewExecutableSchema(
//       executable::Config{.resolvers = std::make_shared<resolver::Resolver>()});
//   transport::GraphqlServer graphql(*schema);
//
// With no schema in the Config, the executable schema serves parsedSchema: the built-in
// prelude followed by graphqls::sources(), loaded once for the process.
//
// Executing an operation (what the endpoint does):
//
//   context::Context opCtx = graph::runtime::withOperationContext(requestCtx, op);
//   graph::runtime::ResponseHandler next = schema->exec(opCtx);
//   graph::runtime::ResponseContext response(op.errorPresenter, op.recover);
//   context::Context callCtx = graph::runtime::withResponseContext(opCtx, response);
//   std::optional<graph::runtime::Response> first = next(callCtx);   // then append response.errors()
//
// A query runs its resolver-backed root fields concurrently on the operation's pool (the
// first in the calling task); a mutation runs its root fields one after another; every
// root field is non-null, so one that ends as null makes the response's data null. No
// field of this schema is ever deferred: a handler answers once and then nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/models.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/executable_schema.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/schema.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/values.h"
#include "pkg/context/context.h"
#include "pkg/errors/errors.h"

namespace executable {

// ---- The schema -------------------------------------------------------------------------------

// Loads the prelude and graphqls::sources(), in order, the first time it is called (safe
// from any thread), and gives that outcome ever after. Start-up calls it before anything
// else and stops the process with the loader's message when it failed.
const graph::runtime::SchemaLoadResult& loadParsedSchema();

// parsedSchema: the loaded schema. A graph::runtime::Fault with the loader's message when
// loading failed.
const std::shared_ptr<const graph::runtime::Schema>& parsedSchema();

// ---- Resolvers --------------------------------------------------------------------------------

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

// ---- Directives and complexity ------------------------------------------------------------------

// Implementations of the schema's own directives: it applies none, so there are none.
struct DirectiveRoot {};

// Optional complexity functions, one per field of the service's object types; each takes
// the child complexity first. None is set in the service.
struct ComplexityRoot {
  struct MutationFields {
    std::function<int(int childComplexity, std::string_view email, std::string_view id_google_sign_in)>
        LoginAttendance;
    std::function<int(int childComplexity, std::string_view T_TransactionM_StaffID,
                      std::string_view T_TransactionM_CompanyID, std::string_view T_TransactionCurrentLatitude,
                      std::string_view T_TransactionCurrentLongitude, std::string_view T_TransactionCurrentDistance,
                      std::optional<std::string_view> T_TransactionSelfiePhoto, std::string_view token,
                      std::string_view isSelfie)>
        MutationClockInAttendance;
  } Mutation;

  struct QueryFields {
    std::function<int(int childComplexity, std::string_view M_StaffID, std::string_view M_CompanyID,
                      std::string_view CurrentLatitude, std::string_view CurrentLongitude)>
        QueryCheckDistance;
    std::function<int(int childComplexity, std::string_view email)> SearchStaffByEmail;
    std::function<int(int childComplexity, std::string_view staff_id)> StaffGetByStaffID;
    std::function<int(int childComplexity, std::optional<std::string_view> search, std::optional<std::int64_t> page,
                      std::optional<std::int64_t> maxPerPage)>
        StaffListBySearch;
  } Query;

  using Leaf = std::function<int(int childComplexity)>;
  struct StaffFields {
    Leaf CompanyID, CompanyName, CreatedAt, DisplayNameGoogleSignIn, Email, Expired, IDGoogleSignIn, IsActive,
        IsLogin, LastUpdatedAt, Name, Nip, PhoneNumber, StaffID, Token;
  } Staff;
  struct TokenResponseFields {
    Leaf Message, Token;
  } TokenResponse;
  struct TransAbsensiCheckDistanceResponseFields {
    Leaf CurrentDistance, MaxDistance, Message, Selfie, Status, Unit;
  } TransAbsensiCheckDistanceResponse;
  struct TransAbsensiResponseFields {
    Leaf Message, Status;
  } TransAbsensiResponse;
};

// ---- The executable schema --------------------------------------------------------------------

struct Config {
  std::shared_ptr<ResolverRoot> resolvers = nullptr;
  // The schema to serve; null serves parsedSchema.
  std::shared_ptr<const graph::runtime::Schema> schema = nullptr;
  DirectiveRoot directives = {};
  ComplexityRoot complexity = {};
};

class executableSchema final : public graph::runtime::ExecutableSchema {
 public:
  // The schema given, or parsedSchema (a Fault when that failed to load).
  explicit executableSchema(Config config);

  // The schema served.
  const graph::runtime::Schema& Schema() const { return *schema_; }

  // The complexity of a field from its function, with the raw arguments coerced by the
  // field's argument parser: (complexity, true) when the field has a function set (and, for
  // a root field, its arguments coerce), otherwise (0, false).
  std::pair<int, bool> Complexity(std::string_view typeName, std::string_view field, int childComplexity,
                                  const graph::runtime::ArgumentMap& rawArgs) const;

  // The response handler of the operation that `ctx`'s operation context holds: for a
  // query, its data on the first call and nothing afterwards; for a mutation the same,
  // with the root fields run one after another; for any other kind one response with the
  // error "unsupported GraphQL operation" and no data, then nothing.
  graph::runtime::ResponseHandler Exec(const context::Context& ctx) const;

  // graph::runtime::ExecutableSchema.
  const graph::runtime::Schema& schema() const override { return Schema(); }
  graph::runtime::ResponseHandler exec(const context::Context& ctx) const override { return Exec(ctx); }
  // In memory when every root field is __typename, __schema or __type (fixed without
  // variables); otherwise resolvers run: queries wait on the database only, mutations block.
  graph::runtime::ExecutionPolicy executionPolicy(const context::Context& ctx) const override;

  // Null when the Config gave none (then every resolver-backed field faults).
  ResolverRoot* resolvers() const { return resolvers_.get(); }
  const DirectiveRoot& directives() const { return directives_; }
  const ComplexityRoot& complexity() const { return complexity_; }

  // Definitions looked up once: the arguments of __type, __Type.fields and
  // __Type.enumValues (always in the schema: the prelude declares them).
  const graph::runtime::Field& typeFieldDefinition() const { return *typeField_; }
  const graph::runtime::Field& typeFieldsDefinition() const { return *typeFields_; }
  const graph::runtime::Field& typeEnumValuesDefinition() const { return *typeEnumValues_; }

 private:
  std::shared_ptr<const graph::runtime::Schema> schema_;
  std::shared_ptr<ResolverRoot> resolvers_;
  DirectiveRoot directives_;
  ComplexityRoot complexity_;
  const graph::runtime::Field* typeField_ = nullptr;
  const graph::runtime::Field* typeFields_ = nullptr;
  const graph::runtime::Field* typeEnumValues_ = nullptr;
};

// Makes the executable schema; start-up calls it once.
std::unique_ptr<executableSchema> NewExecutableSchema(Config config);

}  // namespace executable
