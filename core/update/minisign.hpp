#pragma once

// Update packages are trusted only through a minisign signature made with
// the release key. This reads minisign's public-key and signature files (each
// handed over as the base64 of the whole file, as the build's key and the
// manifest's `signature` are) and verifies with libsodium: Ed25519 over the
// file's BLAKE2b-512 hash ("ED", the form minisign makes by default) or over
// the file itself ("Ed", the legacy form). The trusted comment, covered by
// the second (global) signature, must name the version the package is
// offered as, so a correctly signed old package cannot be passed off as a
// new one.
//
// Every reader is bounded and pure: it can be fed arbitrary bytes.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::minisign {

inline constexpr std::size_t key_id_bytes = 8;
inline constexpr std::size_t public_key_bytes = 32;
inline constexpr std::size_t signature_bytes = 64;
// minisign itself writes trusted comments of at most 8 KiB.
inline constexpr std::size_t max_trusted_comment_bytes = 8192;
inline constexpr std::size_t max_untrusted_comment_bytes = 1024;

using KeyId = std::array<unsigned char, key_id_bytes>;
using SignatureBytes = std::array<unsigned char, signature_bytes>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, public_key_bytes> key{};
};

enum class SignatureForm {
  Prehashed,  // "ED": signs BLAKE2b-512 of the file; checked piece by piece
  Legacy,     // "Ed": signs the file itself; needs the whole file at once
};

struct Signature {
  SignatureForm form = SignatureForm::Prehashed;
  KeyId key_id{};
  SignatureBytes signature{};
  std::string trusted_comment;  // without "trusted comment: "
  SignatureBytes global_signature{};
};

// Base64 of a minisign public-key file ("untrusted comment: …" line, key
// line). White space around the base64 is ignored.
Result<PublicKey, std::string> read_public_key(std::string_view base64_text);

// Base64 of a minisign signature file (untrusted comment, signature, trusted
// comment, global signature).
Result<Signature, std::string> read_signature(std::string_view base64_text);

// Every check that needs no package byte: the key id, the global signature
// over the trusted comment, and the version the trusted comment names
// (a tab-separated field "version:X", X equal to `expected_version` as a
// version, or as text when either side is not one).
Status<std::string> check_signature_envelope(const PublicKey& key, const Signature& signature,
                                             std::string_view expected_version);

// Verifies a prehashed signature over data fed in pieces: memory stays the
// same whatever the package size.
class StreamVerifier {
 public:
  // Runs check_signature_envelope first. Refuses the legacy form.
  static Result<StreamVerifier, std::string> start(const PublicKey& key, const Signature& signature,
                                                   std::string_view expected_version);
  StreamVerifier(StreamVerifier&&) noexcept;
  StreamVerifier& operator=(StreamVerifier&&) noexcept;
  ~StreamVerifier();

  void update(std::string_view piece);
  // The signature over everything fed; call once.
  Status<std::string> finish();

 private:
  struct State;
  explicit StreamVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whole-package checks, either form.
Status<std::string> verify_bytes(std::string_view package, const PublicKey& key, const Signature& signature,
                                 std::string_view expected_version);
// The prehashed form reads the file in fixed pieces; the legacy form maps it.
Status<std::string> verify_file(const std::filesystem::path& package, const PublicKey& key,
                                const Signature& signature, std::string_view expected_version);

// Reads both texts, then verify_file: what an installer calls.
Status<std::string> verify_package_file(const std::filesystem::path& package, std::string_view signature_base64,
                                        std::string_view public_key_base64, std::string_view expected_version);

}  // namespace corvane::minisign
