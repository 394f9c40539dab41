#include "transport/graphql_server.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

#include <fmt/format.h>

#include "pkg/context/stop.h"
#include "pkg/log/log.h"

namespace transport {
namespace rt = graph::runtime;
namespace {

// The key of the start time in the request context.
constexpr char kStartKey = 0;

constexpr std::string_view kJsonType = "application/json";

boost::asio::awaitable<void> writeErrorAnswer(web::ResponseWriter& w, int status, std::string_view message) {
  if (status != 0) w.writeHeader(status);
  co_await w.write(errorBody(message));
}

// Callers that share a preparation wait for it: only those that prepare off the event loops
// may, so sharing starts no lower than the size from which documents are prepared there.
rt::PrepareOptions preparerOptions(const GraphqlServerOptions& options) {
  rt::PrepareOptions out = options.prepare;
  out.sharedPreparationBytes = std::max(out.sharedPreparationBytes, options.largeDocumentBytes);
  return out;
}

}  // namespace

// ---- The server -----------------------------------------------------------------------------

GraphqlServer::GraphqlServer(const rt::ExecutableSchema& schema, GraphqlServerOptions options)
    : schema_(schema),
      options_(std::move(options)),
      preparer_(schema.schema(), preparerOptions(options_)),
      ownPool_(options_.pool != nullptr
                   ? nullptr
                   : std::make_unique<concurrency::WorkerPool>(concurrency::WorkerPool::defaultSize())),
      pool_(options_.pool != nullptr ? options_.pool : ownPool_.get()),
      runner_(schema_, preparer_, *pool_,
              RunnerOptions{.maxFiberOperations = options_.maxFiberOperations,
                            .largeDocumentBytes = options_.largeDocumentBytes}),
      largeBodyBytes_(std::max<std::size_t>(1, options_.maxLargeBodyBytesInFlight)) {}

GraphqlServer::~GraphqlServer() = default;

web::Handler GraphqlServer::handler() {
  return [this](web::ResponseWriter& w, web::Request& request) { return serve(w, request); };
}

boost::asio::awaitable<void> GraphqlServer::serve(web::ResponseWriter& w, web::Request& request) {
  const context::Context* parent = request.ctx;
  const context::Context started(*parent, &kStartKey, std::chrono::steady_clock::now());
  request.ctx = &started;
  std::exception_ptr fault;
  try {
    co_await dispatch(w, request);
  } catch (...) {
    fault = std::current_exception();
  }
  request.ctx = parent;
  if (!fault) co_return;
  const rt::PrepareOptions& o = preparer_.options();
  rt::GraphqlError err = o.errorPresenter({}, o.recover({}, fault));
  w.writeHeader(422);
  co_await w.write(rt::responseJson(rt::errorResponse(std::move(err))));
}

boost::asio::awaitable<void> GraphqlServer::dispatch(web::ResponseWriter& w, web::Request& request) {
  switch (chooseTransport(request)) {
    case TransportKind::kWebSocket:
      if (webSocket_) {
        co_await webSocket_(w, request);
        co_return;
      }
      break;
    case TransportKind::kOptions:
      co_await serveOptions(w, request);
      co_return;
    case TransportKind::kGet:
      co_await serveGet(w, request);
      co_return;
    case TransportKind::kPost:
      co_await servePost(w, request);
      co_return;
    case TransportKind::kMultipart:
      co_await serveMultipart(w, request);
      co_return;
    case TransportKind::kNone:
      break;
  }
  co_await writeErrorAnswer(w, 400, kTransportNotSupported);
}

boost::asio::awaitable<void> GraphqlServer::serveOptions(web::ResponseWriter& w, web::Request& request) {
  if (request.method == "HEAD") {
    w.writeHeader(405);
    co_return;
  }
  w.header().set("Allow", "OPTIONS, GET, POST");
  w.writeHeader(200);
}

boost::asio::awaitable<void> GraphqlServer::serveGet(web::ResponseWriter& w, web::Request& request) {
  errors::Result<QueryValues> values = parseQueryString(request.rawQuery);
  if (values.err) {
    co_await writeErrorAnswer(w, 400, values.err.message());
    co_return;
  }
  w.header().set("Content-Type", kJsonType);
  auto first = [&](std::string_view key) -> std::string {
    for (const auto& [k, v] : values.value) {
      if (k == key) return v;
    }
    return {};
  };
  rt::RequestParams params;
  params.query = first("query");
  params.operationName = first("operationName");
  // A JSON object (or null, for none).
  auto decodeObject = [](const std::string& text, rt::JsonValue& into) {
    if (text.empty()) return true;
    errors::Result<rt::JsonValue> parsed = rt::parseJson(text);
    if (parsed.err || !(parsed.value.isObject() || parsed.value.isNull())) return false;
    into = std::move(parsed.value);
    return true;
  };
  if (!decodeObject(first("variables"), params.variables)) {
    co_await writeErrorAnswer(w, 400, kVariablesNotDecoded);
    co_return;
  }
  if (!decodeObject(first("extensions"), params.extensions)) {
    co_await writeErrorAnswer(w, 400, kExtensionsNotDecoded);
    co_return;
  }
  co_await answer(w, request, params, true, InputSize::kSmall);
}

boost::asio::awaitable<void> GraphqlServer::servePost(web::ResponseWriter& w, web::Request& request) {
  w.header().set("Content-Type", kJsonType);
  static const std::string kTooLarge = fmt::format("could not get json request body: {}", kBodyTooLarge);
  // A declared length past the limit is refused before a byte of the body is read.
  if (request.contentLength > options_.maxJsonBodySize) {
    co_await writeErrorAnswer(w, 413, kTooLarge);
    co_return;
  }
  std::optional<concurrency::AsyncTurns::Held> budget;
  if (!co_await holdLargeBody(request, budget, request.contentLength)) co_return;  // nobody to answer
  // A body of unknown length that grows large may grow to the limit: it waits for as much.
  // Should its client go meanwhile, the reads that follow meet the end of its stream.
  // (A named gate: g++ 12 destroys a temporary holding a lambda twice in a co_await.)
  LargeBodyGate gate{options_.largeBodyBytes, [&]() -> boost::asio::awaitable<void> {
                       co_await holdLargeBody(request, budget, options_.maxJsonBodySize);
                     }};
  JsonBody body = co_await readJsonBody(request, options_.maxJsonBodySize, std::move(gate));
  if (body.tooLarge) {
    co_await writeErrorAnswer(w, 413, kTooLarge);
    co_return;
  }
  if (body.err) {
    co_await writeErrorAnswer(w, 0, fmt::format("could not get json request body: {}", body.err.message()));
    co_return;
  }
  const std::string_view text = body.text();
  const InputSize input = text.size() >= options_.largeBodyBytes ? InputSize::kLarge : InputSize::kSmall;
  errors::Result<rt::RequestParams> params;
  if (input == InputSize::kLarge) {
    // Freeing megabytes hands them back to the kernel, which takes time: the text goes on
    // the pool too, as soon as it is decoded.
    params = co_await concurrency::offload(*pool_, [&body] {
      auto decoded = rt::decodeRequestParams(body.text());
      if (!decoded.err) body.bytes.clear();
      return decoded;
    });
  } else {
    params = rt::decodeRequestParams(text);
  }
  if (params.err) {
    co_await writeErrorAnswer(
        w, 400, fmt::format("json request body could not be decoded: {} body:{}", params.err.message(), text));
    co_return;
  }
  // The decoded parameters hold what the operation needs: the text goes before it runs.
  body.bytes.clear();
  co_await answer(w, request, params.value, false, input);
  if (input == InputSize::kLarge) {
    co_await concurrency::offload(*pool_, [&params] { params.value = rt::RequestParams(); });
  }
}

boost::asio::awaitable<bool> GraphqlServer::holdLargeBody(web::Request& request,
                                                          std::optional<concurrency::AsyncTurns::Held>& held,
                                                          std::int64_t bytes) {
  if (bytes < static_cast<std::int64_t>(options_.largeBodyBytes)) co_return true;
  const auto n = static_cast<std::size_t>(bytes);
  if (!co_await largeBodyBytes_.acquire(n, context::stopToken(*request.ctx))) co_return false;
  held.emplace(largeBodyBytes_, n);
  // A client that trickles its body would otherwise hold its share for as long as each
  // byte comes within the body time limit.
  request.body->finishWithin(options_.largeBodyTimeout);
  co_return true;
}

boost::asio::awaitable<void> GraphqlServer::serveMultipart(web::ResponseWriter& w, web::Request& request) {
  w.header().set("Content-Type", kJsonType);
  TempFiles temps;  // removed when this request's answer is written
  std::optional<concurrency::AsyncTurns::Held> budget;
  if (!co_await holdLargeBody(request, budget, request.contentLength)) co_return;  // nobody to answer
  MultipartResult result =
      co_await readMultipartRequest(request, temps, options_.multipart, MultipartOffload{pool_, options_.largeBodyBytes});
  if (result.failure) {
    co_await writeErrorAnswer(w, result.failure->status, result.failure->message);
    co_return;
  }
  co_await answer(w, request, result.params, false, result.large ? InputSize::kLarge : InputSize::kSmall);
}

boost::asio::awaitable<void> GraphqlServer::answer(web::ResponseWriter& w, web::Request& request,
                                                   const rt::RequestParams& params, bool queriesOnly, InputSize input) {
  // The usual case, a small or cached document, is prepared here without a coroutine frame.
  Preparation prepared;
  if (runner_.preparesOffLoop(params, input)) {
    prepared = co_await runner_.prepare(*request.ctx, params, input);
  } else {
    prepared = runner_.prepareHere(*request.ctx, params);
  }
  if (!prepared.run) {
    w.writeHeader(prepared.parseOrValidationFailed ? 422 : 200);
    co_await w.write(rt::responseJson(rt::errorResponse(std::move(prepared.errors))));
    co_return;
  }
  if (queriesOnly && prepared.run->operationType() != rt::ast::OperationType::Query) {
    co_await writeErrorAnswer(w, 406, kGetOnlyQueries);
    co_return;
  }
  if (const std::string* kept = prepared.run->keptAnswer()) {
    w.writeHeader(200);
    co_await w.write(*kept);
    co_return;
  }
  std::optional<Answer> first = co_await prepared.run->next();
  w.writeHeader(200);
  if (first) {
    co_await w.write(first->json());
  } else {
    co_await w.write(rt::responseJson(rt::Response{}));
  }
}

std::optional<std::chrono::steady_clock::time_point> operationStart(const context::Context& ctx) {
  const auto* t = ctx.value<std::chrono::steady_clock::time_point>(&kStartKey);
  if (t == nullptr) return std::nullopt;
  return *t;
}

std::string errorBody(std::string_view message) {
  return rt::responseJson(rt::errorResponse(rt::makeError(validUtf8(message))));
}

}  // namespace transport
