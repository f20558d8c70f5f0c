/*
 * Converts between bytes and padded base64 through libsodium, which both directions initialise
 * first.
 */
#include "core/base64.hpp"

#include <stdexcept>

#include <sodium.h>

namespace corvane {

namespace {

void require_sodium() {
  // Repeated calls are fine: sodium_init returns 1 when already initialised and is negative only
  // on failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t max_bytes) {
  // Checked before anything is allocated: a page's text may be huge.
  if (text.size() > (max_bytes + 2) / 3 * 4) return std::nullopt;
  require_sodium();
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a stray character without failing, so the end is
  // compared too. The length check still matters: for a limit of 32, 44 characters pass the first
  // test but may hold 33 bytes.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length > max_bytes) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  require_sodium();
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace corvane
