// The executable schema: the schema it serves, the response handlers by operation kind,
// whether an operation may block, and the complexity table.
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "graph/executable/execution.h"
#include "graph/runtime/response_context.h"
#include "graphqls/sources.h"

namespace executable {
namespace {

constexpr std::string_view kUnsupportedOperation = "unsupported GraphQL operation";
// Enough for the data of most operations of this schema without growing the buffer.
constexpr std::size_t kInitialDataCapacity = 512;

// What a response handler keeps between its calls.
struct HandlerState {
  executionContext ec;
  std::atomic<bool> firstCall{true};
};

// The data of one root object written as the response's data.
template <class Root>
rt::Response respond(const HandlerState& state, const context::Context& ctx, Root root) {
  rt::ResponseContext& response = rt::getResponseContext(ctx);
  const rt::FieldContext top = rt::FieldContext::forRequest(ctx, *state.ec.op, response);
  std::string buffer;
  buffer.reserve(kInitialDataCapacity);
  rt::JsonWriter w(std::move(buffer));
  root(state.ec, top, state.ec.op->selections(), w);
  rt::Response r;
  r.data = w.take();
  return r;
}

const rt::Field& prelude(const rt::NamedType* type, std::string_view field) {
  const rt::Field* f = type != nullptr ? type->field(field) : nullptr;
  if (f == nullptr) throw rt::Fault("the schema lacks the introspection field " + std::string(field));
  return *f;
}

}  // namespace

// ---- The schema -------------------------------------------------------------------------------

const rt::SchemaLoadResult& loadParsedSchema() {
  static const rt::SchemaLoadResult loaded = rt::loadSchema(graphqls::sources());
  return loaded;
}

const std::shared_ptr<const rt::Schema>& parsedSchema() {
  const rt::SchemaLoadResult& loaded = loadParsedSchema();
  if (!loaded.ok()) throw rt::Fault(loaded.error().message());
  return loaded.schema;
}

executableSchema::executableSchema(Config config)
    : schema_(config.schema != nullptr ? std::move(config.schema) : parsedSchema()),
      resolvers_(std::move(config.resolvers)),
      directives_(config.directives),
      complexity_(std::move(config.complexity)) {
  typeField_ = &prelude(schema_->queryType(), "__type");
  typeFields_ = &prelude(schema_->type("__Type"), "fields");
  typeEnumValues_ = &prelude(schema_->type("__Type"), "enumValues");
}

std::unique_ptr<executableSchema> NewExecutableSchema(Config config) {
  return std::make_unique<executableSchema>(std::move(config));
}

// ---- Execution --------------------------------------------------------------------------------

rt::ResponseHandler executableSchema::Exec(const context::Context& ctx) const {
  const rt::OperationContext& op = rt::getOperationContext(ctx);
  auto state = std::make_shared<HandlerState>();
  state->ec = executionContext{&op, this};

  // No field of this schema is ever deferred (root fields never are, and every other field
  // is read straight from a record), so the first response carries everything, without
  // hasNext, and later calls answer nothing.
  const std::string_view kind = op.kind();
  if (kind == "query") {
    return [state](const context::Context& call) -> std::optional<rt::Response> {
      if (!state->firstCall.exchange(false)) return std::nullopt;
      return respond(*state, call, Query);
    };
  }
  if (kind == "mutation") {
    return [state](const context::Context& call) -> std::optional<rt::Response> {
      if (!state->firstCall.exchange(false)) return std::nullopt;
      return respond(*state, call, Mutation);
    };
  }
  return [state](const context::Context&) -> std::optional<rt::Response> {
    if (!state->firstCall.exchange(false)) return std::nullopt;
    return rt::errorResponse(rt::makeError(std::string(kUnsupportedOperation)));
  };
}

namespace {

// True when every root field of the operation of `op` is __typename, __schema or __type:
// fields answered from the schema itself.
bool onlySchemaFields(const rt::OperationContext& op) {
  rt::Implementors root;
  switch (op.operationType()) {
    case rt::ast::OperationType::Query: root = queryImplementors; break;
    case rt::ast::OperationType::Mutation: root = mutationImplementors; break;
    default: return false;
  }
  // The collection is cached: executing the operation collects the same fields again.
  for (const rt::CollectedField& f : rt::collectFields(op, op.selections(), root)) {
    if (f.name != "__typename" && f.name != "__schema" && f.name != "__type") return false;
  }
  return true;
}

}  // namespace

// Every query field waits on the database alone (the distance check) or fails at once (the
// staff queries); mutations write files, read the key file and queue for their turn. Other
// kinds of operation are answered at once with an error.
rt::ExecutionPolicy executableSchema::executionPolicy(const context::Context& ctx) const {
  const rt::OperationContext* op = rt::findOperationContext(ctx);
  if (op == nullptr) return rt::ExecutionPolicy::kInMemory;
  const rt::ast::OperationType type = op->operationType();
  if (type != rt::ast::OperationType::Query && type != rt::ast::OperationType::Mutation) {
    return rt::ExecutionPolicy::kInMemory;
  }
  if (onlySchemaFields(*op)) {
    return op->operation().variableDefinitions.empty() ? rt::ExecutionPolicy::kFixedAnswer
                                                       : rt::ExecutionPolicy::kInMemory;
  }
  return type == rt::ast::OperationType::Query ? rt::ExecutionPolicy::kDatabaseOnly : rt::ExecutionPolicy::kBlocking;
}

// ---- Complexity -------------------------------------------------------------------------------

std::pair<int, bool> executableSchema::Complexity(std::string_view typeName, std::string_view field,
                                                  int childComplexity, const rt::ArgumentMap& rawArgs) const {
  constexpr std::pair<int, bool> kNotFound{0, false};
  const ComplexityRoot& c = complexity_;
  auto leaf = [&](const ComplexityRoot::Leaf& fn) {
    return fn ? std::pair<int, bool>{fn(childComplexity), true} : kNotFound;
  };
  // Root fields coerce their arguments first, on a context of no operation: an argument
  // that does not coerce means no complexity.
  const rt::FieldContext background;
  auto rooted = [&](const auto& fn, ParsedArguments (*parse)(const rt::FieldContext&, const rt::ArgumentMap&),
                    auto call) -> std::pair<int, bool> {
    if (!fn) return kNotFound;
    ParsedArguments p = parse(background, rawArgs);
    if (!p.ok()) return kNotFound;
    return {call(p.args), true};
  };
  auto optionalView = [](const rt::FieldArguments& args, std::string_view name) {
    const std::string* text = args.optionalText(name);
    return text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt;
  };

  if (typeName == "Mutation") {
    if (field == "loginAttendance") {
      return rooted(c.Mutation.LoginAttendance, field_Mutation_loginAttendance_args, [&](const rt::FieldArguments& a) {
        return c.Mutation.LoginAttendance(childComplexity, a.text("email"), a.text("id_google_sign_in"));
      });
    }
    if (field == "mutationClockInAttendance") {
      return rooted(c.Mutation.MutationClockInAttendance, field_Mutation_mutationClockInAttendance_args,
                    [&](const rt::FieldArguments& a) {
                      return c.Mutation.MutationClockInAttendance(
                          childComplexity, a.text("T_TransactionM_StaffID"), a.text("T_TransactionM_CompanyID"),
                          a.text("T_TransactionCurrentLatitude"), a.text("T_TransactionCurrentLongitude"),
                          a.text("T_TransactionCurrentDistance"), optionalView(a, "T_TransactionSelfiePhoto"),
                          a.text("token"), a.text("isSelfie"));
                    });
    }
    return kNotFound;
  }
  if (typeName == "Query") {
    if (field == "queryCheckDistance") {
      return rooted(c.Query.QueryCheckDistance, field_Query_queryCheckDistance_args, [&](const rt::FieldArguments& a) {
        return c.Query.QueryCheckDistance(childComplexity, a.text("M_StaffID"), a.text("M_CompanyID"),
                                          a.text("CurrentLatitude"), a.text("CurrentLongitude"));
      });
    }
    if (field == "searchStaffByEmail") {
      return rooted(c.Query.SearchStaffByEmail, field_Query_searchStaffByEmail_args, [&](const rt::FieldArguments& a) {
        return c.Query.SearchStaffByEmail(childComplexity, a.text("email"));
      });
    }
    if (field == "staffGetByStaffId") {
      return rooted(c.Query.StaffGetByStaffID, field_Query_staffGetByStaffId_args, [&](const rt::FieldArguments& a) {
        return c.Query.StaffGetByStaffID(childComplexity, a.text("staff_id"));
      });
    }
    if (field == "staffListBySearch") {
      return rooted(c.Query.StaffListBySearch, field_Query_staffListBySearch_args, [&](const rt::FieldArguments& a) {
        return c.Query.StaffListBySearch(childComplexity, optionalView(a, "search"), a.integer("page"),
                                         a.integer("maxPerPage"));
      });
    }
    return kNotFound;
  }
  if (typeName == "Staff") {
    const ComplexityRoot::StaffFields& s = c.Staff;
    const std::pair<std::string_view, const ComplexityRoot::Leaf*> table[] = {
        {"company_id", &s.CompanyID},
        {"company_name", &s.CompanyName},
        {"created_at", &s.CreatedAt},
        {"display_name_google_sign_in", &s.DisplayNameGoogleSignIn},
        {"email", &s.Email},
        {"expired", &s.Expired},
        {"id_google_sign_in", &s.IDGoogleSignIn},
        {"is_active", &s.IsActive},
        {"is_login", &s.IsLogin},
        {"last_updated_at", &s.LastUpdatedAt},
        {"name", &s.Name},
        {"nip", &s.Nip},
        {"phone_number", &s.PhoneNumber},
        {"staff_id", &s.StaffID},
        {"token", &s.Token},
    };
    for (const auto& [name, fn] : table) {
      if (name == field) return leaf(*fn);
    }
    return kNotFound;
  }
  if (typeName == "TokenResponse") {
    if (field == "message") return leaf(c.TokenResponse.Message);
    if (field == "token") return leaf(c.TokenResponse.Token);
    return kNotFound;
  }
  if (typeName == "TransAbsensiCheckDistanceResponse") {
    const ComplexityRoot::TransAbsensiCheckDistanceResponseFields& t = c.TransAbsensiCheckDistanceResponse;
    if (field == "current_distance") return leaf(t.CurrentDistance);
    if (field == "max_distance") return leaf(t.MaxDistance);
    if (field == "message") return leaf(t.Message);
    if (field == "selfie") return leaf(t.Selfie);
    if (field == "status") return leaf(t.Status);
    if (field == "unit") return leaf(t.Unit);
    return kNotFound;
  }
  if (typeName == "TransAbsensiResponse") {
    if (field == "message") return leaf(c.TransAbsensiResponse.Message);
    if (field == "status") return leaf(c.TransAbsensiResponse.Status);
    return kNotFound;
  }
  return kNotFound;
}

}  // namespace executable
