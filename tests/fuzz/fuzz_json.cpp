// The bounded JSON reader on arbitrary bytes, through both value types the
// program reads into. What it accepts must be safe to use afterwards (the
// recursive copy, compare and dump, which is what the nesting bound is for)
// and must read back equal from its own dump.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_reader.hpp"

namespace {

template <class Json>
void check(std::string_view text) {
  auto read = corvane::read_json<Json>(text);
  if (!read) return;
  const Json copy = read.value();
  auto again = corvane::read_json<Json>(copy.dump());
  if (!again || again.value() != copy) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<nlohmann::json>(text);
  check<nlohmann::ordered_json>(text);
  return 0;
}
