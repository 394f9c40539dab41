// Reading request bodies into JSON values: the small bodies every distance check and login
// sends, and large ones (a selfie-sized string, a long list of short strings, an object of
// many members), with the request parameters decoded as the endpoint does.
#include <benchmark/benchmark.h>

#include <string>

#include "graph/runtime/json_reader.h"

namespace {
namespace rt = graph::runtime;

// Builds five request bodies as strings and times rt::decodeRequestParams on each of them. Every
// benchmark function makes its body once and passes it to decode, which holds the only timed loop,
// so building even the largest text is not measured.
std::string distanceBody() {
  return R"({"query":"query Check($staff: String!, $company: String!, $lat: Float!, $lng: Float!) )"
         R"({ queryCheckDistance(M_StaffID: $staff, M_CompanyID: $company, latitude: $lat, longitude: $lng) )"
         R"({ distance status message } }","operationName":"Check",)"
         R"("variables":{"staff":"S1","company":"C1","lat":-6.2000001,"lng":106.8166667}})";
}

std::string loginBody() {
  return R"({"query":"mutation Login($email: String!, $password: String!) { loginAttendance(email: $email, )"
         R"(password: $password) { token staff { M_StaffID M_StaffName } } }",)"
         R"("variables":{"email":"someone@example.com","password":"a password of some length"}})";
}

// 4 << 20 is 4,194,304 characters in a single string with nothing to unescape, so the cost lies in
// scanning and copying one long value.
std::string selfieBody() {
  return R"({"query":"mutation($s: String!) { x(selfie: $s) }","variables":{"s":")" + std::string(4 << 20, 'Q') +
         R"("}})";
}

std::string shortStringsBody() {
  std::string s = R"({"query":"{ __typename }","variables":{"pad":[)";
  // Each element brings its own trailing comma, so the closing "end" is needed to keep the array
  // valid JSON; it makes 100,001 elements.
  for (int i = 0; i < 100000; ++i) s += R"("abcdefg",)";
  return s + R"("end"]}})";
}

std::string manyKeysBody() {
  std::string s = R"({"query":"{ __typename }","variables":{)";
  // The comma goes before every key but the first, giving "k0":"val","k1":"val" and so on. All
  // 100,000 names differ, so no member replaces another.
  for (int i = 0; i < 100000; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + R"(":"val")";
  return s + "}}";
}

// A body passed as a temporary lives until this call returns, so the reference stays valid
// throughout the loop.
void decode(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // The result is declared inside the loop, so freeing the decoded values is timed along with
    // creating them.
    auto params = rt::decodeRequestParams(body);
    benchmark::DoNotOptimize(params);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_DecodeDistanceBody(benchmark::State& state) { decode(state, distanceBody()); }
void BM_DecodeLoginBody(benchmark::State& state) { decode(state, loginBody()); }
void BM_DecodeSelfieBody(benchmark::State& state) { decode(state, selfieBody()); }
void BM_DecodeShortStrings(benchmark::State& state) { decode(state, shortStringsBody()); }
void BM_DecodeManyKeys(benchmark::State& state) { decode(state, manyKeysBody()); }

BENCHMARK(BM_DecodeDistanceBody);
BENCHMARK(BM_DecodeLoginBody);
BENCHMARK(BM_DecodeSelfieBody);
BENCHMARK(BM_DecodeShortStrings);
BENCHMARK(BM_DecodeManyKeys);

}  // namespace
