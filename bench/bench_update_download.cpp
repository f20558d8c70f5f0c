// The update package download against `curl -o` of the same bytes from the
// same in-process loopback server into the same directory, interleaved so
// that both see the same machine load: throughput of each and their ratio
// (target: at least 0.9 of curl's). And memory: the download's peak resident
// memory above its start for a small and a large package, which should not
// grow with the package (the bytes go straight to the staging file).
//
// The download is the program's own: an installation's staging directory
// beside a scratch bundle, the reply handler writing each chunk and feeding a
// signature check (a no-op here, the check's own cost is not the download's).
// curl's figure includes starting the curl process (a few milliseconds).

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "core/http.hpp"
#include "core/update/download.hpp"
#include "core/update/install.hpp"

namespace {

namespace fs = std::filesystem;
namespace update = corvane::update;
using Clock = std::chrono::steady_clock;
using Figures = std::map<std::string, std::vector<double>>;

constexpr std::size_t MiB = 1 << 20;

// Serves /N (N bytes) from one repeated 1 MiB block, so that the server's
// memory does not grow with the size either.
class BlockServer {
 public:
  BlockServer() : block_(MiB, '\0') {
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>(i * 131 + 7);
    server_.Get(R"(/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoull(req.matches[1]);
      res.set_content_provider(size, "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
        const std::size_t start = offset % block_.size();
        return sink.write(block_.data() + start, std::min(length, block_.size() - start));
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BlockServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::size_t bytes) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(bytes);
  }

 private:
  std::string block_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class NoCheck : public update::PackageCheck {
 public:
  void update(std::string_view) override {}
  corvane::Status<std::string> finish(int) override { return corvane::Unit{}; }
};

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// Starts a fresh peak-memory window (VmHWM back to the current RSS).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Scratch {
  Scratch() {
    // In memory where possible: the disk's write-back of hundreds of
    // megabytes stalls whichever writer it catches and hides the download.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "corvane-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "corvane/bin");
  }
  ~Scratch() { fs::remove_all(root); }
  fs::path root;
};

// One download of `bytes` through the program's download; seconds.
double download_once(corvane::http::Client& client, const BlockServer& server, const Scratch& scratch,
                     std::size_t bytes) {
  NoCheck check;
  const auto start = Clock::now();
  auto installation = update::Installation::begin(scratch.root / "corvane", check);
  if (!installation) throw std::runtime_error(installation.error());
  update::PackageDownload download(*installation, [](std::uint64_t, std::optional<std::uint64_t>) {});
  const auto end = client.perform(update::PackageDownload::request(server.url(bytes)), download);
  const auto done = download.complete(end);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!done) throw std::runtime_error(done.error());
  if (installation->package_bytes() != bytes) throw std::runtime_error("short download");
  return seconds;
}

double curl_once(const BlockServer& server, const Scratch& scratch, std::size_t bytes) {
  const fs::path out = scratch.root / "curl.out";
  const std::string command = "curl -sSf -o " + out.string() + " " + server.url(bytes);
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("curl failed");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (fs::file_size(out) != bytes) throw std::runtime_error("curl: short download");
  fs::remove(out);
  return seconds;
}

double thread_cpu_seconds() {
  timespec now {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

double children_cpu_seconds() {
  rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BlockServer server;
  Scratch scratch;
  corvane::http::Engine engine;
  auto client = corvane::http::Client::create({"corvane-bench", std::nullopt}, engine);
  if (!client) return 1;
  Figures figures;
  constexpr std::size_t throughput_bytes = 256 * MiB;

  auto add = [](const char* name, auto body) {
    return benchmark::RegisterBenchmark(name, body)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  // Memory first, while the heap is fresh.
  for (const std::size_t size : {16 * MiB, 512 * MiB}) {
    const std::string name = "update_download/memory_" + std::to_string(size / MiB) + "MB";
    add(name.c_str(), [&, size, name](benchmark::State& state) {
      for (auto _ : state) {
        const long before = status_kb("VmRSS:");
        reset_peak();
        state.SetIterationTime(download_once(*client, server, scratch, size));
        figures[name + "_peak_growth_MB"].push_back((status_kb("VmHWM:") - before) / 1024.0);
      }
    })->Iterations(3);
  }
  // One round: curl and the program's download back to back, taking turns
  // at going first.
  add("update_download/vs_curl_256MB", [&](benchmark::State& state) {
    bool curl_first = true;
    for (auto _ : state) {
      double curl = 0, ours = 0, curl_cpu = 0, ours_cpu = 0;
      const auto run_curl = [&] {
        const double cpu = children_cpu_seconds();
        curl = curl_once(server, scratch, throughput_bytes);
        curl_cpu = children_cpu_seconds() - cpu;
      };
      if (curl_first) run_curl();
      const double cpu = thread_cpu_seconds();
      ours = download_once(*client, server, scratch, throughput_bytes);
      ours_cpu = thread_cpu_seconds() - cpu;
      if (!curl_first) run_curl();
      curl_first = !curl_first;
      figures["curl_cpu_ms_per_256MB"].push_back(curl_cpu * 1000);
      figures["download_cpu_ms_per_256MB"].push_back(ours_cpu * 1000);
      state.SetIterationTime(ours);
      figures["curl_MB_per_s"].push_back(throughput_bytes / MiB / curl);
      figures["download_MB_per_s"].push_back(throughput_bytes / MiB / ours);
      figures["ratio_to_curl"].push_back(curl / ours);
    }
  })->Iterations(11);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-38s %10s %10s %10s  %s\n", "figure", "median", "min", "max", "target");
  for (const auto& [name, values] : figures) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double mid = median(values);
    std::string target;
    if (name == "ratio_to_curl") target = mid >= 0.9 ? ">= 0.9 met" : ">= 0.9 MISSED";
    std::printf("%-38s %10.2f %10.2f %10.2f  %s\n", name.c_str(), mid, *low, *high, target.c_str());
  }
  return 0;
}
