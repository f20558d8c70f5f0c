// The window-state loader on arbitrary bytes. The entries it accepts must
// survive the round trip through the written form, as the settings do.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/state/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = corvane::parse_window_states(text);
  if (corvane::parse_window_states(corvane::format_window_states(read)) != read) std::abort();
  return 0;
}
