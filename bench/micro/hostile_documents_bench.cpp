// Validation of documents shaped to make a checker quadratic or worse, against the
// service's schema: many fragments (or aliases) that share one response name, with the
// fields all written alike or with one odd one out, and the same selection nested deep.
// Each is validated whole (every rule); the figure that matters is the time per document.
//
//   bench_hostile_documents [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "graph/runtime/parser.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/validation/validator.h"
#include "graphqls/sources.h"

namespace {

namespace rt = graph::runtime;

const rt::Schema& schema() {
  static const std::shared_ptr<const rt::Schema> loaded = [] {
    rt::SchemaLoadResult result = rt::loadSchema(graphqls::sources());
    if (!result.ok()) std::abort();
    return result.schema;
  }();
  return *loaded;
}

// `count` fragments on Query, each selecting `same` as written by `field(i)`, all spread
// in one query.
template <class Field>
std::string fragmentsDocument(int count, Field field) {
  std::string spreads, fragments;
  for (int i = 0; i < count; ++i) {
    spreads += " ...F" + std::to_string(i);
    fragments += "fragment F" + std::to_string(i) + " on Query { same: " + field(i) + " }\n";
  }
  return "query Q {" + spreads + " }\n" + fragments;
}

std::string document(int shape) {
  constexpr int kFragments = 6000;
  switch (shape) {
    case 0:  // every fragment alike
      return fragmentsDocument(kFragments, [](int) { return std::string("__typename"); });
    case 1:  // alike but for the last, which selects other sub-fields (no conflict)
      return fragmentsDocument(kFragments, [](int i) {
        return std::string(i + 1 < kFragments ? "__schema { queryType { name } }" : "__schema { mutationType { name } }");
      });
    case 2: {  // ten thousand aliases of one field
      std::string q = "{";
      for (int i = 0; i < 10000; ++i) q += " same: __typename";
      return q + " }";
    }
    case 3: {  // aliases of one field whose sub-selections all differ (no conflict)
      std::string q = "{";
      for (int i = 0; i < 3000; ++i) q += " same: __schema { t" + std::to_string(i) + ": queryType { name } }";
      return q + " }";
    }
    case 4:    // one chain of 40 levels, 500 copies alike
    case 5: {  // the same, the copies differing in their deepest field (no conflict)
      std::string q = "{ __type(name: \"Query\") {";
      for (int copy = 0; copy < 500; ++copy) {
        std::string chain = " same: ofType {";
        for (int level = 0; level < 40; ++level) chain += " same: ofType {";
        chain += shape == 4 ? " name" : " name" + std::to_string(copy) + ": name";
        for (int level = 0; level <= 40; ++level) chain += " }";
        q += chain;
      }
      return q + " } }";
    }
    case 6:    // a chain of fragments, each spreading the next, all under one response name
    case 7: {  // the same, the last fragment's field written otherwise elsewhere (no conflict)
      std::string q = shape == 6 ? "query Q { ...F0 }\n" : "query Q { ...F0 v: __schema { mutationType { name } } }\n";
      for (int i = 0; i < kFragments; ++i) {
        q += "fragment F" + std::to_string(i) + " on Query { same: __typename";
        if (i + 1 < kFragments) q += " ...F" + std::to_string(i + 1);
        if (i + 1 == kFragments && shape == 7) q += " v: __schema { queryType { name } }";
        q += " }\n";
      }
      return q;
    }
    default: return {};
  }
}

const char* shapeLabel(int shape) {
  static const char* const kLabels[] = {"fragments alike", "fragments, one odd", "aliases alike",
                                        "aliases, sub-fields differ", "deep copies alike",
                                        "deep copies, leaves differ", "a chain of fragments",
                                        "a chain, its end written otherwise elsewhere"};
  return kLabels[shape];
}

void BM_ValidateHostile(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::string text = document(shape);
  rt::ParseResult parsed = rt::parse(text);
  if (!parsed.ok()) {
    state.SkipWithError(parsed.error->message.c_str());
    return;
  }
  state.SetLabel(std::string(shapeLabel(shape)) + ", " + std::to_string(text.size() / 1024) + " kB");
  std::size_t errors = 0;
  for (auto _ : state) {
    std::vector<rt::GraphqlError> found = rt::validation::validate(schema(), *parsed.document);
    errors = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["errors"] = static_cast<double>(errors);
}
BENCHMARK(BM_ValidateHostile)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace
