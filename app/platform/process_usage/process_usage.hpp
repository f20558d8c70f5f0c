#pragma once

// What each process of the program costs: memory and CPU time, for the
// diagnostics. The program is a tree: the UI process and the web engine's
// processes it starts (web content, network, and whatever the engine runs
// them under). Each system reads this its own way: one source file per
// system beside this header, and a fallback that knows nothing where none
// is written yet.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct ProcessUsage {
  enum class Role { Program, WebContent, Network, Other };
  std::int64_t pid = 0;
  std::string name;  // as the system names the process
  Role role = Role::Other;
  std::optional<std::uint64_t> pss_kib;  // proportional set size: shared pages split between sharers
  std::optional<double> cpu_seconds;     // user and system time since the process started
  std::optional<double> running_seconds;
};

// The process `root` and every process under it, `root` first; empty where
// the system tells nothing (or `root` is gone).
std::vector<ProcessUsage> process_tree_usage(std::int64_t root);

// This process's id.
std::int64_t own_process_id();

// Other running processes of this program's executable of the same user,
// those started by another of them left out: the roots of running
// instances.
std::vector<std::int64_t> other_instances();

}  // namespace corvane::platform
