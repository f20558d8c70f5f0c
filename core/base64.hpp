#pragma once

// Standard padded base64 (RFC 4648, section 4's alphabet), as update keys
// and signatures carry it and as pages hand bytes over.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// None when `text` is not exactly padded standard base64 (no spaces, no line
// breaks) or would decode to more than `max_bytes`.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t max_bytes);

std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace corvane
