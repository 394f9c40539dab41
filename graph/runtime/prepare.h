// Operation preparation: from a request's parameters to an operation context ready to
// execute, or to the errors that stop it. Every transport (GET, POST, multipart form,
// WebSocket) prepares its operations here.
//
//   OperationPreparer preparer(schema);          // once; shared by all requests
//   PreparedOperation p = preparer.prepare(params);
//   if (!p.ok()) ... answer with p.errors (see hasParseOrValidationCode for the status)
//   OperationContext& op = *p.operation;
//
// The steps, in order; the first that fails ends preparation with its errors:
//   1. Persisted queries, when "extensions" holds a "persistedQuery" member that is not
//      null: an object with "sha256Hash" (string) and "version" (integer, must be 1).
//      With a query text, its SHA-256 (lower-case hexadecimal) must equal the hash, and
//      the pair is stored in the persisted-query cache; without one, the hash is looked
//      up there and supplies the text.
//        invalid APQ extension data
//        unsupported APQ version
//        provided APQ hash does not match query
//        PersistedQueryNotFound                  (code PERSISTED_QUERY_NOT_FOUND)
//   2. The document: a hit in the query cache (keyed by the exact text) supplies it, and
//      steps 3 and 4 are skipped. Otherwise the text is parsed; a syntax error has code
//      GRAPHQL_PARSE_FAILED. An empty text parses to a document without definitions.
//   3. A document without operations: "no operation provided" (GRAPHQL_VALIDATION_FAILED).
//   4. Validation against the schema; every error gets GRAPHQL_VALIDATION_FAILED. A
//      document without errors is stored in the query cache, with the schema types of its
//      variable definitions resolved, so that a hit looks no type up by name.
//   5. The operation: without an operation name, the document's only operation; otherwise
//      the one with exactly that name. None: "operation NAME not found" (NAME as given,
//      so two blanks when none was given), GRAPHQL_VALIDATION_FAILED.
//   6. The variables coerced against the operation's definitions; the first coercion
//      error, with GRAPHQL_VALIDATION_FAILED.
//   7. The introspection switch is cleared (when PrepareOptions::introspection is set).
//
// The errors returned have not been through an error presenter: the transport presents
// them when it answers. The operation context carries the options' presenter and recover
// function; the transport adds the worker pool when it runs the operation there.
//
// Both caches are LRU caches shared by every caller and safe for concurrent use; prepare()
// may run on any number of threads at once. Both are bounded by bytes as well as entries: a
// parsed document takes some ten times its text, so a thousand large ones would hold
// gigabytes. A document heavier than a sixteenth of the query cache's bytes is not kept at
// all (it is prepared again when it comes again; honest documents are a few kilobytes).
// Two callers that miss the query cache with the same small text at the same time may both
// parse it; the cache then holds one of the two equal documents. Callers with the same
// large text (sharedPreparationBytes or more) share one preparation: the later ones wait
// for the first one's document or errors, and a large text whose document an operation still
// runs gets that document, so that a burst of one huge document holds one syntax tree, not
// one per request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/runtime/ast.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/fixed_answers.h"
#include "graph/runtime/json_reader.h"
#include "graph/runtime/live_documents.h"
#include "graph/runtime/lru_cache.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/schema.h"
#include "graph/runtime/single_flight.h"
#include "graph/runtime/values.h"

namespace graph::runtime {

// Error codes, under the key "code" of an error's extensions.
inline constexpr std::string_view kParseFailedCode = "GRAPHQL_PARSE_FAILED";
inline constexpr std::string_view kValidationFailedCode = "GRAPHQL_VALIDATION_FAILED";
inline constexpr std::string_view kPersistedQueryNotFoundCode = "PERSISTED_QUERY_NOT_FOUND";

// Messages of preparation.
inline constexpr std::string_view kInvalidApqData = "invalid APQ extension data";
inline constexpr std::string_view kUnsupportedApqVersion = "unsupported APQ version";
inline constexpr std::string_view kApqHashMismatch = "provided APQ hash does not match query";
inline constexpr std::string_view kPersistedQueryNotFound = "PersistedQueryNotFound";
inline constexpr std::string_view kNoOperationProvided = "no operation provided";

inline constexpr std::size_t kQueryCacheCapacity = 1000;
// What the query cache's documents may weigh together (texts, syntax trees, records): a
// thousand honest documents of a few kilobytes each fit several times over.
inline constexpr std::size_t kDefaultQueryCacheBytes = 32 << 20;
// A cached document weighs at most this share of the cache's bytes.
inline constexpr std::size_t kQueryCacheEntryShare = 16;
inline constexpr std::size_t kPersistedQueryCacheCapacity = 100;
// Texts from this size on are prepared once for all callers asking at the same time. The
// same as the size from which the transports prepare a document off the event loops, so
// that a caller waiting for another's preparation never blocks a loop.
inline constexpr std::size_t kSharedPreparationBytes = 64 << 10;
inline constexpr std::size_t kFixedAnswerBudgetBytes = 16 << 20;
inline constexpr std::size_t kMaxFixedAnswerBytes = 256 << 10;

struct PrepareOptions {
  std::size_t queryCacheCapacity = kQueryCacheCapacity;
  // The bytes the query cache's documents may weigh together (one at most a sixteenth of
  // them); the persisted-query cache's texts may weigh a quarter of it.
  std::size_t queryCacheBytes = kDefaultQueryCacheBytes;
  // Texts at least this long are prepared once for concurrent callers (0: every text).
  std::size_t sharedPreparationBytes = kSharedPreparationBytes;
  // Off: a "persistedQuery" extension is ignored like any other extension.
  bool persistedQueries = true;
  std::size_t persistedQueryCacheCapacity = kPersistedQueryCacheCapacity;
  // On: operations may use __schema and __type.
  bool introspection = true;
  // Installed in every operation context.
  ErrorPresenter errorPresenter = defaultErrorPresenter;
  RecoverFunc recover = defaultRecover;
  // Room for the answers the cached documents keep (fixed_answers.h), in all and for one.
  std::size_t fixedAnswerBudgetBytes = kFixedAnswerBudgetBytes;
  std::size_t maxFixedAnswerBytes = kMaxFixedAnswerBytes;
  // Installed in every operation context: the most fields or list elements of one object
  // in flight at once, and the bound on one answer's bytes (0: no bound, for either).
  std::size_t maxFieldsInFlight = kDefaultMaxFieldsInFlight;
  std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes;
  // Installed in every operation context: the places for fields beside the first of their
  // object, shared by all operations (null: no bound over the operations).
  concurrency::Allowance* sideBySideFields = nullptr;
};

// A value of the query cache: a parsed and validated document, with the schema types of
// its variable definitions resolved once, and the answers its fixed operations keep.
struct CachedDocument {
  CachedDocument(const Schema& schema, std::shared_ptr<const ast::Document> doc,
                 std::shared_ptr<FixedAnswerBudget> budget)
      : document(std::move(doc)), variableTypes(schema, *document), fixedAnswers(*document, std::move(budget)) {}
  std::shared_ptr<const ast::Document> document;
  DocumentVariableTypes variableTypes;
  FixedAnswers fixedAnswers;
  // What the record weighs in the query cache besides its key (the answers it keeps have a
  // budget of their own).
  std::size_t memoryBytes() const { return sizeof(CachedDocument) + document->memoryBytes(); }
};

struct PreparedOperation {
  std::optional<OperationContext> operation;  // set when there are no errors
  std::shared_ptr<const CachedDocument> document;  // the cache's record, when there are no errors
  std::vector<GraphqlError> errors;           // not yet presented
  bool ok() const { return operation.has_value(); }
};

// What preparation has done so far, for tests and diagnostics.
struct PrepareCounters {
  std::uint64_t parses = 0;             // query texts parsed (cache misses)
  std::uint64_t validations = 0;        // documents validated
  std::uint64_t queryCacheHits = 0;
  std::uint64_t persistedQueryHits = 0;  // hashes that supplied a query text
  std::uint64_t persistedQueryStores = 0;
  std::uint64_t sharedPreparations = 0;  // callers that got a preparation another one made
};

class OperationPreparer {
 public:
  // `schema` must outlive the preparer and every operation it prepares.
  explicit OperationPreparer(const Schema& schema, PrepareOptions options = {});
  OperationPreparer(const OperationPreparer&) = delete;
  OperationPreparer& operator=(const OperationPreparer&) = delete;

  PreparedOperation prepare(const RequestParams& params) const;

  const Schema& schema() const { return schema_; }
  const PrepareOptions& options() const { return options_; }
  PrepareCounters counters() const;

  // The caches: parsed and validated documents by query text, query texts by hash.
  LruCache<CachedDocument>& queryCache() const { return queryCache_; }
  LruCache<std::string>& persistedQueryCache() const { return persistedQueries_; }

 private:
  // Step 1: the query text to use, or the error that ends preparation.
  // `query` points at the request's text; a text found by its hash is put in `stored` and
  // `query` pointed at it.
  std::optional<GraphqlError> applyPersistedQuery(const JsonValue& extensions, const std::string*& query,
                                                  std::string& stored) const;
  // Steps 2 to 4.
  std::shared_ptr<const CachedDocument> document(const std::string& query, std::vector<GraphqlError>& errors) const;
  // Steps 3 and 4 after a miss of the cache, and the cache's new entry.
  struct Parsed {
    std::shared_ptr<const CachedDocument> document;  // null with errors
    std::vector<GraphqlError> errors;
  };
  Parsed parseAndValidate(const std::string& query) const;

  const Schema& schema_;
  PrepareOptions options_;
  mutable LruCache<CachedDocument> queryCache_;
  mutable LruCache<std::string> persistedQueries_;
  mutable SingleFlight<Parsed> preparations_;
  mutable LiveDocuments<CachedDocument> liveDocuments_;  // large ones too heavy to cache
  mutable std::atomic<std::uint64_t> liveDocumentHits_{0};
  const std::uint64_t id_;  // tells this preparer's cache entries from those of earlier ones
  std::shared_ptr<FixedAnswerBudget> fixedAnswerBudget_;
  mutable std::atomic<std::uint64_t> parses_{0};
  mutable std::atomic<std::uint64_t> validations_{0};
  mutable std::atomic<std::uint64_t> queryCacheHits_{0};
  mutable std::atomic<std::uint64_t> persistedQueryHits_{0};
  mutable std::atomic<std::uint64_t> persistedQueryStores_{0};
};

// The lower-case hexadecimal SHA-256 of `text` (64 characters).
std::string sha256Hex(std::string_view text);

// Whether any of `errors` carries the code GRAPHQL_PARSE_FAILED or
// GRAPHQL_VALIDATION_FAILED: the HTTP transports answer such errors with 422, others
// with 200.
bool hasParseOrValidationCode(std::span<const GraphqlError> errors);

// The value of an error's "code" extension, or "" when it has none (or not a string).
std::string_view errorCode(const GraphqlError& error);

}  // namespace graph::runtime
