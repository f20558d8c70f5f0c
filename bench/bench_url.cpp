// URL parsing cost: every address decision goes through the parser, so a
// typical address must stay well under a microsecond.

#include <string_view>

#include <benchmark/benchmark.h>

#include "core/url.hpp"

namespace {

using corvane::Url;

void parse_each(benchmark::State& state, std::string_view input, const Url* base = nullptr) {
  for (auto _ : state) {
    auto url = Url::parse(input, base);
    benchmark::DoNotOptimize(url);
  }
}

void BM_ParseTypicalHttps(benchmark::State& state) {
  parse_each(state, "https://app.corvane.example:8443/api/v1/conversations/42?x=1#top");
}
BENCHMARK(BM_ParseTypicalHttps);

void BM_ParseRelativeAgainstBase(benchmark::State& state) {
  const auto base = Url::parse("https://app.corvane.example/api/v1/conversations/42?x=1");
  parse_each(state, "../messages/7?page=2", &*base);
}
BENCHMARK(BM_ParseRelativeAgainstBase);

// A host with non-ASCII text goes through ICU's UTS #46 processing.
void BM_ParseInternationalHost(benchmark::State& state) {
  parse_each(state, "https://b\xC3\xBC" "cher.example/katalog?q=1");
}
BENCHMARK(BM_ParseInternationalHost);

void BM_ParseIpv6Host(benchmark::State& state) {
  parse_each(state, "http://[2001:db8::1]:8080/status");
}
BENCHMARK(BM_ParseIpv6Host);

void BM_ParseAndSerialize(benchmark::State& state) {
  for (auto _ : state) {
    auto url = Url::parse("https://app.corvane.example:8443/api/v1/conversations/42?x=1#top");
    auto href = url->href();
    benchmark::DoNotOptimize(href);
  }
}
BENCHMARK(BM_ParseAndSerialize);

}  // namespace

BENCHMARK_MAIN();
