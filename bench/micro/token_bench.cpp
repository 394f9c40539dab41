// Tokens issued and verified per second on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/jwt/jwt.h"
#include "pkg/log/log.h"

namespace {

// Fixed settings and the real clock, as the service reads them at every token operation.
const jwt::Environment& environment() {
  static const jwt::Environment env{
      [](std::string_view key) {
        return key == jwt::kSecretKeyKey ? std::string("benchmark-secret-key-of-32-bytes") : std::string();
      },
      [](std::string_view key) -> std::int64_t { return key == jwt::kTokenExpirationKey ? 60 : 0; },
      [] { return std::chrono::system_clock::now(); },
  };
  return env;
}

void BM_GenerateToken(benchmark::State& state) {
  for (auto _ : state) {
    auto issued = jwt::GenerateToken("andi@example.com", "google-andi-0001", environment());
    if (issued.err) {
      state.SkipWithError(issued.err.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(issued.value.token.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateToken);

void BM_ParseToken(benchmark::State& state) {
  const std::string token =
      jwt::GenerateToken("andi@example.com", "google-andi-0001", environment()).value.token;
  for (auto _ : state) {
    auto identity = jwt::ParseToken(token, environment());
    if (identity.err) {
      state.SkipWithError(identity.err.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(identity.value.email.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseToken);

// A token with a wrong signature: the path every forged bearer token takes (and its log line,
// which goes to a writer that drops it).
void BM_ParseForgedToken(benchmark::State& state) {
  logging::setWriter([](std::string_view) {});
  std::string token =
      jwt::GenerateToken("andi@example.com", "google-andi-0001", environment()).value.token;
  token.back() = token.back() == 'A' ? 'B' : 'A';
  for (auto _ : state) {
    auto identity = jwt::ParseToken(token, environment());
    benchmark::DoNotOptimize(identity.err);
  }
  state.SetItemsProcessed(state.iterations());
  logging::setWriter(nullptr);
}
BENCHMARK(BM_ParseForgedToken);

}  // namespace
