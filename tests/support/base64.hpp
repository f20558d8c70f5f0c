#pragma once

// Test support: standard base64, the form minisign keys and signatures are
// handed over in (the build's key, the manifest's signature).

#include <sodium.h>

#include <string>
#include <string_view>

namespace corvane::testing_support {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace corvane::testing_support
