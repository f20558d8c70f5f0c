// The settings loader on arbitrary bytes. A record it accepts must survive
// the round trip through the written form: writing it and reading that back
// gives the same record, so a saved file always reads as what was saved.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/state/settings_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const corvane::Persisted read = corvane::parse_settings(text);
  if (corvane::parse_settings(corvane::format_settings(read)) != read) std::abort();
  return 0;
}
