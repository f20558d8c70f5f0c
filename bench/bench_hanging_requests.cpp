// A session call against a healthy server while any number of requests hang
// on a silent one: how long it takes, and what the hanging requests cost in
// memory. The whole application runs on the headless platform with its
// usual worker pool; the servers are in-process on loopback.
//
// Reported per number of hanging requests (0, 100, 1000): the session call's
// median and worst time over 50 calls, and the resident memory before the
// requests were made and while they hang.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "api/demo_fixture.hpp"
#include "api/silent_server.hpp"
#include "app/headless_app.hpp"

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void session_while_hanging(benchmark::State& state) {
  const auto hanging_count = static_cast<std::size_t>(state.range(0));
  devserver::DemoServer healthy(testing_support::quick_demo_config());
  testing_support::HeadlessApp app;
  std::vector<double> times_ms;
  double before_mb = 0, hanging_mb = 0;

  for (auto _ : state) {
    testing_support::SilentServer silent;
    before_mb = resident_mb();
    app.state().server_url.set(silent.url());
    app.vault.save_token(silent.url(), "t").value();
    std::vector<platform::HeadlessPlatform::PendingCall> hanging;
    for (std::size_t i = 0; i < hanging_count; ++i) {
      hanging.push_back(app.platform.start_call(testing_support::kShellPage, "list_conversations"));
    }
    for (int i = 0; i < 500 && silent.connections() < hanging_count; ++i) std::this_thread::sleep_for(10ms);
    if (silent.connections() < hanging_count) {
      state.SkipWithError("not every request reached the silent server");
      break;
    }

    app.state().server_url.set(healthy.base_url());
    app.vault.save_token(healthy.base_url(), healthy.api().issue_token()).value();
    times_ms.clear();
    for (int i = 0; i < 50; ++i) {
      const auto begun = Clock::now();
      auto reply = app.platform.call(testing_support::kShellPage, "session", nlohmann::ordered_json::object(),
                                     "main", 30s);
      times_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
      if (!reply.ok) state.SkipWithError("session failed");
    }
    hanging_mb = resident_mb();
    state.SetIterationTime(std::accumulate(times_ms.begin(), times_ms.end(), 0.0) / 1000.0);

    silent.hang_up();
    for (const auto& call : hanging) (void)app.platform.wait(call, 30s);
  }
  std::sort(times_ms.begin(), times_ms.end());
  if (times_ms.empty()) return;
  state.counters["session_p50_ms"] = times_ms[times_ms.size() / 2];
  state.counters["session_max_ms"] = times_ms.back();
  state.counters["rss_before_MB"] = before_mb;
  state.counters["rss_hanging_MB"] = hanging_mb;
  state.counters["rss_per_hanging_KB"] =
      hanging_count == 0 ? 0.0 : (hanging_mb - before_mb) * 1024.0 / static_cast<double>(hanging_count);
}

BENCHMARK(session_while_hanging)->Arg(0)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
