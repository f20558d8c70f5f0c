/*
 * Formats process readings as text, one line per process and a closing total. A missing memory or
 * CPU figure is shown as unknown and adds zero to the sum, so the total can be lower than the real
 * use.
 */
#include "app/state/process_figures.hpp"

#include <cstdio>

namespace corvane {

namespace {

std::string_view role_label(platform::ProcessUsage::Role role) {
  switch (role) {
    case platform::ProcessUsage::Role::Program: return "界面进程";
    case platform::ProcessUsage::Role::WebContent: return "网页进程";
    case platform::ProcessUsage::Role::Network: return "网络进程";
    case platform::ProcessUsage::Role::Other: return "其他进程";
  }
  // Reached for a value outside the enumerators. With no `default` above, compilers can warn when
  // a new role lacks a case.
  return "其他进程";
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Divides by 1024 and keeps one decimal: 1536 KiB becomes "1.5 MiB".
std::string mebibytes(std::uint64_t kib) { return fixed(static_cast<double>(kib) / 1024.0, 1) + " MiB"; }

std::string duration(double seconds) {
  // The fraction is cut off, not rounded: 59.9 counts as 59 seconds. From an hour on the seconds
  // are left out, so 3725 gives 1 hour and 62 % 60 = 2 minutes.
  const auto whole = static_cast<long long>(seconds);
  if (whole < 60) return std::to_string(whole) + " 秒";
  if (whole < 3600) return std::to_string(whole / 60) + " 分 " + std::to_string(whole % 60) + " 秒";
  return std::to_string(whole / 3600) + " 小时 " + std::to_string(whole / 60 % 60) + " 分";
}

}  // namespace

std::string process_lines(const std::vector<platform::ProcessUsage>& tree) {
  // An empty list means nothing could be read, so a sentence replaces a total of zero processes.
  if (tree.empty()) return "（本系统上读不到进程的内存和 CPU 时间）\n";
  std::string text;
  std::uint64_t memory = 0;
  double cpu = 0;
  for (const platform::ProcessUsage& process : tree) {
    text += std::string(role_label(process.role)) + " " + process.name + "（PID " + std::to_string(process.pid) +
            "）：内存 " + (process.pss_kib ? mebibytes(*process.pss_kib) : std::string("未知")) + "，CPU " +
            (process.cpu_seconds ? fixed(*process.cpu_seconds, 2) + " 秒" : std::string("未知"));
    if (process.running_seconds) text += "，已运行 " + duration(*process.running_seconds);
    text += "\n";
    memory += process.pss_kib.value_or(0);
    cpu += process.cpu_seconds.value_or(0);
  }
  text += "合计 " + std::to_string(tree.size()) + " 个进程：内存 " + mebibytes(memory) + "，CPU " + fixed(cpu, 2) +
          " 秒\n";
  return text;
}

}  // namespace corvane
