/*
 * Checks that a package was signed by a given key for a given version. The key and signature texts
 * are decoded first, then check_signature_envelope settles the key id, the trusted comment and the
 * version, and only after that is the package hashed or verified. For the prehashed form a
 * StreamVerifier hashes the package piece by piece and checks the signature over the digest; for
 * the legacy form the signature is checked over the package bytes themselves, all in memory. The
 * envelope check also initializes libsodium, so it has to come before the hashing.
 */
#include "core/update/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base64.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "core/update/version.hpp"

namespace corvane::minisign {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t hash_bytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512
static_assert(hash_bytes == 64);
// The libsodium calls below take bare pointers, so the array sizes must equal the library's own; a
// mismatch stops the build.
static_assert(public_key_bytes == crypto_sign_PUBLICKEYBYTES && signature_bytes == crypto_sign_BYTES);

// Whole files, decoded: comment lines at their limits plus the fixed lines.
constexpr std::size_t max_key_file_bytes = untrusted_prefix.size() + max_untrusted_comment_bytes + 128;
// The 512 spare bytes hold the two base64 lines and the line ends. The 64-byte global signature,
// for one, takes 88 characters.
constexpr std::size_t max_signature_file_bytes = untrusted_prefix.size() + max_untrusted_comment_bytes +
                                                 trusted_prefix.size() + max_trusted_comment_bytes + 512;

// Pieces read from a package file at a time: large enough that system calls
// cost nothing next to hashing, small enough to stay in the cache.
constexpr std::size_t file_piece_bytes = 256 * 1024;

// sodium_init returns 0 the first time, 1 when it has already run and -1 on failure, so calling
// this repeatedly is fine.
bool sodium_ready() { return sodium_init() >= 0; }

// Exactly N bytes of base64, into a fixed array.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> decode_exact(std::string_view text) {
  auto bytes = decode_base64(text, N);
  // The size test is what lets the memcpy below read exactly N bytes; shorter or longer data gives
  // nullopt.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<unsigned char, N> out;
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

// The lines of a decoded file: "\n" or "\r\n" endings, the last one optional.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text` and live no longer than its storage. "a\r\nb\n" gives "a" and "b",
  // as nothing is left after the last newline, but an empty line in the middle is kept and counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The outer base64 decoded and cut into exactly `count` lines, the first
// being the untrusted comment.
Result<std::vector<std::string_view>, std::string> file_lines(std::string_view base64_text, std::size_t max_bytes,
                                                              std::size_t count, Bytes& storage,
                                                              std::string_view what) {
  auto decoded = decode_base64(trim(base64_text), max_bytes);
  if (!decoded) return fail(std::string(what) + " is not valid base64 (or too long)");
  // The returned lines point into `storage`, which belongs to the caller and must outlive them, so
  // the decoded bytes are moved there before they are split.
  storage = std::move(*decoded);
  auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(storage.data()), storage.size()));
  // The count is compared before lines[0] is touched. Callers ask for 2 or 4 lines, so an empty
  // decoded text, which has none, fails here without an access out of range.
  if (lines.size() != count || !lines[0].starts_with(untrusted_prefix) ||
      lines[0].size() > untrusted_prefix.size() + max_untrusted_comment_bytes) {
    return fail(std::string(what) + " is not a minisign file");
  }
  return lines;
}

std::string_view as_text(const unsigned char* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

bool verify_detached(const SignatureBytes& signature, const unsigned char* message, std::size_t size,
                     const PublicKey& key) {
  // libsodium returns 0 for a valid signature. `message` is the digest, the whole package, or the
  // signature followed by its trusted comment, depending on the caller.
  return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

Status<std::string> package_mismatch() {
  return fail(std::string("the package does not match its signature"));
}

// The legacy form, once its envelope has been checked.
Status<std::string> verify_whole(std::string_view package, const PublicKey& key, const Signature& signature) {
  if (!verify_detached(signature.signature, reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), key)) {
    return package_mismatch();
  }
  return Unit{};
}

// The version named by the trusted comment, compared with the offered one.
Status<std::string> check_version_field(std::string_view comment, std::string_view expected) {
  constexpr std::string_view field_prefix = "version:";
  // Without this test an empty "version:" field would equal an empty expected version in the text
  // comparison below.
  if (trim(expected).empty()) return fail(std::string("no version to check the signature against"));
  std::optional<std::string_view> named;
  while (true) {
    // Fields are separated by tabs: in "timestamp:1\tversion:1.2.0" the second field sets `named`
    // to "1.2.0". The prefix must open the field, so "app version:1.2.0" does not count.
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(field_prefix)) {
      // A repeated field fails even when both values agree, so the result never depends on which
      // one is read.
      if (named) return fail(std::string("the signature names more than one version"));
      named = field.substr(field_prefix.size());
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  if (!named) return fail(std::string("the signature names no version (no \"version:\" in its trusted comment)"));
  const auto a = parse_app_version(*named);
  const auto b = parse_app_version(expected);
  // When both texts parse, the parsed versions are compared. If either does not, the two texts
  // must be identical byte for byte.
  const bool same = a && b ? *a == *b : *named == expected;
  if (!same) {
    return fail("the signature is for version " + utf8_lossy(*named) + ", not " + std::string(expected));
  }
  return Unit{};
}

// A read-only mapping of a whole file that unmaps itself.
class Mapping {
 public:
  // Takes over the result of mmap, including MAP_FAILED, which ok() reports. Size 0 with a null
  // pointer stands for an empty file: ok() holds, bytes() is empty and nothing is unmapped.
  // Copying is deleted so that a range is unmapped only once.
  Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != MAP_FAILED && size_ > 0) ::munmap(data_, size_);
  }
  bool ok() const { return data_ != MAP_FAILED; }
  std::string_view bytes() const {
    return size_ == 0 ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_;
  std::size_t size_;
};

// Reads errno, so call it right after the call that failed, or set errno first as verify_file does
// for a failed open.
std::string io_error(std::string_view what) {
  return "cannot read the package (" + std::string(what) + "): " + std::strerror(errno);
}

}  // namespace

Result<PublicKey, std::string> read_public_key(std::string_view base64_text) {
  Bytes storage;
  // The two lines are the untrusted comment, which is not kept, and the key. `storage` must stay
  // alive until the key has been copied out.
  auto lines = file_lines(base64_text, max_key_file_bytes, 2, storage, "the update key");
  if (!lines) return fail(std::move(lines.error()));
  // The raw bytes are a two-byte algorithm tag, the key id and the key, in that order; the offsets
  // below rely on it.
  const auto raw = decode_exact<2 + key_id_bytes + public_key_bytes>((*lines)[1]);
  if (!raw) return fail(std::string("the update key is not a minisign file"));
  if (as_text(raw->data(), 2) != "Ed") return fail(std::string("the update key is not an Ed25519 key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key_id_bytes);
  std::memcpy(key.key.data(), raw->data() + 2 + key_id_bytes, public_key_bytes);
  return key;
}

Result<Signature, std::string> read_signature(std::string_view base64_text) {
  Bytes storage;
  // The four lines are the untrusted comment, the package signature, the trusted comment and the
  // global signature.
  auto lines = file_lines(base64_text, max_signature_file_bytes, 4, storage, "the signature");
  if (!lines) return fail(std::move(lines.error()));
  const auto& l = *lines;
  const auto raw = decode_exact<2 + key_id_bytes + signature_bytes>(l[1]);
  const auto global = decode_exact<signature_bytes>(l[3]);
  if (!raw || !global || !l[2].starts_with(trusted_prefix) ||
      l[2].size() > trusted_prefix.size() + max_trusted_comment_bytes) {
    return fail(std::string("the signature is not a minisign file"));
  }
  Signature signature;
  const std::string_view algorithm = as_text(raw->data(), 2);
  // The two tags differ only in case: "ED" signs the BLAKE2b-512 digest of the package, "Ed" the
  // package bytes themselves. The comparison must stay case-sensitive.
  if (algorithm == "ED") {
    signature.form = SignatureForm::Prehashed;
  } else if (algorithm == "Ed") {
    signature.form = SignatureForm::Legacy;
  } else {
    return fail(std::string("the signature uses an unsupported algorithm"));
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, key_id_bytes);
  std::memcpy(signature.signature.data(), raw->data() + 2 + key_id_bytes, signature_bytes);
  // The prefix is cut off because the global signature covers the comment without it. The text is
  // copied since the line points into `storage`, which ends with this function.
  signature.trusted_comment = std::string(l[2].substr(trusted_prefix.size()));
  signature.global_signature = *global;
  return signature;
}

Status<std::string> check_signature_envelope(const PublicKey& key, const Signature& signature,
                                             std::string_view expected_version) {
  if (!sodium_ready()) return fail(std::string("the signature library could not start"));
  // A matching key id proves nothing by itself. It gives a signature made with another key its own
  // error text; the proof comes from the signature checks.
  if (sodium_memcmp(key.key_id.data(), signature.key_id.data(), key_id_bytes) != 0) {
    return fail(std::string("signature key id does not match the update key"));
  }
  // The trusted comment counts only once the key has signed it together
  // with the package signature.
  Bytes signed_comment(signature.signature.begin(), signature.signature.end());
  // The signed message is the signature directly followed by the comment, with nothing between
  // them: 64 bytes and a 20-byte comment make 84.
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verify_detached(signature.global_signature, signed_comment.data(), signed_comment.size(), key)) {
    return fail(std::string("the signature's trusted comment is not signed by the update key"));
  }
  return check_version_field(signature.trusted_comment, expected_version);
}

// Holds its own copies of the key and signature, so the caller's objects may go once start()
// returns. `finished` keeps the hash from being finalized twice.
struct StreamVerifier::State {
  PublicKey key;
  SignatureBytes signature;
  crypto_generichash_state hash;
  bool finished = false;
};

Result<StreamVerifier, std::string> StreamVerifier::start(const PublicKey& key, const Signature& signature,
                                                          std::string_view expected_version) {
  // Only a digest is built here, and a legacy signature covers the package bytes themselves, so
  // there would be nothing to check it against.
  if (signature.form != SignatureForm::Prehashed) {
    return fail(std::string("the legacy signature form needs the whole package at once"));
  }
  auto envelope = check_signature_envelope(key, signature, expected_version);
  if (!envelope) return fail(std::move(envelope.error()));
  auto state = std::make_unique<State>();
  state->key = key;
  state->signature = signature.signature;
  // The null key makes this an unkeyed hash. The output length is set here and must be the same in
  // the final call.
  crypto_generichash_init(&state->hash, nullptr, 0, hash_bytes);
  return StreamVerifier(std::move(state));
}

StreamVerifier::StreamVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// These members are defaulted here, where State is complete, because unique_ptr cannot delete an
// incomplete type. A moved-from verifier has no state, so update() and finish() must not be called
// on it.
StreamVerifier::StreamVerifier(StreamVerifier&&) noexcept = default;
StreamVerifier& StreamVerifier::operator=(StreamVerifier&&) noexcept = default;
StreamVerifier::~StreamVerifier() = default;

// Pieces must come in package order and before finish(). Where the package is cut makes no
// difference to the digest.
void StreamVerifier::update(std::string_view piece) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

Status<std::string> StreamVerifier::finish() {
  if (state_->finished) return fail(std::string("the signature check was already finished"));
  // Set before the outcome is known, so a second call fails whether the first one passed or not.
  state_->finished = true;
  unsigned char digest[hash_bytes];
  crypto_generichash_final(&state_->hash, digest, hash_bytes);
  // The signed message is the 64-byte digest, not the package.
  if (!verify_detached(state_->signature, digest, hash_bytes, state_->key)) return package_mismatch();
  return Unit{};
}

Status<std::string> verify_bytes(std::string_view package, const PublicKey& key, const Signature& signature,
                                 std::string_view expected_version) {
  if (signature.form == SignatureForm::Prehashed) {
    auto verifier = StreamVerifier::start(key, signature, expected_version);
    if (!verifier) return fail(std::move(verifier.error()));
    // The whole package goes in as a single piece, which gives the same digest as many small ones.
    verifier->update(package);
    return verifier->finish();
  }
  // For the prehashed form start() has already run this check, so only the legacy path needs it
  // here.
  auto envelope = check_signature_envelope(key, signature, expected_version);
  if (!envelope) return envelope;
  return verify_whole(package, key, signature);
}

Status<std::string> verify_file(const std::filesystem::path& package, const PublicKey& key,
                                const Signature& signature, std::string_view expected_version) {
  // Everything that needs no package byte is settled before the file is read.
  std::optional<StreamVerifier> verifier;
  // From here on `verifier` is set for the prehashed form and empty for the legacy one; the code
  // after the open branches on that.
  if (signature.form == SignatureForm::Prehashed) {
    auto started = StreamVerifier::start(key, signature, expected_version);
    if (!started) return fail(std::move(started.error()));
    verifier.emplace(std::move(*started));
  } else if (auto envelope = check_signature_envelope(key, signature, expected_version); !envelope) {
    return envelope;
  }

  // A FIFO under the package's name would hold the check for ever.
  auto opened = open_regular_file(package, O_RDONLY, Links::Follow);
  if (!opened) {
    if (opened.error().kind != 0) return fail(std::string("cannot read the package: not a regular file"));
    // The error number travels in the result, while io_error reads errno, so it is put back first.
    errno = opened.error().error_number;
    return fail(io_error("open"));
  }
  const FileDescriptor file = std::move(opened.value());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(io_error("stat"));

  if (!verifier) {
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file gets a null mapping and is verified as an
    // empty message instead of failing here.
    const Mapping map(size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0), size);
    if (!map.ok()) return fail(io_error("mmap"));
    return verify_whole(map.bytes(), key, signature);
  }
  std::vector<char> piece(file_piece_bytes);
  for (;;) {
    const ssize_t n = ::read(file.get(), piece.data(), piece.size());
    // A signal can interrupt the read before any byte arrives; the call is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error("read"));
    if (n == 0) break;
    // Only the n bytes just read are hashed. After a short read the rest of the buffer still holds
    // bytes of an earlier piece.
    verifier->update(std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
  return verifier->finish();
}

Status<std::string> verify_package_file(const std::filesystem::path& package, std::string_view signature_base64,
                                        std::string_view public_key_base64, std::string_view expected_version) {
  // The key is decoded first, so when both texts are bad the error is about the key. The package
  // is not opened until both have been read.
  auto key = read_public_key(public_key_base64);
  if (!key) return fail(std::move(key.error()));
  auto signature = read_signature(signature_base64);
  if (!signature) return fail(std::move(signature.error()));
  return verify_file(package, *key, *signature, expected_version);
}

}  // namespace corvane::minisign
