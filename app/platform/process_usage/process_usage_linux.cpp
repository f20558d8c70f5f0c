// Linux: everything from /proc. The tree is found through each process's
// parent (field 4 of /proc/PID/stat), memory from smaps_rollup, CPU and the
// start time from stat in clock ticks.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/platform/process_usage/process_usage.hpp"

namespace corvane::platform {

namespace {

namespace fs = std::filesystem;

// What one read of a stat file yields. Both times are already turned from clock ticks into
// seconds, and started_seconds counts from boot, so it must be set against the uptime and not the
// wall clock.
struct Stat {
  std::int64_t parent = 0;
  std::string name;
  double cpu_seconds = 0;
  double started_seconds = 0;  // since boot
};

// The name sits in parentheses and may itself hold spaces and parentheses:
// the fields follow the last ')'.
std::optional<Stat> read_stat(std::int64_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  // A process that has gone leaves the text empty, so no parenthesis is found below and the result
  // is nullopt.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // state ppid ... utime(14) stime(15) ... starttime(22), counted from pid = 1.
  if (fields.size() < 20) return std::nullopt;
  // The fields begin with the state, number 3, so field n sits at index n - 3: the parent is at 1,
  // the CPU times at 11 and 12, the start time at 19. With 100 ticks a second, a utime of 250 and
  // an stime of 50 give 3.0 seconds.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  Stat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  try {
    stat.parent = std::stoll(fields[1]);
    stat.cpu_seconds = static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) / ticks;
    stat.started_seconds = static_cast<double>(std::stoull(fields[19])) / ticks;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return stat;
}

std::optional<std::uint64_t> read_pss_kib(std::int64_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(file, line);) {
    // The colon is part of the match, so longer keys such as "Pss_Anon:" don't count. For "Pss:
    // 1234 kB", stoull skips the blanks, stops at the unit and gives 1234.
    if (line.starts_with("Pss:")) {
      try {
        return std::stoull(line.substr(4));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::optional<double> uptime_seconds() {
  std::ifstream file("/proc/uptime");
  double seconds = 0;
  if (file >> seconds) return seconds;
  return std::nullopt;
}

// The engine's helpers by the names it gives them (the kernel keeps the
// first 15 bytes).
ProcessUsage::Role role_of(const std::string& name, bool root) {
  // The root is settled by its place in the tree, before its name is looked at.
  if (root) return ProcessUsage::Role::Program;
  if (name.starts_with("WebKitWebProces")) return ProcessUsage::Role::WebContent;
  if (name.starts_with("WebKitNetworkPr")) return ProcessUsage::Role::Network;
  return ProcessUsage::Role::Other;
}

// Processes are the entries of /proc whose names are all digits. An error ends the walk, and the
// ids gathered so far are returned.
std::vector<std::int64_t> all_pids() {
  std::vector<std::int64_t> pids;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      pids.push_back(std::stoll(name));
    }
  }
  return pids;
}

}  // namespace

std::vector<ProcessUsage> process_tree_usage(std::int64_t root) {
  std::map<std::int64_t, Stat> stats;
  for (std::int64_t pid : all_pids()) {
    // A process may end between the listing and this read; it is then left out.
    if (auto stat = read_stat(pid)) stats.emplace(pid, std::move(*stat));
  }
  if (!stats.contains(root)) return {};
  std::multimap<std::int64_t, std::int64_t> children;
  // Inserting in ascending pid order keeps siblings in that order too.
  for (const auto& [pid, stat] : stats) children.emplace(stat.parent, pid);
  const std::optional<double> now = uptime_seconds();
  std::vector<ProcessUsage> tree;
  std::vector<std::int64_t> order{root};
  // Breadth first: the list grows while it is walked, so the loop goes by index, since push_back
  // may invalidate iterators. Every pid in it is a key of stats, so at() finds it.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int64_t pid = order[i];
    const Stat& stat = stats.at(pid);
    ProcessUsage usage;
    usage.pid = pid;
    usage.name = stat.name;
    usage.role = role_of(stat.name, pid == root);
    usage.pss_kib = read_pss_kib(pid);
    usage.cpu_seconds = stat.cpu_seconds;
    // Both figures count from boot: an uptime of 500 and a start at 380 give 120 seconds. The
    // clamp keeps a rounding difference from showing as negative.
    if (now) usage.running_seconds = std::max(0.0, *now - stat.started_seconds);
    tree.push_back(std::move(usage));
    for (auto [it, end] = children.equal_range(pid); it != end; ++it) order.push_back(it->second);
  }
  return tree;
}

std::int64_t own_process_id() { return getpid(); }

std::vector<std::int64_t> other_instances() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::int64_t own = getpid();
  std::map<std::int64_t, std::int64_t> same;  // pid -> parent
  for (std::int64_t pid : all_pids()) {
    if (pid == own) continue;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || exe != self) continue;  // another user's process is unreadable
    if (auto stat = read_stat(pid)) same.emplace(pid, stat->parent);
  }
  std::vector<std::int64_t> roots;
  for (const auto& [pid, parent] : same) {
    // With 100 started by 1, and 120 started by 100, only 100 is kept, as the parent of 120 is
    // itself in the map.
    if (!same.contains(parent)) roots.push_back(pid);
  }
  return roots;
}

}  // namespace corvane::platform
