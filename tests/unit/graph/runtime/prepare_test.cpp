/*
 * Feeds request parameters to an OperationPreparer and checks what comes back: an operation ready
 * to run, or a list of errors compared as JSON. Each test builds its own preparer over one shared
 * schema, so caches and counters start at zero and a count such as parses can be checked exactly.
 * The counters show which path a request took: parsed afresh, answered from the query cache, or
 * sharing a document with another operation. Later tests move from single requests to eviction by
 * entry count and by bytes, then to many threads using one preparer.
 */
#include "graph/runtime/prepare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "graph/runtime/json_reader.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/schema_loader.h"
#include "schema_test_util.h"

namespace graph::runtime {
namespace {

// The nullability matters to the tests: hello takes an optional name, so a missing, null or
// defaulted variable is legal, while greet and bump need their argument and so bring out the
// required-variable rules.
constexpr std::string_view kSchema = R"(
type Query {
  hello(name: String): String
  greet(name: String!): String!
  nested: Nested
}
type Nested { value: Int }
type Mutation { bump(by: Int!): Int }
)";

// The schema is loaded on the first call and kept in a static, so the returned reference stays
// valid for every preparer a test makes. Initialising a function-local static is thread-safe.
const Schema& testSchema() {
  static const std::shared_ptr<const Schema> schema = testing::loadOrAbort("prepare.graphqls", kSchema);
  return *schema;
}

// Empty text yields a default JsonValue without calling the parser, which is how a test leaves
// variables or extensions out. A parse failure is recorded with EXPECT, so the test is marked
// failed but still runs on with whatever value came back.
JsonValue json(std::string_view text) {
  if (text.empty()) return JsonValue();
  auto r = parseJson(text);
  EXPECT_FALSE(r.err) << text << ": " << r.err.message();
  return r.value;
}

// Variables and extensions are given as JSON text and parsed here; the query and the operation
// name go in untouched, even when they are empty or malformed.
RequestParams params(std::string query, std::string operationName = "", std::string_view variables = "",
                     std::string_view extensions = "") {
  RequestParams p;
  p.query = std::move(query);
  p.operationName = std::move(operationName);
  p.variables = json(variables);
  p.extensions = json(extensions);
  return p;
}

// Comparing the serialised list checks messages, locations, codes and the order of the errors in a
// single string, so a change in the writer's key order also breaks these expectations.
std::string errorsJson(const std::vector<GraphqlError>& errors) {
  JsonWriter w;
  writeErrors(w, errors);
  return w.take();
}

// The version is pasted in without quotes so that a caller can pass any JSON token: apq("ab",
// "1.5") gives {"persistedQuery":{"sha256Hash":"ab","version":1.5}}. The hash is quoted but not
// escaped, so it must not contain quotes or backslashes.
std::string apq(std::string_view hash, std::string_view version = "1") {
  return R"({"persistedQuery":{"sha256Hash":")" + std::string(hash) + R"(","version":)" + std::string(version) + "}}";
}

TEST(Sha256Hex, KnownDigests) {
  // Digests are expected in lowercase hex. The persisted-query tests depend on that, since a hash
  // sent in upper case counts as a mismatch.
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex("{__typename}"), sha256Hex(std::string("{__typename}")));
  // The text is hashed as it stands, with no normalising of blanks, so two spellings of the same
  // query have different hashes.
  EXPECT_NE(sha256Hex("{__typename}"), sha256Hex("{ __typename }"));
}

struct ErrorCase {
  std::string name;
  RequestParams params;
  std::string errors;  // the JSON of the error list
  // The answer expected from hasParseOrValidationCode for the whole list. It is true in each case
  // below; the persisted-query tests cover errors for which it is false.
  bool parseOrValidation;
};

TEST(Prepare, ErrorsOfEachStep) {
  // Locations count from one: "{ hello" has seven characters, so the end of input is reported at
  // column 8, and in "{ nope hello(x: 1) }" the argument x stands at column 14. The two blanks in
  // "operation  not found" surround the empty name that was asked for. In the last case both $n
  // and $m hold values that cannot be coerced, yet only $n, declared first, is reported.
  const std::vector<ErrorCase> cases = {
      {"syntax error", params("{ hello"),
       R"([{"message":"Syntax Error: Expected Name, found <EOF>.","locations":[{"line":1,"column":8}],)"
       R"("extensions":{"code":"GRAPHQL_PARSE_FAILED"}}])",
       true},
      {"empty query", params(""),
       R"([{"message":"no operation provided","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])", true},
      {"only blanks and comments", params("  # nothing\n"),
       R"([{"message":"no operation provided","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])", true},
      {"only a fragment", params("fragment F on Query { hello }"),
       R"([{"message":"no operation provided","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])", true},
      {"validation errors, each with the code", params("{ nope hello(x: 1) }"),
       R"([{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":3}],)"
       R"("extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}},)"
       R"({"message":"Unknown argument \"x\" on field \"Query.hello\".","locations":[{"line":1,"column":14}],)"
       R"("extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])",
       true},
      {"two operations, no name", params("query A { hello } query B { hello }"),
       R"([{"message":"operation  not found","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])", true},
      {"a name that no operation has", params("query A { hello } query B { hello }", "C"),
       R"([{"message":"operation C not found","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])", true},
      {"a name is compared exactly", params("query A { hello }", "a"),
       R"([{"message":"operation a not found","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])", true},
      {"a name given for an anonymous operation", params("{ hello }", "A"),
       R"([{"message":"operation A not found","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])", true},
      {"a required variable missing", params("query Q($n: String!) { greet(name: $n) }"),
       R"([{"message":"Variable \"$n\" of required type \"String!\" was not provided.",)"
       R"("locations":[{"line":1,"column":9}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])",
       true},
      {"only the first coercion error",
       params("query Q($n: String!, $m: String) { greet(name: $n) hello(name: $m) }", "", R"({"n": true, "m": [1]})"),
       R"([{"message":"Variable \"$n\" got invalid value true; String cannot represent a non string value: true",)"
       R"("locations":[{"line":1,"column":9}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])",
       true},
  };
  for (const ErrorCase& c : cases) {
    // A new preparer for each case keeps one case's cached state from reaching the next.
    OperationPreparer preparer(testSchema());
    PreparedOperation p = preparer.prepare(c.params);
    EXPECT_FALSE(p.ok()) << c.name;
    EXPECT_EQ(errorsJson(p.errors), c.errors) << c.name;
    EXPECT_EQ(hasParseOrValidationCode(p.errors), c.parseOrValidation) << c.name;
  }
}

TEST(Prepare, ChoosesTheOperationAndCoercesVariables) {
  // One preparer serves all the cases, so after the first request the same document text can come
  // from the query cache; choosing the operation and coercing variables must work on that path
  // too.
  OperationPreparer preparer(testSchema());
  const std::string doc = "query A($n: String = \"dflt\") { hello(name: $n) } mutation B($by: Int!) { bump(by: $by) }";
  struct Case {
    std::string operationName;
    std::string variables;
    ast::OperationType type;
    std::string var;
    // The text describeRaw gives for the coerced value: strings appear in quotes and numbers as #
    // followed by their digits.
    std::string expected;
  };
  // Leaving n out brings in the default "dflt", but an explicit null stays null. The number 1.50
  // is accepted for a String and keeps its trailing zero, so it is not turned into a
  // floating-point value on the way. 9223372036854775807, the largest signed 64-bit integer,
  // passes as an Int without losing digits.
  const std::vector<Case> cases = {
      {"A", "", ast::OperationType::Query, "n", R"("dflt")"},
      {"A", R"({"n":"given","unused":1})", ast::OperationType::Query, "n", R"("given")"},
      {"A", R"({"n":null})", ast::OperationType::Query, "n", "null"},
      {"A", R"({"n":1.50})", ast::OperationType::Query, "n", "#1.50"},
      {"B", R"({"by":9223372036854775807})", ast::OperationType::Mutation, "by", "#9223372036854775807"},
  };
  for (const Case& c : cases) {
    PreparedOperation p = preparer.prepare(params(doc, c.operationName, c.variables));
    // ASSERT rather than EXPECT, because the lines below dereference p.operation. A failure here
    // ends the whole test, not just this case.
    ASSERT_TRUE(p.ok()) << c.operationName << " " << c.variables << ": " << errorsJson(p.errors);
    const OperationContext& op = *p.operation;
    EXPECT_EQ(op.operationType(), c.type);
    // This name comes from the parsed definition, while the operationName checked below is the one
    // kept on the context; both must agree with the request.
    EXPECT_EQ(op.operation().name.value, c.operationName);
    EXPECT_EQ(op.rawQuery, doc);
    EXPECT_EQ(op.operationName, c.operationName);
    const RawValue* v = op.variables.find(c.var);
    ASSERT_NE(v, nullptr) << c.var;
    EXPECT_EQ(describeRaw(*v), c.expected) << c.variables;
    // A variable that the operation does not declare is dropped without an error. Only the second
    // case sends one.
    EXPECT_FALSE(op.variables.contains("unused"));
  }
  // The one operation of a document is chosen without a name, named or not.
  for (const std::string q : {"{ hello }", "query Only { hello }", "mutation M { bump(by: 1) }"}) {
    PreparedOperation p = preparer.prepare(params(q));
    ASSERT_TRUE(p.ok()) << q;
    // Comparing addresses shows that the chosen operation is the node inside the document itself,
    // not a copy of it.
    EXPECT_EQ(&p.operation->operation(), p.operation->document().definitions().begin()[0]) << q;
  }
}

TEST(Prepare, IntrospectionSwitchPresenterAndRecover) {
  {
    OperationPreparer preparer(testSchema());
    PreparedOperation p = preparer.prepare(params("{ __schema { queryType { name } } }"));
    ASSERT_TRUE(p.ok());
    // The introspection query prepares successfully and the switch is carried as a flag on the
    // operation, with its sense inverted: introspection = true gives disableIntrospection = false.
    EXPECT_FALSE(p.operation->disableIntrospection);
  }
  PrepareOptions options;
  options.introspection = false;
  // Wrapping the default presenter makes a call to it recognisable by its prefix, while path and
  // error are still handled in the default way.
  options.errorPresenter = [](const Path& path, RaisedError err) {
    GraphqlError e = defaultErrorPresenter(path, std::move(err));
    e.message = "presented: " + e.message;
    return e;
  };
  options.recover = [](const Path& path, std::exception_ptr) { return makeError("recovered", path); };
  OperationPreparer preparer(testSchema(), options);
  PreparedOperation p = preparer.prepare(params("{ hello }"));
  ASSERT_TRUE(p.ok());
  const OperationContext& op = *p.operation;
  EXPECT_TRUE(op.disableIntrospection);
  // The callbacks are called directly, without running the operation, to show that the context
  // carries the ones from the options. The null exception pointer below is harmless because this
  // recover function ignores that argument.
  EXPECT_EQ(op.errorPresenter({"hello"}, errors::New("x")).message, "presented: x");
  EXPECT_EQ(op.recover({"hello"}, nullptr).message, "recovered");
  // Preparation's own errors are not presented: the transport does that when it answers.
  PreparedOperation bad = preparer.prepare(params("{ nope }"));
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0].message, "Cannot query field \"nope\" on type \"Query\".");
}

TEST(PersistedQueries, TheFourSteps) {
  OperationPreparer preparer(testSchema());
  const std::string query = "{ hello }";
  // Clients send this same digest, so the hash must be taken from the exact query text used in the
  // steps below.
  const std::string hash = sha256Hex(query);

  // 1. The hash alone, before the query was ever sent.
  PreparedOperation miss = preparer.prepare(params("", "", "", apq(hash)));
  EXPECT_EQ(errorsJson(miss.errors),
            R"([{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}])");
  // A miss is kept apart from parse and validation failures, so code that asks this question does
  // not treat it as a bad document.
  EXPECT_FALSE(hasParseOrValidationCode(miss.errors));

  // 2. Hash and query: prepared, and the pair stored.
  PreparedOperation stored = preparer.prepare(params(query, "", "", apq(hash)));
  ASSERT_TRUE(stored.ok()) << errorsJson(stored.errors);
  EXPECT_TRUE(preparer.persistedQueryCache().contains(hash));

  // 3. The hash alone now supplies the query.
  PreparedOperation hit = preparer.prepare(params("", "", "", apq(hash)));
  ASSERT_TRUE(hit.ok()) << errorsJson(hit.errors);
  EXPECT_EQ(hit.operation->rawQuery, query);
  // Only the third request counts as a hit. The first found nothing, and the second brought its
  // own query text.
  EXPECT_EQ(preparer.counters().persistedQueryHits, 1u);

  // 4. A hash that does not fit the query: no code, nothing stored.
  const std::string other = "{ nested { value } }";
  PreparedOperation mismatch = preparer.prepare(params(other, "", "", apq(hash)));
  EXPECT_EQ(errorsJson(mismatch.errors), R"([{"message":"provided APQ hash does not match query"}])");
  EXPECT_FALSE(hasParseOrValidationCode(mismatch.errors));
  // The earlier text must survive the failed attempt to pair its hash with another query. If the
  // entry were gone, the fallback would make the comparison fail instead of dereferencing null.
  EXPECT_EQ(preparer.persistedQueryCache().get(hash) ? *preparer.persistedQueryCache().get(hash) : "", query);
  // Still one store, from step 2: neither the lookup in step 3 nor the mismatch in step 4 adds
  // another.
  EXPECT_EQ(preparer.counters().persistedQueryStores, 1u);
}

TEST(PersistedQueries, ExtensionShapes) {
  const std::string query = "{ hello }";
  const std::string hash = sha256Hex(query);
  std::string upper = hash;
  // The cast to unsigned char is required because std::toupper has undefined behaviour for
  // negative values other than EOF, and char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string query;
    std::string extensions;
    std::string message;  // "" when the operation is prepared
  };
  // The cases separate a wrong type from a wrong value. A version that is not an integer token,
  // such as 1.5, 1e0 or true, or one too large for 64 bits, makes the extension invalid; 2, 0 or
  // no version at all is unsupported. An empty object reports the version, so the version is
  // checked before the hash. With version 1 but no hash, a request with a query gets a mismatch
  // and one without gets PersistedQueryNotFound.
  const std::vector<Case> cases = {
      {query, R"({"persistedQuery":"abc"})", "invalid APQ extension data"},
      {query, R"({"persistedQuery":[1]})", "invalid APQ extension data"},
      {query, R"({"persistedQuery":{"sha256Hash":5,"version":1}})", "invalid APQ extension data"},
      {query, R"({"persistedQuery":{"sha256Hash":")" + hash + R"(","version":"1"}})", "invalid APQ extension data"},
      {query, apq(hash, "1.5"), "invalid APQ extension data"},
      {query, apq(hash, "1e0"), "invalid APQ extension data"},
      {query, apq(hash, "true"), "invalid APQ extension data"},
      {query, apq(hash, "99999999999999999999"), "invalid APQ extension data"},
      {query, apq(hash, "2"), "unsupported APQ version"},
      {query, apq(hash, "0"), "unsupported APQ version"},
      {query, R"({"persistedQuery":{"sha256Hash":")" + hash + R"("}})", "unsupported APQ version"},
      {query, R"({"persistedQuery":{}})", "unsupported APQ version"},
      {query, apq(upper), "provided APQ hash does not match query"},
      {query, R"({"persistedQuery":{"version":1}})", "provided APQ hash does not match query"},
      {"", R"({"persistedQuery":{"version":1}})", "PersistedQueryNotFound"},
      // Null, absent and other extensions leave the query as it is.
      {query, R"({"persistedQuery":null})", ""},
      {query, R"({"other":{"version":3}})", ""},
      {query, R"({"persistedQuery":{"sha256Hash":")" + hash + R"(","version":1,"extra":[true]}})", ""},
      {"", R"({"persistedQuery":null})", "no operation provided"},
  };
  for (const Case& c : cases) {
    OperationPreparer preparer(testSchema());
    PreparedOperation p = preparer.prepare(params(c.query, "", "", c.extensions));
    if (c.message.empty()) {
      EXPECT_TRUE(p.ok()) << c.extensions << ": " << errorsJson(p.errors);
      continue;
    }
    ASSERT_EQ(p.errors.size(), 1u) << c.extensions;
    EXPECT_EQ(p.errors[0].message, c.message) << c.extensions;
    // The one case that expects a parse has a null extension and an empty query: nothing stops it
    // early, so the empty text reaches the parser and fails there for want of an operation.
    EXPECT_EQ(preparer.counters().parses, c.message == "no operation provided" ? 1u : 0u)
        << "a persisted-query error stops preparation before parsing: " << c.extensions;
  }
  // With persisted queries switched off the extension is ignored.
  PrepareOptions off;
  off.persistedQueries = false;
  OperationPreparer preparer(testSchema(), off);
  // Version 7 would be refused as unsupported if the extension were read, so success proves that
  // it was skipped.
  EXPECT_TRUE(preparer.prepare(params(query, "", "", apq(hash, "7"))).ok());
}

TEST(QueryCache, ParsesAndValidatesOncePerText) {
  OperationPreparer preparer(testSchema());
  const std::string q = "query Q($n: String) { hello(name: $n) }";
  PreparedOperation a = preparer.prepare(params(q, "", R"({"n":"a"})"));
  // This request names the operation and sends another value, yet it hits the entry made by the
  // first one: neither the name nor the variables are part of the key.
  PreparedOperation b = preparer.prepare(params(q, "Q", R"({"n":"b"})"));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  PrepareCounters c = preparer.counters();
  EXPECT_EQ(c.parses, 1u);
  EXPECT_EQ(c.validations, 1u);
  EXPECT_EQ(c.queryCacheHits, 1u);
  // The same document, with each operation's own variables.
  EXPECT_EQ(a.operation->sharedDocument(), b.operation->sharedDocument());
  // The document is shared, but coerced values belong to each operation, so the second request
  // must not overwrite the first one's "a".
  EXPECT_EQ(describeRaw(*a.operation->variables.find("n")), R"("a")");
  EXPECT_EQ(describeRaw(*b.operation->variables.find("n")), R"("b")");
  // A hit still chooses the operation and coerces the variables.
  PreparedOperation wrongName = preparer.prepare(params(q, "Other"));
  EXPECT_EQ(wrongName.errors.at(0).message, "operation Other not found");
  PreparedOperation badVar = preparer.prepare(params(q, "", R"({"n":[1]})"));
  EXPECT_EQ(errorCode(badVar.errors.at(0)), kValidationFailedCode);
  // Both failing requests above were answered from the cached document. An error in choosing the
  // operation or in coercion neither parses again nor removes the entry.
  EXPECT_EQ(preparer.counters().parses, 1u);

  // The key is the exact text: one more blank is another entry.
  ASSERT_TRUE(preparer.prepare(params(q + " ")).ok());
  EXPECT_EQ(preparer.counters().parses, 2u);
  EXPECT_EQ(preparer.queryCache().size(), 2u);
}

TEST(QueryCache, StoresOnlyValidatedDocuments) {
  OperationPreparer preparer(testSchema());
  // One text fails validation, one has a syntax error, and two parse but hold no operation.
  for (const std::string q : {"{ nope }", "{ hello", "", "fragment F on Query { hello }"}) {
    // Each text is sent twice because a failure that had been stored would show up as a hit on the
    // second request.
    preparer.prepare(params(q));
    preparer.prepare(params(q));
    EXPECT_FALSE(preparer.queryCache().contains(q)) << q;
  }
  PrepareCounters c = preparer.counters();
  // Four texts sent twice each, with no result reused.
  EXPECT_EQ(c.parses, 8u);
  EXPECT_EQ(c.validations, 2u);  // "{ nope }" twice; the others fail before validation
  EXPECT_EQ(c.queryCacheHits, 0u);
  EXPECT_EQ(preparer.queryCache().size(), 0u);
}

TEST(QueryCache, EvictsTheLeastRecentlyUsedAndAHitRefreshes) {
  PrepareOptions options;
  options.queryCacheCapacity = 2;
  OperationPreparer preparer(testSchema(), options);
  const std::string a = "{ a: hello }", b = "{ b: hello }", c = "{ c: hello }";
  // Returns the running total of parses, so an unchanged number means the text was served from the
  // cache and a rise of one means it was parsed.
  auto parsesAfter = [&](const std::string& q) {
    EXPECT_TRUE(preparer.prepare(params(q)).ok()) << q;
    return preparer.counters().parses;
  };
  EXPECT_EQ(parsesAfter(a), 1u);
  EXPECT_EQ(parsesAfter(b), 2u);
  EXPECT_EQ(parsesAfter(a), 2u);  // hit: a is now the most recently used
  EXPECT_EQ(parsesAfter(c), 3u);  // evicts b
  EXPECT_EQ(parsesAfter(a), 3u);
  EXPECT_EQ(parsesAfter(b), 4u);  // b was evicted; now c is evicted
  // After the last step the two places belong to b and a. Had a hit not refreshed a, c's arrival
  // would have evicted a instead of b, and the counts above would differ.
  EXPECT_FALSE(preparer.queryCache().contains(c));
  EXPECT_TRUE(preparer.queryCache().contains(a));
}


// Repeated hits of one text on one thread skip the cache's lock, but never past a change of
// the cache: an evicted text is parsed again, and a long run of hits keeps its entry recent.
TEST(QueryCache, RepeatedHitsStillSeeEvictionsAndKeepTheirEntryRecent) {
  PrepareOptions options;
  options.queryCacheCapacity = 2;
  OperationPreparer preparer(testSchema(), options);
  const std::string a = "{ a: hello }", b = "{ b: hello }", c = "{ c: hello }";
  auto parsesAfter = [&](const std::string& q) {
    EXPECT_TRUE(preparer.prepare(params(q)).ok()) << q;
    return preparer.counters().parses;
  };
  EXPECT_EQ(parsesAfter(a), 1u);
  // These hits come in a row on one thread, the pattern in which the lock can be skipped.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parsesAfter(a), 1u);
  EXPECT_EQ(parsesAfter(b), 2u);
  EXPECT_EQ(parsesAfter(c), 3u);  // evicts a
  EXPECT_FALSE(preparer.queryCache().contains(a));
  EXPECT_EQ(parsesAfter(c), 3u);
  EXPECT_EQ(parsesAfter(a), 4u) << "a was evicted: parsed again, not taken from an earlier hit";
  // Three repeated hits of a and one of c; the requests that parsed are not counted.
  EXPECT_EQ(preparer.counters().queryCacheHits, 4u);

  // Another thread's entries age a: the hits of this thread still refresh it now and then.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(parsesAfter(a), 4u);
  // The join comes before the next request, so the order of use is certain: c is touched after the
  // first run of hits and before the second. The thread must find c cached, or the parse count of
  // 4 expected below would already be 5.
  std::thread other([&] { EXPECT_TRUE(preparer.prepare(params(c)).ok()); });  // c is now the most recent
  other.join();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(parsesAfter(a), 4u);
  // With c touched last by the other thread, a stays only if the 200 hits since then moved it
  // ahead. If they had not reached the cache's order, a would be evicted here.
  EXPECT_EQ(parsesAfter(b), 5u);  // evicts the least recently used: c, not a
  EXPECT_TRUE(preparer.queryCache().contains(a));
  EXPECT_FALSE(preparer.queryCache().contains(c));

  // A new preparer starts with nothing, whatever this thread saw before.
  OperationPreparer fresh(testSchema(), options);
  // This thread has just used the same text many times with another preparer, so a memory of hits
  // that was not tied to its preparer would answer here without a parse.
  EXPECT_TRUE(fresh.prepare(params(a)).ok());
  EXPECT_EQ(fresh.counters().parses, 1u);
}
TEST(QueryCache, DefaultCapacities) {
  OperationPreparer preparer(testSchema());
  EXPECT_EQ(preparer.queryCache().capacity(), 1000u);
  EXPECT_EQ(preparer.persistedQueryCache().capacity(), 100u);
  // The byte limits keep fixed proportions: one document may take a sixteenth of the query cache
  // (32 MiB / 16 = 2 MiB), and the persisted texts get a quarter of it (8 MiB). The tests below
  // that set one mebibyte rely on the same ratios.
  EXPECT_EQ(preparer.queryCache().maxBytes(), std::size_t{32} << 20);
  EXPECT_EQ(preparer.queryCache().maxEntryBytes(), std::size_t{2} << 20);
  EXPECT_EQ(preparer.persistedQueryCache().maxBytes(), std::size_t{8} << 20);
}

// A document of `fields` aliased fields, `tag` making its text its own.
std::string documentOf(int fields, int tag) {
  // documentOf(2, 5) is the line "# 5" followed by { f0: hello(name: "n") f1: hello(name: "n") }.
  // The tag sits in a comment, so it changes the cache key but not the selections.
  std::string q = "# " + std::to_string(tag) + "\n{";
  // The numbered aliases keep the fields apart in the result. Each field adds 21 to 24 characters
  // for the counts used here, so 100 fields make about 2 kB of text and 2000 about 47 kB.
  for (int i = 0; i < fields; ++i) q += " f" + std::to_string(i) + ": hello(name: \"n\")";
  return q + " }";
}

TEST(QueryCache, BoundedByTheBytesOfItsDocuments) {
  PrepareOptions options;
  options.queryCacheBytes = 1 << 20;  // a document may weigh 64 kB
  OperationPreparer preparer(testSchema(), options);
  LruCache<CachedDocument>& cache = preparer.queryCache();

  // Documents of some 20 kB each: far fewer than the thousand entries fit in a mebibyte.
  for (int tag = 0; tag < 300; ++tag) {
    ASSERT_TRUE(preparer.prepare(params(documentOf(100, tag))).ok());
    // Checked after every request, so the bound must hold while the cache fills and evicts, not
    // only at the end.
    ASSERT_LE(cache.bytes(), cache.maxBytes());
  }
  // Three hundred entries are well under the default count limit of 1000, so only the byte limit
  // can have evicted any.
  EXPECT_LT(cache.size(), 300u);
  // A lower bound as well: at some 20 kB each, about fifty should fit, and a cache that threw out
  // far too much would fail here.
  EXPECT_GT(cache.size(), 10u);
  EXPECT_TRUE(cache.contains(documentOf(100, 299)));
  EXPECT_FALSE(cache.contains(documentOf(100, 0)));
  // What a record weighs: its text twice (the key and the document's copy) and its tree.
  auto kept = cache.get(documentOf(100, 299));
  ASSERT_NE(kept, nullptr);
  EXPECT_GT(kept->memoryBytes(), kept->document->source().body().size() + kept->document->arenaBytes());

  // A document heavier than a sixteenth of the bytes is prepared, answered, and not kept.
  const std::string heavy = documentOf(2000, 0);
  const std::uint64_t parses = preparer.counters().parses;
  for (int i = 0; i < 2; ++i) {
    // p is destroyed at the end of each round, so no running operation holds the document when the
    // second request comes, and that request has to parse again.
    PreparedOperation p = preparer.prepare(params(heavy));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.operation->rawQuery, heavy);
    EXPECT_EQ(p.operation->selections().sets().front()->selections.size(), 2000u);
  }
  EXPECT_EQ(preparer.counters().parses, parses + 2);
  EXPECT_FALSE(cache.contains(heavy));
  EXPECT_TRUE(cache.contains(documentOf(100, 299))) << "a document too heavy to keep evicts nothing";
}

TEST(PersistedQueries, BoundedByTheBytesOfTheirTexts) {
  PrepareOptions options;
  options.queryCacheBytes = 1 << 20;  // texts may weigh 256 kB together, 64 kB each
  OperationPreparer preparer(testSchema(), options);
  LruCache<std::string>& cache = preparer.persistedQueryCache();
  // Sixty texts of roughly 9 to 10 kB come to more than 500 kB, about twice what the persisted
  // cache may hold, so eviction is certain.
  for (int tag = 0; tag < 60; ++tag) {
    const std::string q = documentOf(400, tag);  // some 10 kB
    ASSERT_TRUE(preparer.prepare(params(q, "", "", apq(sha256Hex(q)))).ok());
    ASSERT_LE(cache.bytes(), cache.maxBytes());
  }
  EXPECT_LT(cache.size(), 60u);
  const std::string last = documentOf(400, 59);
  // Sending the hash alone proves that the text is still stored, since nothing else in the request
  // could supply the query.
  EXPECT_TRUE(preparer.prepare(params("", "", "", apq(sha256Hex(last)))).ok());
  const std::string first = documentOf(400, 0);
  // An evicted hash gets the same answer as one that was never sent, which tells the client to
  // send the query along again.
  EXPECT_EQ(errorCode(preparer.prepare(params("", "", "", apq(sha256Hex(first)))).errors.at(0)),
            kPersistedQueryNotFoundCode);
}

// Large texts go through one preparation for callers that ask at the same time; what each
// caller gets is what a preparation of its own gives.
TEST(QueryCache, SharedPreparationsOfLargeTextsAnswerAsOwnOnesDo) {
  PrepareOptions shared;
  // A threshold of one byte puts even the short texts below on the shared path, while the largest
  // size_t keeps them all off it.
  shared.sharedPreparationBytes = 1;
  PrepareOptions own;
  own.sharedPreparationBytes = std::size_t(-1);
  OperationPreparer a(testSchema(), shared), b(testSchema(), own);
  // One text succeeds, and the other three fail at parsing, at validation and for want of an
  // operation, so errors are compared on both paths as well as success.
  for (const std::string q : {documentOf(50, 1), std::string("{ hello"), std::string("{ nope }"),
                              std::string("fragment F on Query { hello }")}) {
    SCOPED_TRACE(q);
    PreparedOperation pa = a.prepare(params(q)), pb = b.prepare(params(q));
    EXPECT_EQ(pa.ok(), pb.ok());
    EXPECT_EQ(errorsJson(pa.errors), errorsJson(pb.errors));
  }
}

TEST(QueryCache, ALargeDocumentInUseIsSharedNotParsedAgain) {
  PrepareOptions options;
  options.queryCacheBytes = 1 << 20;  // too heavy to keep
  options.sharedPreparationBytes = 1024;
  OperationPreparer preparer(testSchema(), options);
  const std::string heavy = documentOf(2000, 3);
  // first stays alive through the next requests, and that is what keeps the document available for
  // sharing, since the cache will not hold it.
  PreparedOperation first = preparer.prepare(params(heavy));
  ASSERT_TRUE(first.ok());
  PreparedOperation second = preparer.prepare(params(heavy));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(preparer.counters().parses, 1u);
  EXPECT_EQ(second.document, first.document) << "the running operation's document is shared";
  EXPECT_EQ(second.operation->rawQuery, heavy);
  // Another text of the same size is its own document.
  PreparedOperation other = preparer.prepare(params(documentOf(2000, 4)));
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other.document, first.document);
  EXPECT_EQ(preparer.counters().parses, 2u);
  // Once no operation holds it, the document is gone: the next request parses again.
  first = PreparedOperation();
  // Both operations must be released: a document still held by either one would be shared again
  // and the parse count would stay at 2.
  second = PreparedOperation();
  ASSERT_TRUE(preparer.prepare(params(heavy)).ok());
  // The three parses are the heavy text, the other text, and the heavy text again after its
  // release. Only the second request was a shared one.
  EXPECT_EQ(preparer.counters().parses, 3u);
  EXPECT_EQ(preparer.counters().sharedPreparations, 1u);
}

TEST(QueryCache, ConcurrentCallersOfOneLargeTextEachGetTheirOperation) {
  PrepareOptions options;
  options.queryCacheBytes = 1 << 20;  // too heavy to keep: every round prepares it again
  options.sharedPreparationBytes = 1024;
  OperationPreparer preparer(testSchema(), options);
  const std::string heavy = documentOf(2000, 7);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        PreparedOperation p = preparer.prepare(params(heavy));
        // Failures are counted in an atomic and checked once after the join, so the worker threads
        // need no test assertions of their own.
        if (!p.ok() || p.operation->rawQuery != heavy) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  PrepareCounters c = preparer.counters();
  // How many calls share a document depends on timing, but each of the 160 calls must be counted
  // exactly once, as a parse or as a shared preparation.
  EXPECT_EQ(c.parses + c.sharedPreparations, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_EQ(c.queryCacheHits, 0u);
}

TEST(QueryCache, ConcurrentPreparation) {
  PrepareOptions options;
  options.queryCacheCapacity = 8;
  options.persistedQueryCacheCapacity = 4;
  OperationPreparer preparer(testSchema(), options);
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Sixteen distinct texts over a cache of eight: hits, misses and evictions mix.
        const std::string q = "query Q($n: String) { hello(name: $n) k" + std::to_string((i + t) % 16) + ": hello }";
        // Every round has its own value for n, so an operation that received another caller's
        // variables would be noticed.
        const std::string n = std::to_string(i);
        // Every third round also sends the hash, so stores and evictions in the persisted-query
        // cache, limited to four entries, run alongside those of the query cache.
        std::string ext = i % 3 == 0 ? apq(sha256Hex(q)) : "";
        PreparedOperation p = preparer.prepare(params(q, "", R"({"n":")" + n + "\"}", ext));
        // The order of the checks matters: ok() comes before the operation is dereferenced, and
        // the null test on find before its result is described.
        if (!p.ok() || p.operation->rawQuery != q || p.operation->variables.find("n") == nullptr ||
            describeRaw(*p.operation->variables.find("n")) != "\"" + n + "\"") {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  PrepareCounters c = preparer.counters();
  // 8 threads times 300 rounds gives 2400 requests. The split between parses and hits varies from
  // run to run, but a lost or doubled count would change the sum.
  EXPECT_EQ(c.parses + c.queryCacheHits, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_LE(preparer.queryCache().size(), 8u);
  EXPECT_LE(preparer.persistedQueryCache().size(), 4u);
}

}  // namespace
}  // namespace graph::runtime
