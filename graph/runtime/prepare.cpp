/*
 * Turns a request's text and parameters into an operation ready to run, or into the errors that
 * prevent it. The text is first settled through the persisted-query extension, then looked up in a
 * thread's last hit and the query cache, and parsed and validated when neither has it. From the
 * resulting document one operation is chosen, its variables are coerced and its context is filled
 * from the options. Only documents that pass validation enter the query cache, so a failing text
 * is parsed again on a later request. Work done per request is counted in relaxed atomics, which
 * order nothing else.
 */
#include "graph/runtime/prepare.h"

#include <openssl/evp.h>

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "graph/runtime/parser.h"
#include "graph/runtime/validation/validator.h"
#include "graph/runtime/values.h"

namespace graph::runtime {
namespace {

GraphqlError withCode(GraphqlError err, std::string_view code) {
  err.setExtension("code", JsonValue::string(std::string(code)));
  return err;
}

GraphqlError codedError(std::string_view message, std::string_view code) {
  return withCode(makeError(std::string(message)), code);
}

// The persisted-query extension as a client sends it.
struct PersistedQuery {
  std::string sha256Hash;
  std::int64_t version = 0;
};

// A JSON number that is an integer written without fraction or exponent, within 64 bits.
std::optional<std::int64_t> integerOf(const JsonValue& v) {
  // from_chars stops at the first character it can't use, so for "1.0" or "1e0" it ends before the
  // text does and the result is nullopt. A value beyond 64 bits sets `ec` instead.
  if (!v.isNumber()) return std::nullopt;
  const std::string_view text = v.numberText();
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Members that are absent or null keep their zero values; any other mismatch of types
// is a decoding failure.
std::optional<PersistedQuery> decodePersistedQuery(const JsonValue& v) {
  // A missing version is not a decoding failure: {"sha256Hash": "ab"} decodes with version 0,
  // which applyPersistedQuery then refuses as unsupported.
  if (!v.isObject()) return std::nullopt;
  PersistedQuery out;
  if (const JsonValue* hash = v.find("sha256Hash"); hash != nullptr && !hash->isNull()) {
    if (!hash->isString()) return std::nullopt;
    out.sha256Hash = hash->asString();
  }
  if (const JsonValue* version = v.find("version"); version != nullptr && !version->isNull()) {
    auto n = integerOf(*version);
    if (!n) return std::nullopt;
    out.version = *n;
  }
  return out;
}

bool hasOperation(const ast::Document& document) {
  for (const ast::Definition* d : document.definitions()) {
    if (d->kind == ast::DefinitionKind::Operation) return true;
  }
  return false;
}

// The document's only operation when no name is given; otherwise the first whose name
// equals `name` (an anonymous operation's name is the empty one).
const ast::OperationDefinition* chooseOperation(const ast::Document& document, std::string_view name) {
  std::vector<const ast::OperationDefinition*> operations;
  for (const ast::Definition* d : document.definitions()) {
    if (const auto* op = d->as<ast::OperationDefinition>()) operations.push_back(op);
  }
  // A single operation is returned here even if it has a name. With several and no name given, the
  // loop below can match only an anonymous one, so a document of A and B gives null.
  if (name.empty() && operations.size() == 1) return operations.front();
  for (const ast::OperationDefinition* op : operations) {
    if (op->name.value == name) return op;
  }
  return nullptr;
}

}  // namespace

// The persisted-query cache's byte figure is a quarter of queryCacheBytes and comes on top of the
// query cache's, not out of it: 64 MiB for documents means 16 MiB more for texts. The second
// figure of each pair is the same for both caches.
OperationPreparer::OperationPreparer(const Schema& schema, PrepareOptions options)
    : schema_(schema),
      options_(std::move(options)),
      queryCache_(options_.queryCacheCapacity,
                  {options_.queryCacheBytes, options_.queryCacheBytes / kQueryCacheEntryShare}),
      persistedQueries_(options_.persistedQueryCacheCapacity,
                        {options_.queryCacheBytes / 4, options_.queryCacheBytes / kQueryCacheEntryShare}),
      id_([] {
        // Shared by all preparers of the process and starting at 1, so no id equals the 0 of a
        // fresh LastHit, and a preparer built at a destroyed one's address can't match that one's
        // records.
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
      }()),
      fixedAnswerBudget_(std::make_shared<FixedAnswerBudget>(options_.fixedAnswerBudgetBytes,
                                                             options_.maxFixedAnswerBytes)) {
  // Filled in once here, so prepare() can copy both handlers into each operation without testing
  // them.
  if (!options_.errorPresenter) options_.errorPresenter = defaultErrorPresenter;
  if (!options_.recover) options_.recover = defaultRecover;
}

// Each counter is loaded on its own, so under concurrent requests the figures need not belong to
// one moment.
PrepareCounters OperationPreparer::counters() const {
  PrepareCounters c;
  c.parses = parses_.load(std::memory_order_relaxed);
  c.validations = validations_.load(std::memory_order_relaxed);
  c.queryCacheHits = queryCacheHits_.load(std::memory_order_relaxed);
  c.persistedQueryHits = persistedQueryHits_.load(std::memory_order_relaxed);
  c.persistedQueryStores = persistedQueryStores_.load(std::memory_order_relaxed);
  c.sharedPreparations = preparations_.joined() + liveDocumentHits_.load(std::memory_order_relaxed);
  return c;
}

// Returns an error, or nullopt when the request may go on. `query` is redirected to `stored` when
// the text comes from the cache, so the caller must keep `stored` alive as long as it uses
// `query`.
std::optional<GraphqlError> OperationPreparer::applyPersistedQuery(const JsonValue& extensions,
                                                                   const std::string*& query,
                                                                   std::string& stored) const {
  const JsonValue* member = extensions.find("persistedQuery");
  if (member == nullptr || member->isNull()) return std::nullopt;
  std::optional<PersistedQuery> pq = decodePersistedQuery(*member);
  if (!pq) return makeError(std::string(kInvalidApqData));
  if (pq->version != 1) return makeError(std::string(kUnsupportedApqVersion));
  // Without a text the hash is a lookup key; with one, it is a claim to be checked before the text
  // is stored.
  if (query->empty()) {
    std::shared_ptr<const std::string> found = persistedQueries_.get(pq->sha256Hash);
    if (!found) return codedError(kPersistedQueryNotFound, kPersistedQueryNotFoundCode);
    persistedQueryHits_.fetch_add(1, std::memory_order_relaxed);
    stored = *found;
    query = &stored;
    return std::nullopt;
  }
  std::string hash = sha256Hex(*query);
  // An exact string comparison against lower-case hex: a correct hash sent in upper case is a
  // mismatch.
  if (hash != pq->sha256Hash) return makeError(std::string(kApqHashMismatch));
  persistedQueries_.add(std::move(hash), *query, query->size());
  persistedQueryStores_.fetch_add(1, std::memory_order_relaxed);
  return std::nullopt;
}

namespace {

// The last query-cache hit of a thread. A request with the same text finds its document
// here without taking the cache's lock, as long as the cache has not changed since; every
// kRefreshEvery-th such hit goes through the cache, so that the entry stays recently used.
// Only small texts are remembered: the record keeps its document alive after eviction, once
// per thread.
struct LastHit {
  std::uint64_t preparer = 0;  // OperationPreparer::id_
  // The query cache's change count as read before the lookup that filled this record.
  std::uint64_t changes = 0;
  std::string text;
  std::shared_ptr<const CachedDocument> document;
  // Counts the requests that matched this record, including those sent on to the cache.
  unsigned uses = 0;
};
constexpr unsigned kRefreshEvery = 64;
constexpr std::size_t kLastHitBytes = 16 << 10;

}  // namespace

// Gives the validated document for a text, or null with the reasons appended to `errors`. The
// sources are tried from cheapest to dearest: the thread's record, the query cache, live
// documents, then a full preparation.
std::shared_ptr<const CachedDocument> OperationPreparer::document(const std::string& query,
                                                                 std::vector<GraphqlError>& errors) const {
  thread_local LastHit last;
  const std::uint64_t changes = queryCache_.changes();
  // `uses` is incremented only when the other three conditions hold. Starting from 0, 63 requests
  // are answered here and the 64th goes on to the cache.
  if (last.preparer == id_ && last.changes == changes && last.text == query && ++last.uses % kRefreshEvery != 0) {
    queryCacheHits_.fetch_add(1, std::memory_order_relaxed);
    return last.document;
  }
  if (std::shared_ptr<const CachedDocument> hit = queryCache_.get(query)) {
    queryCacheHits_.fetch_add(1, std::memory_order_relaxed);
    if (query.size() <= kLastHitBytes) {
      // The count restarts only for another text or preparer. When just the cache changed, it runs
      // on, so the refresh still comes due.
      if (last.preparer != id_ || last.text != query) {
        last.text = query;
        last.uses = 0;
      }
      last.preparer = id_;
      last.changes = changes;  // read before the lookup: a change meanwhile only makes it stale
      last.document = hit;
    }
    return hit;
  }
  Parsed parsed;
  // Texts below this size skip the sharing, so threads that miss on the same short text at once
  // may each parse it.
  if (query.size() >= options_.sharedPreparationBytes) {
    if (std::shared_ptr<const CachedDocument> live = liveDocuments_.find(query)) {
      liveDocumentHits_.fetch_add(1, std::memory_order_relaxed);
      return live;
    }
    parsed = preparations_.run(query, [&] {
      Parsed p = parseAndValidate(query);
      // parseAndValidate has already offered the document to the query cache, so this remembers
      // just the ones the cache does not hold.
      if (p.document && !queryCache_.contains(query)) liveDocuments_.remember(query, p.document);
      return p;
    });
  } else {
    parsed = parseAndValidate(query);
  }
  errors.insert(errors.end(), std::make_move_iterator(parsed.errors.begin()),
                std::make_move_iterator(parsed.errors.end()));
  // A member of a local is not moved implicitly on return. It is null when the preparation failed.
  return std::move(parsed.document);
}

// Each stage runs only if the one before succeeded, and `out.document` is set only at the end, so
// a result has either a document or errors.
OperationPreparer::Parsed OperationPreparer::parseAndValidate(const std::string& query) const {
  Parsed out;
  parses_.fetch_add(1, std::memory_order_relaxed);
  ParseOptions parseOptions;
  // An empty text therefore fails at hasOperation with the validation code instead of as a syntax
  // error, like a document of fragments alone.
  parseOptions.allowEmpty = true;  // an empty text is a document without operations
  ParseResult parsed = parse(Source(query), parseOptions);
  if (!parsed.ok()) {
    GraphqlError err = makeError(parsed.error->message);
    err.locations.push_back(Location{static_cast<int>(parsed.error->line), static_cast<int>(parsed.error->column)});
    out.errors.push_back(withCode(std::move(err), kParseFailedCode));
    return out;
  }
  if (!hasOperation(*parsed.document)) {
    out.errors.push_back(codedError(kNoOperationProvided, kValidationFailedCode));
    return out;
  }
  validations_.fetch_add(1, std::memory_order_relaxed);
  std::vector<GraphqlError> invalid = validation::validate(schema_, *parsed.document);
  if (!invalid.empty()) {
    for (auto& e : invalid) out.errors.push_back(withCode(std::move(e), kValidationFailedCode));
    return out;
  }
  auto cached = std::make_shared<const CachedDocument>(schema_, std::move(parsed.document), fixedAnswerBudget_);
  // Weighed by the document's memory, not by the length of its text.
  queryCache_.add(query, cached, cached->memoryBytes());
  out.document = std::move(cached);
  return out;
}

// `out.operation` is set only once nothing can fail by way of `errors`. Every earlier return
// leaves it empty and carries at least one error.
PreparedOperation OperationPreparer::prepare(const RequestParams& params) const {
  PreparedOperation out;
  // A pointer, so that the request's text is not copied when no stored text replaces it.
  const std::string* query = &params.query;
  std::string stored;  // a persisted query's text
  if (options_.persistedQueries) {
    if (auto err = applyPersistedQuery(params.extensions, query, stored)) {
      out.errors.push_back(std::move(*err));
      return out;
    }
  }

  std::shared_ptr<const CachedDocument> cached = document(*query, out.errors);
  if (!cached) return out;
  const ast::Document& doc = *cached->document;

  const ast::OperationDefinition* operation = chooseOperation(doc, params.operationName);
  if (operation == nullptr) {
    out.errors.push_back(
        withCode(makeError(fmt::format("operation {} not found", params.operationName)), kValidationFailedCode));
    return out;
  }

  // Variable types recorded with the cached document are used if there are any for this operation;
  // otherwise coercion works them out from the schema.
  std::optional<std::span<const Type* const>> types = cached->variableTypes.of(*operation);
  VariableCoercion vars = types ? coerceVariableValues(*operation, *types, params.variables)
                                : coerceVariableValues(schema_, *operation, params.variables);
  if (!vars.ok()) {
    // Only the first coercion error is reported, even if several variables are wrong.
    out.errors.push_back(withCode(std::move(vars.errors.front()), kValidationFailedCode));
    return out;
  }

  // Copied before `cached` is moved from below. `doc` stays valid through the move, since the
  // record itself does not change place.
  out.document = cached;
  // The document shares the cached record's ownership.
  std::shared_ptr<const ast::Document> shared(std::move(cached), &doc);
  OperationContext& op = out.operation.emplace(std::move(shared), *operation);
  // Taken from the document and not from `*query`, which may point to `stored`, a local that ends
  // with this call.
  op.rawQuery = doc.source().body();  // the text the document was parsed from
  op.operationName = params.operationName;
  op.variables = std::move(vars.values);
  op.errorPresenter = options_.errorPresenter;
  op.recover = options_.recover;
  // The flag is only ever cleared here; with the option off, the context keeps its own default.
  if (options_.introspection) op.disableIntrospection = false;
  op.maxFieldsInFlight = options_.maxFieldsInFlight;
  op.sideBySideFields = options_.sideBySideFields;
  op.answerBudget().setLimit(options_.maxAnswerBytes);
  return out;
}

// Two lower-case digits per byte, high half first: 0xaf becomes "af", and the 32 bytes of SHA-256
// become 64 characters. applyPersistedQuery compares and stores hashes in this form.
std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Fault("SHA-256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

// Empty when the code is absent or not a string. The view refers to text held by `error`, so it
// must not outlive it.
std::string_view errorCode(const GraphqlError& error) {
  const JsonValue* code = error.extension("code");
  return code != nullptr && code->isString() ? std::string_view(code->asString()) : std::string_view();
}

// One matching error is enough, whatever the others are; an empty list gives false.
bool hasParseOrValidationCode(std::span<const GraphqlError> errors) {
  for (const GraphqlError& e : errors) {
    std::string_view code = errorCode(e);
    if (code == kParseFailedCode || code == kValidationFailedCode) return true;
  }
  return false;
}

}  // namespace graph::runtime
