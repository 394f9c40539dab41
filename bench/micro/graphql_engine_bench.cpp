// The GraphQL engine on one core, against the service's schema: parse, validate and both
// together for two documents (the full introspection query a GraphiQL client sends on
// start, and the clock-in mutation with its eight variables), and the query-cache hit that
// every repeated request takes instead.
//
//   bench_graphql_engine [--benchmark_filter=...]
//
// Items per second is documents per second; for the cache benchmarks, lookups per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "graph/runtime/ast.h"
#include "graph/runtime/json_reader.h"
#include "graph/runtime/lru_cache.h"
#include "graph/runtime/parser.h"
#include "graph/runtime/prepare.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/validation/validator.h"
#include "graphqls/sources.h"

namespace {

namespace rt = graph::runtime;

// The two documents, read from the files the reference implementation's script reads too,
// so that both measure exactly the same texts:
//   introspection.graphql  the query GraphiQL sends when it opens: every type with its
//                          fields, arguments, input fields, interfaces, enum values and
//                          possible types, type references seven wrappers deep
//                          (tests/data/, shared with the tests)
//   clock_in.graphql       the clock-in as a client sends it, every argument a variable
//                          (bench/peers/documents/)
// ATTENDANCE_SOURCE_DIR names the source tree when the binary runs elsewhere.
const std::string& documentText(int which) {
  static const std::vector<std::string> texts = [] {
    const char* env = std::getenv("ATTENDANCE_SOURCE_DIR");
    const std::string root = env != nullptr && *env != '\0' ? env : ATTENDANCE_SOURCE_DIR_DEFAULT;
    std::vector<std::string> out;
    for (const char* name : {"/tests/data/introspection.graphql", "/bench/peers/documents/clock_in.graphql"}) {
      const std::string path = root + name;
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (!in || text.str().empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
      }
      out.push_back(text.str());
    }
    return out;
  }();
  return texts.at(static_cast<std::size_t>(which));
}

// The clock-in's variables as a client sends them ("photo" null: no selfie needed).
constexpr std::string_view kClockInVariables =
    R"({"staff":"S1","company":"C1","lat":"-6.200000","lon":"106.816666","distance":"12.5",)"
    R"("photo":null,"token":"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.e30.c2lnbmF0dXJl","selfie":"FALSE"})";

const rt::Schema& schema() {
  static const std::shared_ptr<const rt::Schema> loaded = [] {
    rt::SchemaLoadResult result = rt::loadSchema(graphqls::sources());
    if (!result.ok()) {
      for (const rt::SchemaError& e : result.errors) std::fprintf(stderr, "%s\n", e.toString().c_str());
      std::abort();
    }
    return result.schema;
  }();
  return *loaded;
}

const char* documentLabel(int which) { return which == 0 ? "introspection" : "clock_in"; }

// The parsed document, or the benchmark skipped with the syntax error.
std::shared_ptr<const rt::ast::Document> parsedOrSkip(benchmark::State& state, std::string_view text) {
  rt::ParseResult parsed = rt::parse(text);
  if (!parsed.ok()) state.SkipWithError(parsed.error->message.c_str());
  return parsed.document;
}

// Whether `document` validates; the benchmark is skipped with the first error otherwise.
bool validOrSkip(benchmark::State& state, const rt::ast::Document& document) {
  std::vector<rt::GraphqlError> errors = rt::validation::validate(schema(), document);
  if (errors.empty()) return true;
  state.SkipWithError(errors.front().message.c_str());
  return false;
}

void BM_Parse(benchmark::State& state) {
  const std::string_view text = documentText(static_cast<int>(state.range(0)));
  state.SetLabel(documentLabel(static_cast<int>(state.range(0))));
  if (!parsedOrSkip(state, text)) return;
  for (auto _ : state) {
    rt::ParseResult parsed = rt::parse(text);
    benchmark::DoNotOptimize(parsed.document.get());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1);

void BM_Validate(benchmark::State& state) {
  state.SetLabel(documentLabel(static_cast<int>(state.range(0))));
  std::shared_ptr<const rt::ast::Document> document = parsedOrSkip(state, documentText(static_cast<int>(state.range(0))));
  if (!document || !validOrSkip(state, *document)) return;
  for (auto _ : state) {
    std::vector<rt::GraphqlError> errors = rt::validation::validate(schema(), *document);
    benchmark::DoNotOptimize(errors.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Validate)->Arg(0)->Arg(1);

// What a cache miss costs before variables and execution: the figure compared with the
// reference implementation's parse + validate.
void BM_ParseValidate(benchmark::State& state) {
  const std::string_view text = documentText(static_cast<int>(state.range(0)));
  state.SetLabel(documentLabel(static_cast<int>(state.range(0))));
  std::shared_ptr<const rt::ast::Document> document = parsedOrSkip(state, text);
  if (!document || !validOrSkip(state, *document)) return;
  for (auto _ : state) {
    rt::ParseResult parsed = rt::parse(text);
    std::vector<rt::GraphqlError> errors = rt::validation::validate(schema(), *parsed.document);
    benchmark::DoNotOptimize(errors.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseValidate)->Arg(0)->Arg(1);

rt::RequestParams requestParams(int which) {
  rt::RequestParams params;
  params.query = documentText(which);
  if (which == 1) {
    std::string body = "{\"variables\":" + std::string(kClockInVariables) + "}";
    params.variables = rt::decodeRequestParams(body).value.variables;
  }
  return params;
}

// A repeated request through the preparer: the document comes from the query cache, then
// the operation is chosen, the variables coerced and the operation context built. The
// first prepare() (the miss that fills the cache) is outside the timing.
void BM_PrepareCacheHit(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(documentLabel(which));
  rt::OperationPreparer preparer(schema());
  const rt::RequestParams params = requestParams(which);
  rt::PreparedOperation first = preparer.prepare(params);
  if (!first.ok()) {
    state.SkipWithError(first.errors.front().message.c_str());
    return;
  }
  const rt::PrepareCounters before = preparer.counters();
  for (auto _ : state) {
    rt::PreparedOperation prepared = preparer.prepare(params);
    benchmark::DoNotOptimize(prepared.operation.has_value());
  }
  const rt::PrepareCounters after = preparer.counters();
  if (after.parses != before.parses) state.SkipWithError("a repeated text was parsed again: the cache missed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrepareCacheHit)->Arg(0)->Arg(1);

// The query cache's own lookup on a hit (hash of the text, lock, move to the front, copy
// of the shared pointer), in a cache as full as the service's.
void BM_QueryCacheGet(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(documentLabel(which));
  const std::string& text = documentText(which);
  rt::LruCache<rt::ast::Document> cache(rt::kQueryCacheCapacity);
  std::shared_ptr<const rt::ast::Document> document = parsedOrSkip(state, text);
  if (!document) return;
  // Other entries fill the cache; they share one document, only their keys differ.
  for (std::size_t i = 0; i + 1 < rt::kQueryCacheCapacity; ++i) {
    cache.add("query Q" + std::to_string(i) + " { __typename }", document);
  }
  cache.add(text, document);
  for (auto _ : state) {
    std::shared_ptr<const rt::ast::Document> hit = cache.get(text);
    benchmark::DoNotOptimize(hit.get());
  }
  if (!cache.get(text)) state.SkipWithError("the entry was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryCacheGet)->Arg(0)->Arg(1);

}  // namespace
