// Verifying a signed update package: our verifier against `minisign -V` on
// the same 100 MB file and signature (prehashed form), each run as its own
// process so that time and peak memory are measured alike, runs interleaved
// so that load from elsewhere hits both. Also shows that memory stays flat
// in the package size (peak RSS for 10 MB and 100 MB packages).
//
//   bench_update_verify [RUNS]     (default 7 runs per program and size)
//
// Needs `minisign` on PATH. Prints medians and the time ratio (target: ours
// at most 1.2 × minisign's).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/update/minisign.hpp"

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds;
  long peak_rss_kib;
};

// Runs argv as a child and measures its wall time and peak RSS.
Run measure(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);  // or the child would print our buffer again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64_of(const fs::path& path) {
  const std::string command = "base64 -w0 '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

void write_package(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 16);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (std::size_t written = 0; written < bytes; written += block.size() * 8) {
    for (auto& word : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      word = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(block.size() * 8, bytes - written)));
  }
}

void shell(const std::string& command) {
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The child: one verification, as an installer does it.
  if (argc == 5 && std::string(argv[1]) == "--verify") {
    auto result = corvane::minisign::verify_package_file(argv[2], file_text(argv[3]), file_text(argv[4]), "1.2.0");
    if (!result) std::fprintf(stderr, "%s\n", result.error().c_str());
    return result ? 0 : 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  std::string pattern = (fs::temp_directory_path() / "corvane-bench-verify-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  shell("minisign -G -W -p '" + (dir / "k.pub").string() + "' -s '" + (dir / "k.key").string() + "'");
  std::ofstream(dir / "key.b64") << base64_of(dir / "k.pub");

  std::printf("%-8s %-10s %12s %12s\n", "size", "program", "median s", "peak RSS KiB");
  double ours_100 = 0, theirs_100 = 0;
  for (const std::size_t mb : {10, 100}) {
    const fs::path package = dir / ("package-" + std::to_string(mb));
    write_package(package, mb * 1000 * 1000);
    shell("minisign -S -s '" + (dir / "k.key").string() + "' -m '" + package.string() + "' -t version:1.2.0");
    const fs::path sig = package.string() + ".minisig";
    std::ofstream(dir / "sig.b64") << base64_of(sig);

    const std::vector<std::string> ours = {self, "--verify", package.string(), (dir / "sig.b64").string(),
                                           (dir / "key.b64").string()};
    const std::vector<std::string> theirs = {"minisign", "-V", "-q", "-p", (dir / "k.pub").string(), "-m",
                                             package.string()};
    measure(ours), measure(theirs);  // page cache warm for both
    std::vector<double> ours_s, theirs_s;
    long ours_rss = 0, theirs_rss = 0;
    for (int i = 0; i < runs; ++i) {
      const Run a = measure(ours);
      const Run b = measure(theirs);
      ours_s.push_back(a.seconds), theirs_s.push_back(b.seconds);
      ours_rss = std::max(ours_rss, a.peak_rss_kib), theirs_rss = std::max(theirs_rss, b.peak_rss_kib);
    }
    std::printf("%-8s %-10s %12.4f %12ld\n", (std::to_string(mb) + " MB").c_str(), "ours", median(ours_s), ours_rss);
    std::printf("%-8s %-10s %12.4f %12ld\n", (std::to_string(mb) + " MB").c_str(), "minisign", median(theirs_s),
                theirs_rss);
    if (mb == 100) ours_100 = median(ours_s), theirs_100 = median(theirs_s);
    fs::remove(package);
  }
  std::printf("ratio ours/minisign at 100 MB: %.3f (target <= 1.2)\n", ours_100 / theirs_100);
  fs::remove_all(dir);
  return 0;
}
