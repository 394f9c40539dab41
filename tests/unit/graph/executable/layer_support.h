// Running operations against the executable layer directly, as the endpoint would: parse,
// validate, coerce the variables, build the operation context, call Exec and the response
// handler with a fresh response context, and write the response as JSON text.
//
// FakeResolvers is a resolver root whose methods do what a test tells them (by default
// they return fixed records) and record every call with its arguments in order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "graph/executable/executable_schema.h"
#include "graph/runtime/ast.h"
#include "graph/runtime/json_reader.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/parser.h"
#include "graph/runtime/response.h"
#include "graph/runtime/response_context.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/validation/validator.h"
#include "graph/runtime/values.h"
#include "pkg/concurrency/worker_pool.h"
#include "pkg/context/context.h"
#include "support/latch.h"

namespace layer_test {

namespace rt = graph::runtime;
using executable::ResolverResult;
using executable::StaffRef;
using executable::TransAbsensiCheckDistanceResponseRef;
using executable::TransAbsensiResponseRef;
using namespace std::chrono_literals;

using testing_support::kDeadline;
using testing_support::Latch;

inline std::string shown(std::optional<std::string_view> v) { return v ? std::string(*v) : std::string("<none>"); }
// Overload for the Int arguments. They arrive as 64-bit values, so even 9223372036854775807 is
// shown digit for digit.
inline std::string shown(std::optional<std::int64_t> v) { return v ? std::to_string(*v) : std::string("<none>"); }

// A staff record with every field set.
inline model::Staff fullStaff() {
  model::Staff s;
  s.StaffID = "S1";
  s.Nip = "AB12";
  s.Name = "Andi Wijaya";
  s.Email = "andi@example.com";
  s.PhoneNumber = "081234567890";
  s.CompanyID = "C1";
  s.CompanyName = "PT Sinar Absensi";
  s.IsActive = "Y";
  s.IsLogin = "Y";
  s.Token = "tok";
  s.Expired = "2024-02-01";
  s.IDGoogleSignIn = "google-andi-0001";
  s.DisplayNameGoogleSignIn = "Andi";
  s.CreatedAt = "2024-01-02 08:00:00";
  s.LastUpdatedAt = "2024-01-15 09:30:00";
  return s;
}

// The distances and the selfie flag are texts here, not numbers or a bool, so a response shows
// max_distance as "100" in quotes.
inline model::TransAbsensiCheckDistanceResponse inRange() {
  model::TransAbsensiCheckDistanceResponse r;
  r.Status = "OK";
  r.Message = "Masih dalam jarak absensi";
  r.Selfie = "FALSE";
  r.MaxDistance = "100";
  r.CurrentDistance = "12.5";
  r.Unit = "m";
  return r;
}

// These two texts are what the tests of the clock-in mutation expect word for word; changing one
// means changing those expectations.
inline model::TransAbsensiResponse clockedIn() {
  model::TransAbsensiResponse r;
  r.Status = "OK";
  r.Message = "Proses Absensi Masuk Berhasil";
  return r;
}

// Query() and Mutation() hand out small objects that refer back to this root, so the root has to
// outlive them. The mutex covers the call records and counters but not the function members, so a
// test assigns those before it executes an operation, not during one.
class FakeResolvers : public executable::ResolverRoot {
 public:
  using FieldContext = rt::FieldContext;

  // What each method does; the defaults return the records above.
  std::function<ResolverResult<TransAbsensiCheckDistanceResponseRef>(const FieldContext&)> checkDistance = [](auto&) {
    // A new record is built on each call, so two calls do not share one object.
    return ResolverResult<TransAbsensiCheckDistanceResponseRef>(
        std::make_shared<const model::TransAbsensiCheckDistanceResponse>(inRange()));
  };
  std::function<ResolverResult<StaffRef>(const FieldContext&)> searchStaff = [](auto&) {
    return ResolverResult<StaffRef>(std::make_shared<const model::Staff>(fullStaff()));
  };
  std::function<ResolverResult<StaffRef>(const FieldContext&)> staffById = [](auto&) {
    return ResolverResult<StaffRef>(std::make_shared<const model::Staff>(fullStaff()));
  };
  std::function<ResolverResult<std::vector<StaffRef>>(const FieldContext&)> staffList = [](auto&) {
    // The inner braces make a list with exactly one record. Tests of longer lists replace this
    // function.
    return ResolverResult<std::vector<StaffRef>>({std::make_shared<const model::Staff>(fullStaff())});
  };
  std::function<ResolverResult<StaffRef>(const FieldContext&)> login = [](auto&) {
    return ResolverResult<StaffRef>(std::make_shared<const model::Staff>(fullStaff()));
  };
  std::function<ResolverResult<TransAbsensiResponseRef>(const FieldContext&)> clockIn = [](auto&) {
    return ResolverResult<TransAbsensiResponseRef>(
        std::make_shared<const model::TransAbsensiResponse>(clockedIn()));
  };

  // Every call as "Method(arg|arg|...)" in the order the calls began, with the thread it
  // ran on.
  std::vector<std::string> calls() const {
    // Returns a copy made under the lock, so the caller can go through it while other threads go
    // on recording.
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }
  int queryResolversMade() const {
    std::lock_guard lock(mu_);
    return queries_;
  }
  int mutationResolversMade() const {
    std::lock_guard lock(mu_);
    return mutations_;
  }

  // Called by the fakes at the start of a resolver call. Both lists grow under one lock, so
  // calls()[i] ran on threads()[i]. Reading the two takes two separate locks, so they match in
  // length only when nothing is recorded in between.
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    // This is the thread of the resolver call itself, because the fake calls record() directly
    // from the resolver method.
    threads_.push_back(std::this_thread::get_id());
  }

  // Both are defined further down, since they construct FakeMutation and FakeQuery, which must be
  // complete types by then.
  std::unique_ptr<executable::MutationResolver> Mutation() override;
  std::unique_ptr<executable::QueryResolver> Query() override;

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
  // These count how often a resolver object was asked for, not how many fields were resolved; the
  // fields are counted by calls().
  int queries_ = 0;
  int mutations_ = 0;
};

// Each method writes its record first and then runs the function the test has set. A call
// therefore shows up in calls() even when that function throws or returns an error.
class FakeQuery : public executable::QueryResolver {
 public:
  explicit FakeQuery(FakeResolvers& root) : root_(root) {}
  ResolverResult<TransAbsensiCheckDistanceResponseRef> QueryCheckDistance(const rt::FieldContext& ctx,
                                                                          std::string_view M_StaffID,
                                                                          std::string_view M_CompanyID,
                                                                          std::string_view CurrentLatitude,
                                                                          std::string_view CurrentLongitude) override {
    // The arguments are joined in parameter order, whatever their order in the document, for
    // example QueryCheckDistance(S|C|-6.1753920|1.0e2). They are copied into the text, so the
    // record does not depend on how long the views stay valid.
    root_.record("QueryCheckDistance(" + std::string(M_StaffID) + "|" + std::string(M_CompanyID) + "|" +
                 std::string(CurrentLatitude) + "|" + std::string(CurrentLongitude) + ")");
    return root_.checkDistance(ctx);
  }
  ResolverResult<StaffRef> SearchStaffByEmail(const rt::FieldContext& ctx, std::string_view email) override {
    root_.record("SearchStaffByEmail(" + std::string(email) + ")");
    return root_.searchStaff(ctx);
  }
  ResolverResult<StaffRef> StaffGetByStaffID(const rt::FieldContext& ctx, std::string_view staff_id) override {
    root_.record("StaffGetByStaffID(" + std::string(staff_id) + ")");
    return root_.staffById(ctx);
  }
  ResolverResult<std::vector<StaffRef>> StaffListBySearch(const rt::FieldContext& ctx,
                                                          std::optional<std::string_view> search,
                                                          std::optional<std::int64_t> page,
                                                          std::optional<std::int64_t> maxPerPage) override {
    root_.record("StaffListBySearch(" + shown(search) + "|" + shown(page) + "|" + shown(maxPerPage) + ")");
    return root_.staffList(ctx);
  }

 private:
  // Not owned; the FakeResolvers that made this object must still exist when a method runs.
  FakeResolvers& root_;
};

// The mutation side of the same arrangement: record first, then run the root's function, so the
// record exists whatever the outcome.
class FakeMutation : public executable::MutationResolver {
 public:
  explicit FakeMutation(FakeResolvers& root) : root_(root) {}
  ResolverResult<StaffRef> LoginAttendance(const rt::FieldContext& ctx, std::string_view email,
                                           std::string_view id_google_sign_in) override {
    root_.record("LoginAttendance(" + std::string(email) + "|" + std::string(id_google_sign_in) + ")");
    return root_.login(ctx);
  }
  ResolverResult<TransAbsensiResponseRef> MutationClockInAttendance(
      const rt::FieldContext& ctx, std::string_view staffId, std::string_view companyId, std::string_view latitude,
      std::string_view longitude, std::string_view distance, std::optional<std::string_view> selfie,
      std::string_view token, std::string_view isSelfie) override {
    root_.record("MutationClockInAttendance(" + std::string(staffId) + "|" + std::string(companyId) + "|" +
                 std::string(latitude) + "|" + std::string(longitude) + "|" + std::string(distance) + "|" +
                 shown(selfie) + "|" + std::string(token) + "|" + std::string(isSelfie) + ")");
    return root_.clockIn(ctx);
  }

 private:
  FakeResolvers& root_;
};

inline std::unique_ptr<executable::MutationResolver> FakeResolvers::Mutation() {
  {
    // The inner block ends the lock before the resolver object is allocated, so the mutex is held
    // just for the count.
    std::lock_guard lock(mu_);
    ++mutations_;
  }
  return std::make_unique<FakeMutation>(*this);
}

inline std::unique_ptr<executable::QueryResolver> FakeResolvers::Query() {
  {
    std::lock_guard lock(mu_);
    // Counted under the same mutex as the call records, since resolver objects may be asked for
    // from different threads.
    ++queries_;
  }
  return std::make_unique<FakeQuery>(*this);
}

// ---- Operations -------------------------------------------------------------------------------

struct RunOptions {
  std::string_view variables = {};  // a JSON object; empty for none
  std::string_view operationName = {};
  // Borrowed, so the pool has to outlive the operation. With null the operation runs without a
  // pool.
  concurrency::WorkerPool* pool = nullptr;
  rt::FieldMiddleware fieldMiddleware = {};
  rt::RootFieldMiddleware rootFieldMiddleware = {};
  bool disableIntrospection = false;
  // Off: the document is executed without validation (to reach what validation refuses).
  bool validate = true;
};

// A parsed, validated operation with its coerced variables, ready to execute.
class Operation {
 public:
  // Throws std::runtime_error when the document does not parse or validate, when no operation
  // matches, or when the variables are bad. A mistake in a test document thus ends the test with a
  // message and cannot be taken for a response under test.
  Operation(const rt::Schema& schema, std::string_view query, const RunOptions& options) {
    rt::ParseResult parsed = rt::parse(query);
    if (!parsed.ok()) throw std::runtime_error("test document does not parse: " + parsed.error->message);
    if (options.validate) {
      std::vector<rt::GraphqlError> errors = rt::validation::validate(schema, *parsed.document);
      if (!errors.empty()) throw std::runtime_error("test document is not valid: " + errors.front().message);
    }
    const rt::ast::OperationDefinition* chosen = nullptr;
    for (const auto* d : parsed.document->definitions()) {
      const auto* op = d->as<rt::ast::OperationDefinition>();
      if (op == nullptr) continue;
      // Without a name the first operation in the document is taken, even if others follow.
      // Fragment definitions are passed over by the null check above.
      if (options.operationName.empty() || op->name.value == options.operationName) {
        chosen = op;
        break;
      }
    }
    if (chosen == nullptr) throw std::runtime_error("test document has no such operation");
    // The chosen definition lies inside the parsed document, so the document is handed over along
    // with it.
    op_.emplace(parsed.document, *chosen);
    op_->rawQuery = parsed.document->source().body();
    rt::JsonValue inputs;
    // With empty text the inputs stay a default JsonValue, and coercion still runs below. That is
    // how a default such as $p: Int = 3 reaches the resolver when a test gives no variables.
    if (!options.variables.empty()) {
      errors::Result<rt::JsonValue> json = rt::parseJson(options.variables);
      if (json.err) throw std::runtime_error("test variables: " + json.err.message());
      inputs = std::move(json.value);
    }
    // Turns the inputs into values of the declared types, for example the text "12" into 12 for an
    // Int variable. Problems end the construction here, before anything is executed.
    rt::VariableCoercion vars = rt::coerceVariableValues(schema, *chosen, inputs);
    if (!vars.ok()) throw std::runtime_error("test variables: " + vars.errors.front().message);
    op_->variables = std::move(vars.values);
    op_->pool = options.pool;
    op_->fieldMiddleware = options.fieldMiddleware;
    op_->rootFieldMiddleware = options.rootFieldMiddleware;
    op_->disableIntrospection = options.disableIntrospection;
    // The key is the address of kRequestKey, not its value. As an inline static it has a single
    // address in the whole program.
    ctx_ = std::make_unique<context::Context>(context::background(), &kRequestKey, std::string("request"));
    // Built on top of *ctx_, so a lookup can reach both the request's own value and the operation
    // context.
    opCtx_.reset(new context::Context(rt::withOperationContext(*ctx_, *op_)));
  }

  // The contexts are built from this object's own members, so it has to stay where it is.
  // Declaring these also leaves the class without implicit moves.
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  rt::OperationContext& op() { return *op_; }
  // The request's context with the operation context in it.
  const context::Context& ctx() const { return *opCtx_; }

  // One call of `handler` with a fresh response context: the response as the endpoint
  // writes it (the errors recorded during the call after the response's own), or none.
  std::optional<std::string> call(const rt::ResponseHandler& handler) {
    // Lives only for this call, so errors of one call cannot turn up in the next, and the handler
    // must not keep the context it is given.
    rt::ResponseContext response(op_->errorPresenter, op_->recover);
    context::Context callCtx = rt::withResponseContext(*opCtx_, response);
    std::optional<rt::Response> r = handler(callCtx);
    // No response is passed on as nullopt, which keeps it apart from a response that has empty
    // data.
    if (!r) return std::nullopt;
    // Errors gathered during the call are appended in the order they were recorded. They can be
    // moved out because the response context ends with this function.
    for (rt::GraphqlError& e : response.errors()) r->errors.push_back(std::move(e));
    return rt::responseJson(*r);
  }

  // The key of a value the request's own context carries (the endpoint's would be the
  // authentication record); resolvers find it in their context's base().
  static inline const int kRequestKey = 0;

 private:
  // Declared in the order they depend on each other. Members are destroyed in reverse, so the
  // operation's context goes first, then the request context, then the operation.
  std::optional<rt::OperationContext> op_;
  std::unique_ptr<context::Context> ctx_;
  std::unique_ptr<context::Context> opCtx_;
};

// The first response to `query`; a second handler call must answer nothing.
inline std::string execute(const executable::executableSchema& schema, std::string_view query,
                           RunOptions options = {}) {
  Operation op(schema.Schema(), query, options);
  // Exec is called once and its handler twice below, each time with a response context of its own.
  rt::ResponseHandler handler = schema.Exec(op.ctx());
  std::optional<std::string> first = op.call(handler);
  if (!first) throw std::runtime_error("the first call of the handler gave nothing");
  std::optional<std::string> second = op.call(handler);
  // The message is evaluated only when the expectation fails, that is when there is a second
  // response, so the dereference never meets an empty optional.
  EXPECT_FALSE(second.has_value()) << "a second call answered: " << *second;
  return *first;
}

// Loads a schema from text alone, for tests that do not want the service's own. Text that does not
// load throws with the loader's message, so the returned pointer comes from a successful load.
inline std::shared_ptr<const rt::Schema> loadTestSchema(std::string_view text) {
  const rt::SchemaSource sources[] = {{"test.graphqls", text}};
  rt::SchemaLoadResult r = rt::loadSchema(sources);
  if (!r.ok()) throw std::runtime_error(r.error().message());
  return r.schema;
}

}  // namespace layer_test
