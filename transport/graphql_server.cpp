#include "transport/graphql_server.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

#include <fmt/format.h>

#include "graph/runtime/lexer.h"
#include "graph/runtime/response_context.h"
#include "pkg/concurrency/fiber.h"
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

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

std::string_view takeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

void skipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A quoted-string with backslash escapes; false when it does not end.
bool takeQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One key or value of a query string: "+" is a blank, %XX a byte.
errors::Result<std::string> unescapeQueryPart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return {std::string(), errors::New("invalid URL escape " + logging::quote(s.substr(i, 3)))};
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
  }
  return {std::move(out), {}};
}

// The whole body of a JSON POST, up to `limit` bytes.
struct JsonBody {
  std::string text;
  errors::Error err;
  bool tooLarge = false;
};

boost::asio::awaitable<JsonBody> readJsonBody(web::Request& request, std::int64_t limit) {
  // The buffer grows as bytes arrive, never ahead of them by more than it already holds:
  // a declared length alone (which may be a lie) reserves at most kMostAhead.
  constexpr std::size_t kUnknownLengthStart = 4096;
  constexpr std::size_t kMostAhead = 1 << 20;
  JsonBody out;
  if (request.body == nullptr) co_return out;
  const std::size_t max = static_cast<std::size_t>(limit);
  // Room for one byte past the limit tells an over-long body from one that fits exactly;
  // a declared length gets that one byte more too.
  const std::size_t expected = request.contentLength > 0
                                   ? std::min(static_cast<std::size_t>(request.contentLength), max) + 1
                                   : kUnknownLengthStart;
  out.text.reserve(std::min(expected, kMostAhead));
  std::size_t size = 0;
  for (;;) {
    if (size == out.text.capacity()) out.text.reserve(std::min(max + 1, 2 * size));
    const std::size_t room = std::min(out.text.capacity(), max + 1) - size;
    out.text.resize(size + room);
    auto [n, err] = co_await request.body->readSome(out.text.data() + size, room);
    size += n;
    out.text.resize(size);
    if (err) {
      out.err = err;
      co_return out;
    }
    if (n == 0) co_return out;
    if (size > max) {
      out.tooLarge = true;
      out.text.clear();
      co_return out;
    }
  }
}

}  // namespace

// ---- Transport choice -----------------------------------------------------------------------

TransportKind chooseTransport(const web::Request& request) {
  if (!request.headers.get("Upgrade").empty()) return TransportKind::kWebSocket;
  const std::string& method = request.method;
  if (method == "OPTIONS" || method == "HEAD") return TransportKind::kOptions;
  if (method == "GET") return TransportKind::kGet;
  if (method == "POST") {
    const std::string_view contentType = request.headers.get("Content-Type");
    if (contentType == kJsonType) return TransportKind::kPost;  // the usual case, without parsing
    std::optional<std::string> type = mediaTypeOf(contentType);
    if (type == kJsonType) return TransportKind::kPost;
    if (type == "multipart/form-data") return TransportKind::kMultipart;
  }
  return TransportKind::kNone;
}

// ---- The server -----------------------------------------------------------------------------

GraphqlServer::GraphqlServer(const rt::ExecutableSchema& schema, GraphqlServerOptions options)
    : schema_(schema),
      options_(std::move(options)),
      preparer_(schema.schema(), options_.prepare),
      fiberTurns_(std::max<std::size_t>(1, options_.maxFiberOperations)) {
  if (options_.pool != nullptr) {
    pool_ = options_.pool;
  } else {
    ownPool_ = std::make_unique<concurrency::WorkerPool>(concurrency::WorkerPool::defaultSize());
    pool_ = ownPool_.get();
  }
}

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
  co_await answer(w, request, params, true);
}

boost::asio::awaitable<void> GraphqlServer::servePost(web::ResponseWriter& w, web::Request& request) {
  w.header().set("Content-Type", kJsonType);
  static const std::string kTooLarge = fmt::format("could not get json request body: {}", kBodyTooLarge);
  // A declared length past the limit is refused before a byte of the body is read.
  if (request.contentLength > options_.maxJsonBodySize) {
    co_await writeErrorAnswer(w, 413, kTooLarge);
    co_return;
  }
  JsonBody body = co_await readJsonBody(request, options_.maxJsonBodySize);
  if (body.tooLarge) {
    co_await writeErrorAnswer(w, 413, kTooLarge);
    co_return;
  }
  if (body.err) {
    co_await writeErrorAnswer(w, 0, fmt::format("could not get json request body: {}", body.err.message()));
    co_return;
  }
  errors::Result<rt::RequestParams> params = rt::decodeRequestParams(body.text);
  if (params.err) {
    co_await writeErrorAnswer(
        w, 400, fmt::format("json request body could not be decoded: {} body:{}", params.err.message(), body.text));
    co_return;
  }
  co_await answer(w, request, params.value, false);
}

boost::asio::awaitable<void> GraphqlServer::serveMultipart(web::ResponseWriter& w, web::Request& request) {
  w.header().set("Content-Type", kJsonType);
  TempFiles temps;  // removed when this request's answer is written
  MultipartResult result = co_await readMultipartRequest(request, temps, options_.multipart);
  if (result.failure) {
    co_await writeErrorAnswer(w, result.failure->status, result.failure->message);
    co_return;
  }
  co_await answer(w, request, result.params, false);
}

boost::asio::awaitable<void> GraphqlServer::answer(web::ResponseWriter& w, web::Request& request,
                                                   const rt::RequestParams& params, bool queriesOnly) {
  rt::PreparedOperation prepared = preparer_.prepare(params);
  if (!prepared.ok()) {
    w.writeHeader(rt::hasParseOrValidationCode(prepared.errors) ? 422 : 200);
    co_await w.write(rt::responseJson(rt::errorResponse(present(std::move(prepared.errors)))));
    co_return;
  }
  rt::OperationContext& op = *prepared.operation;
  if (queriesOnly && op.operationType() != rt::ast::OperationType::Query) {
    co_await writeErrorAnswer(w, 406, kGetOnlyQueries);
    co_return;
  }
  // An answer the document alone fixes is kept in the query cache's record, once given.
  const rt::FixedAnswers& kept = prepared.document->fixedAnswers;
  if (const std::string* json = kept.find(op.operation())) {
    w.writeHeader(200);
    co_await w.write(*json);
    co_return;
  }
  const context::Context opCtx = rt::withOperationContext(*request.ctx, op);
  if (schema_.answerIsFixed(opCtx)) {
    op.pool = nullptr;  // such operations never block: this thread runs them
    std::string json = rt::responseJson(run(opCtx, op));
    w.writeHeader(200);
    co_await w.write(json);
    kept.keep(op.operation(), std::move(json));
    co_return;
  }
  rt::Response response = co_await execute(*request.ctx, op);
  w.writeHeader(200);
  co_await w.write(rt::responseJson(response));
}

boost::asio::awaitable<rt::Response> GraphqlServer::execute(const context::Context& requestCtx,
                                                            rt::OperationContext& op) const {
  const context::Context opCtx = rt::withOperationContext(requestCtx, op);
  if (schema_.mayBlock(opCtx)) {
    if (schema_.waitsOnlyOnDatabase(opCtx)) {
      // In a fiber of this thread: concurrent fields become fibers too.
      co_await fiberTurns_.acquire();
      concurrency::AsyncTurns::Held turn(fiberTurns_);
      op.pool = nullptr;
      co_return co_await concurrency::runInFiber([this, &opCtx, &op] { return run(opCtx, op); });
    }
    op.pool = pool_;
    co_return co_await concurrency::offload(*pool_, [this, &opCtx, &op] { return run(opCtx, op); });
  }
  // Pure in-memory work: everything stays in this thread.
  op.pool = nullptr;
  co_return run(opCtx, op);
}

rt::Response GraphqlServer::run(const context::Context& opCtx, const rt::OperationContext& op) const {
  rt::ResponseContext execErrors(op.errorPresenter, op.recover);
  const context::Context execCtx = rt::withResponseContext(opCtx, execErrors);
  rt::ResponseHandler handler = schema_.exec(execCtx);
  if (execErrors.errorCount() > 0) return rt::errorResponse(execErrors.errors());

  rt::ResponseContext recorded(op.errorPresenter, op.recover);
  const context::Context callCtx = rt::withResponseContext(opCtx, recorded);
  std::optional<rt::Response> first;
  if (handler) first = handler(callCtx);
  rt::Response out = first ? std::move(*first) : rt::Response{};
  std::vector<rt::GraphqlError> errs = recorded.errors();
  out.errors.insert(out.errors.end(), std::make_move_iterator(errs.begin()), std::make_move_iterator(errs.end()));
  return out;
}

std::vector<rt::GraphqlError> GraphqlServer::present(std::vector<rt::GraphqlError> errors) const {
  const rt::ErrorPresenter& presenter = preparer_.options().errorPresenter;
  std::vector<rt::GraphqlError> out;
  out.reserve(errors.size());
  for (auto& e : errors) out.push_back(presenter({}, rt::RaisedError(std::move(e))));
  return out;
}

std::optional<std::chrono::steady_clock::time_point> operationStart(const context::Context& ctx) {
  const auto* t = ctx.value<std::chrono::steady_clock::time_point>(&kStartKey);
  if (t == nullptr) return std::nullopt;
  return *t;
}

// ---- Pieces ---------------------------------------------------------------------------------

std::optional<std::string> mediaTypeOf(std::string_view contentType) {
  std::string_view s = contentType;
  skipBlanks(s);
  std::string_view type = takeToken(s);
  if (type.empty() || s.empty() || s.front() != '/') return std::nullopt;
  s.remove_prefix(1);
  std::string_view subtype = takeToken(s);
  if (subtype.empty()) return std::nullopt;
  std::vector<std::string> seen;
  for (;;) {
    skipBlanks(s);
    if (s.empty()) break;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    skipBlanks(s);
    if (s.empty()) break;  // a trailing ";"
    std::string_view name = takeToken(s);
    if (name.empty() || s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '"') {
      if (!takeQuoted(s)) return std::nullopt;
    } else if (takeToken(s).empty()) {
      return std::nullopt;
    }
    std::string key = lowerAscii(name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return std::nullopt;  // repeated parameter
    seen.push_back(std::move(key));
  }
  return lowerAscii(type) + "/" + lowerAscii(subtype);
}

errors::Result<QueryValues> parseQueryString(std::string_view rawQuery) {
  QueryValues out;
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      return {QueryValues(), errors::New("invalid semicolon separator in query")};
    }
    std::size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    errors::Result<std::string> key = unescapeQueryPart(rawKey);
    if (key.err) return {QueryValues(), key.err};
    errors::Result<std::string> value = unescapeQueryPart(rawValue);
    if (value.err) return {QueryValues(), value.err};
    out.emplace_back(std::move(key.value), std::move(value.value));
  }
  return {std::move(out), {}};
}

std::string errorBody(std::string_view message) {
  return rt::responseJson(rt::errorResponse(rt::makeError(validUtf8(message))));
}

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      out.push_back(*p++);
      continue;
    }
    uint32_t cp = 0;
    int n = rt::decodeUtf8(p, end, cp);
    if (n == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.append("\xEF\xBF\xBD");
      ++p;
      continue;
    }
    out.append(p, static_cast<std::size_t>(n));
    p += n;
  }
  return out;
}

}  // namespace transport
