// The executable layer on one core: one operation's execution (Exec and the response
// handler's first call, the data written as JSON), with resolvers that answer at once from
// memory, so that only the layer and the engine's execution core are measured:
//   Typename            { __typename }
//   CheckDistance       queryCheckDistance with its six fields
//   StaffList           staffListBySearch of 20 records with every field
//   Introspection       the full introspection query a GraphiQL client sends on start
// The document is parsed and validated once; each iteration makes the operation context a
// request would make. Items per second is operations per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "graph/runtime/ast.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/parser.h"
#include "graph/runtime/response.h"
#include "graph/runtime/response_context.h"
#include "graph/runtime/validation/validator.h"
#include "pkg/context/context.h"

#include "graph/executable/executable_schema.h"

namespace {

namespace rt = graph::runtime;
namespace ex = executable;

// Runs four fixed queries through the executable schema, with Query answering from records kept in
// memory in place of a database. Each benchmark function hands its text to run, which parses and
// validates it once and then times the contexts, Exec and the handler call for every iteration.
// schema() builds the one executable schema on first use around Roots, and Roots supplies a Query
// when the engine asks for its resolvers. The schema and the answered records sit in
// function-local statics, so they are built once and shared by later iterations.
model::Staff staff(int i) {
  // staff(3) gets StaffID "S3", Nip "NIP-1003" and PhoneNumber "081234561003"; adding 1000 keeps
  // the numeric part at four digits for all 20 records. Fields not assigned here, such as the
  // token and the last update time that StaffList also selects, keep the model's defaults.
  model::Staff s;
  s.StaffID = "S" + std::to_string(i);
  s.Nip = "NIP-" + std::to_string(1000 + i);
  s.Name = "Staff member number " + std::to_string(i);
  s.Email = "staff" + std::to_string(i) + "@example.com";
  s.PhoneNumber = "08123456" + std::to_string(1000 + i);
  s.CompanyID = "C1";
  s.CompanyName = "PT Sinar Absensi";
  s.IsActive = "Y";
  s.IsLogin = "N";
  s.IDGoogleSignIn = "google-" + std::to_string(i);
  s.CreatedAt = "2024-01-02 08:00:00";
  return s;
}

// The resolvers ignore their arguments, so the literals in the benchmark documents only exercise
// argument handling and never change the answer.
class Query final : public ex::QueryResolver {
 public:
  ex::ResolverResult<ex::TransAbsensiCheckDistanceResponseRef> QueryCheckDistance(const rt::FieldContext&,
                                                                                  std::string_view, std::string_view,
                                                                                  std::string_view,
                                                                                  std::string_view) override {
    // Filled in on the first call only; later calls hand out the same immutable record, so
    // building its strings does not count in each iteration.
    static const auto record = [] {
      model::TransAbsensiCheckDistanceResponse r;
      r.Status = "OK";
      r.Message = "Masih dalam jarak absensi";
      r.Selfie = "FALSE";
      r.MaxDistance = "100";
      r.CurrentDistance = "12.5";
      r.Unit = "m";
      return std::make_shared<const model::TransAbsensiCheckDistanceResponse>(r);
    }();
    return record;
  }
  // None of the four documents selects this field or StaffGetByStaffID, so an empty reference is
  // enough for both.
  ex::ResolverResult<ex::StaffRef> SearchStaffByEmail(const rt::FieldContext&, std::string_view) override {
    return ex::StaffRef();
  }
  ex::ResolverResult<ex::StaffRef> StaffGetByStaffID(const rt::FieldContext&, std::string_view) override {
    return ex::StaffRef();
  }
  // Answers with the same 20 records, S0 to S19, whatever the search text or paging. The static
  // list is const and cannot be moved from, so a call copies the references but not the staff
  // records behind them.
  ex::ResolverResult<std::vector<ex::StaffRef>> StaffListBySearch(const rt::FieldContext&,
                                                                  std::optional<std::string_view>,
                                                                  std::optional<std::int64_t>,
                                                                  std::optional<std::int64_t>) override {
    static const std::vector<ex::StaffRef> list = [] {
      std::vector<ex::StaffRef> out;
      for (int i = 0; i < 20; ++i) out.push_back(std::make_shared<const model::Staff>(staff(i)));
      return out;
    }();
    return list;
  }
};

// Every document measured here is a query, so the mutation resolver may be null; a benchmark that
// runs a mutation needs a real one here first.
class Roots final : public ex::ResolverRoot {
 public:
  std::unique_ptr<ex::MutationResolver> Mutation() override { return nullptr; }
  // Inside this class the plain name Query means the member function, hence the leading :: to
  // reach the resolver class.
  std::unique_ptr<ex::QueryResolver> Query() override { return std::make_unique<::Query>(); }
};

// run first calls this while validating, before its timed loop, so the cost of building the schema
// stays out of the figures.
const ex::executableSchema& schema() {
  static const std::unique_ptr<ex::executableSchema> s = ex::NewExecutableSchema({.resolvers = std::make_shared<Roots>()});
  return *s;
}

std::string readIntrospectionQuery() {
  const char* env = std::getenv("ATTENDANCE_SOURCE_DIR");
  // An environment variable that is set but empty counts as unset and falls back to the directory
  // compiled in.
  const std::string root = env != nullptr && *env != '\0' ? env : ATTENDANCE_SOURCE_DIR_DEFAULT;
  std::ifstream in(root + "/tests/data/introspection.graphql", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves the stream failed, and an empty one leaves no text. Either
  // ends the whole process, not just this benchmark.
  if (!in || text.str().empty()) {
    std::fprintf(stderr, "cannot read the introspection query under %s\n", root.c_str());
    std::exit(1);
  }
  return text.str();
}

// Any syntax error, validation error or failed execution skips the benchmark with a message, so no
// figure is reported for a query that did not work.
void run(benchmark::State& state, const std::string& query) {
  rt::ParseResult parsed = rt::parse(query);
  if (!parsed.ok()) return state.SkipWithError(parsed.error->message.c_str());
  std::vector<rt::GraphqlError> errors = rt::validation::validate(schema().Schema(), *parsed.document);
  if (!errors.empty()) return state.SkipWithError(errors.front().message.c_str());
  // Takes the first operation in the document and passes over fragments. The pointer refers into
  // parsed.document, so parsed has to stay alive until the loop ends.
  const rt::ast::OperationDefinition* operation = nullptr;
  for (const auto* d : parsed.document->definitions()) {
    if (const auto* op = d->as<rt::ast::OperationDefinition>(); op != nullptr && operation == nullptr) operation = op;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    rt::OperationContext op(parsed.document, *operation);
    // Set explicitly because the Introspection benchmark is answered only when introspection is
    // allowed.
    op.disableIntrospection = false;
    const context::Context opCtx = rt::withOperationContext(context::background(), op);
    rt::ResponseHandler handler = schema().Exec(opCtx);
    // A fresh response context for each iteration keeps errors from carrying over, so the check
    // below sees only this execution's errors.
    rt::ResponseContext response(op.errorPresenter, op.recover);
    const context::Context callCtx = rt::withResponseContext(opCtx, response);
    std::optional<rt::Response> r = handler(callCtx);
    if (!r || !response.errors().empty()) return state.SkipWithError("the operation failed");
    // Sums the size of the JSON data alone, which makes bytes per second the rate of response
    // output, not of query text read.
    bytes += r->data.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void Typename(benchmark::State& state) { run(state, "{ __typename }"); }
void CheckDistance(benchmark::State& state) {
  run(state, R"({ queryCheckDistance(M_StaffID: "S1", M_CompanyID: "C1", CurrentLatitude: "-6.2",
      CurrentLongitude: "106.8") { status message selfie max_distance current_distance unit } })");
}
void StaffList(benchmark::State& state) {
  run(state, R"({ staffListBySearch(search: "a") { staff_id nip name email phone_number company_id company_name
      is_active is_login token expired id_google_sign_in display_name_google_sign_in created_at last_updated_at } })");
}
void Introspection(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the file from being read again each time.
  static const std::string query = readIntrospectionQuery();
  run(state, query);
}

BENCHMARK(Typename);
BENCHMARK(CheckDistance);
BENCHMARK(StaffList);
BENCHMARK(Introspection);

}  // namespace
