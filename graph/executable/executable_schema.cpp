// The executable schema: the schema it serves, its field tables, and the response handlers
// by operation kind.
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  rt::AnswerBudget& budget = state.ec.op->answerBudget();
  rt::JsonWriter w(std::move(buffer), &budget);
  root(state.ec, top, state.ec.op->selections(), w);
  // Past its bound the answer was cut short: the client gets the one error instead.
  if (budget.exceeded()) return rt::errorResponse(rt::makeError(rt::answerTooLargeMessage(budget.limit())));
  rt::Response r;
  r.data = w.take();
  return r;
}

}  // namespace

// ---- The schema -------------------------------------------------------------------------------

// A field added to graphqls/ without its executor fails the load like a fault of the
// schema itself, naming the fields, so that start-up stops before anything else runs.
const rt::SchemaLoadResult& loadParsedSchema() {
  static const rt::SchemaLoadResult loaded = [] {
    rt::SchemaLoadResult r = rt::loadSchema(graphqls::sources());
    if (!r.ok()) return r;
    for (const std::string& field : fieldsWithoutExecutor(*r.schema)) {
      r.errors.push_back(rt::SchemaError{.source = "graph/executable", .message = "no executor for the field " + field});
    }
    if (!r.errors.empty()) r.schema = nullptr;
    return r;
  }();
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
  introspection_ = std::make_unique<const rt::IntrospectionExecutor>(*schema_);
  tables_ = std::make_unique<const Tables>(*schema_);
}

executableSchema::~executableSchema() = default;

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

}  // namespace executable
