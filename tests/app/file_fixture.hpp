#pragma once

// Test support for the tests of the program's files: whole files as bytes,
// and a guard that ends a test binary hung on an open (a FIFO that nobody
// writes) instead of the whole run.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvane::testing_support {

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The limit is far beyond any honest read.
class HangGuard {
 public:
  HangGuard() { ::alarm(120); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

}  // namespace corvane::testing_support
