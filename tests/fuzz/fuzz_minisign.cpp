// The minisign key and signature readers and the verification on arbitrary
// bytes, against one real key pair (public test material, made once with
// minisign; the secret half was thrown away). The first byte picks what the
// rest is: 'k' a public key, 's' a signature (both base64, as the program
// gets them), 'K' and 'S' the same as the file's own text, encoded here so
// that mutations reach the lines and comments inside, anything else the
// package.
// Property: only the real thing verifies. A key that checks the real
// signature is the real key; a signature that checks the real package under
// the real key is one of the real signatures, trusted comment included; a
// package the real signature checks is the real package.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/update/minisign.hpp"
#include "../support/base64.hpp"

namespace {

namespace ms = corvane::minisign;

constexpr std::string_view version = "1.2.3";
constexpr std::string_view package = "corvane fuzz package\n";
// minisign -G; minisign -S -t "timestamp:1765000000<TAB>file:corvane.tar.gz<TAB>version:1.2.3"
constexpr std::string_view key_text =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzI1MEYzNEUxQzI1MUU0NQpSV1JGSGlVY1R2TlFjaVpo"
    "MFVRdnhzeDhRWXQ4Mm5JTURac3FOTnQyTE12MjUxMG41N1JiaE1DKwo=";
constexpr std::string_view prehashed_text =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVSRkhpVWNUdk5RY2dmdk5y"
    "clkwcFByWjFRRGdIR2ZDOHZIdXZkTVBaM3ZsY1gvSDU1alVaQk90YU10dTBVenQ4Y2Y2bDloOVl6YVl5ekZ0U3dlWGFtNkdj"
    "am9QdVUrNlFFPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzY1MDAwMDAwCWZpbGU6Y29ydmFuZS50YXIuZ3oJdmVy"
    "c2lvbjoxLjIuMwpHRjNrU0hnVzBKTnZTUVFYenZrbElLNUdDUzRGcFU3cXRLQ2dGV1V3NmltQW1KQ3dhWW8rOFFDd1lyZzBU"
    "T1hVZFRxUk1JWGlSWmtmL0lCNUQrakNCdz09Cg==";
// The same package signed in the legacy form (minisign -S -l), comment without a timestamp.
constexpr std::string_view legacy_text =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldSRkhpVWNUdk5RY3JxTU9V"
    "NkpDYVhmMitmWURPRk5Tb2YvaksyQzRaM1VxTThpK0ZCU29EWW4rR242R0xvRjRjb2YreWZTajVnQTRwNW9Fd2JVQyt5ZmNL"
    "dE5oMkhlOWdVPQp0cnVzdGVkIGNvbW1lbnQ6IGZpbGU6Y29ydmFuZS50YXIuZ3oJdmVyc2lvbjoxLjIuMwpHTzM0dG5kTUs2"
    "RXhjN2V4cXdkRnJKQUtIejBwTmM2RFR6V0V6MGIxdWFTRkhQL1dmT3pMRzEzQjZhMHVvL09BRUwyb2NZR0NPVHNqS0JpMGJ5"
    "Y25EQT09Cg==";

void require(bool holds) {
  if (!holds) std::abort();
}

template <class T>
T must(corvane::Result<T, std::string> read) {
  require(read.ok());
  return std::move(read).value();
}

struct Real {
  ms::PublicKey key = must(ms::read_public_key(key_text));
  ms::Signature prehashed = must(ms::read_signature(prehashed_text));
  ms::Signature legacy = must(ms::read_signature(legacy_text));
};

const Real& real() {
  static const Real material = [] {
    Real r;
    // The material itself must check, or the properties below hold vacuously.
    require(ms::verify_bytes(package, r.key, r.prehashed, version).ok());
    require(ms::verify_bytes(package, r.key, r.legacy, version).ok());
    return r;
  }();
  return material;
}

using corvane::testing_support::base64;

bool same_key(const ms::PublicKey& a, const ms::PublicKey& b) { return a.key_id == b.key_id && a.key == b.key; }

bool same_envelope(const ms::Signature& a, const ms::Signature& b) {
  return a.key_id == b.key_id && a.signature == b.signature && a.trusted_comment == b.trusted_comment &&
         a.global_signature == b.global_signature;
}

bool same_signature(const ms::Signature& a, const ms::Signature& b) { return a.form == b.form && same_envelope(a, b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Real& r = real();
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string encoded;
  if (data[0] == 'K' || data[0] == 'S') {
    encoded = base64(rest);
    rest = encoded;
  }
  switch (data[0]) {
    case 'k':
    case 'K':
      if (auto key = ms::read_public_key(rest)) {
        if (ms::verify_bytes(package, *key, r.prehashed, version).ok() ||
            ms::verify_bytes(package, *key, r.legacy, version).ok()) {
          require(same_key(*key, r.key));
        }
      }
      break;
    case 's':
    case 'S':
      if (auto signature = ms::read_signature(rest)) {
        // The envelope covers everything but the form and the package.
        if (ms::check_signature_envelope(r.key, *signature, version).ok()) {
          require(same_envelope(*signature, r.prehashed) || same_envelope(*signature, r.legacy));
        }
        if (ms::verify_bytes(package, r.key, *signature, version).ok()) {
          require(same_signature(*signature, r.prehashed) || same_signature(*signature, r.legacy));
        }
      }
      break;
    default: {
      const std::string_view candidate(reinterpret_cast<const char*>(data), size);
      if (ms::verify_bytes(candidate, r.key, r.prehashed, version).ok() ||
          ms::verify_bytes(candidate, r.key, r.legacy, version).ok()) {
        require(candidate == package);
      }
    }
  }
  return 0;
}
