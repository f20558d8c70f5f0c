#pragma once

// Test support: this process's resident memory, now and at its peak, from
// /proc (Linux).

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace corvane::testing_support {

// Under a sanitizer the allocator is the sanitizer's (freed blocks wait in
// quarantine): resident figures then say nothing of the program's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool own_allocator = false;
#else
inline constexpr bool own_allocator = true;
#endif

// Resident bytes now.
inline std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The most resident bytes since the start or the last reset_peak().
inline std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Starts a fresh peak window (the peak back to what is resident now); false
// where the kernel does not offer it.
inline bool reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak_resident_bytes() <= resident_bytes() + (std::size_t{1} << 20);
}

}  // namespace corvane::testing_support
