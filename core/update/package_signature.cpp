/*
 * Builds the signature check for one update package and carries it out. signature_check parses
 * both texts and tests the envelope, so a bad key, signature or version fails before a
 * SignatureCheck exists. Whether the optional StreamVerifier is filled then decides the path:
 * update feeds it and finish asks it for the verdict, or update does nothing and finish maps the
 * package from its descriptor. Chunks must arrive in file order, with one finish after the last.
 */
#include "core/update/package_signature.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <optional>

#include "core/update/minisign.hpp"

namespace corvane::update {

namespace {

class SignatureCheck : public PackageCheck {
 public:
  SignatureCheck(minisign::PublicKey key, minisign::Signature signature, std::string version,
                 std::optional<minisign::StreamVerifier> stream)
      : key_(key), signature_(std::move(signature)), version_(std::move(version)), stream_(std::move(stream)) {}

  void update(std::string_view chunk) override {
    if (stream_) stream_->update(chunk);
  }

  Status<std::string> finish(int package) override {
    // The descriptor goes unused here: the verdict covers the bytes that went through update.
    if (stream_) return stream_->finish();
    struct stat info {};
    if (::fstat(package, &info) != 0) return fail(std::string("无法读取更新包"));
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap rejects a length of zero, so an empty package is verified as an empty view.
    if (size == 0) return minisign::verify_bytes({}, key_, signature_, version_);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, package, 0);
    if (mapped == MAP_FAILED) return fail(std::string("无法读取更新包"));
    // The view points into the mapping, so the result is kept in a local and the pages are
    // released only afterwards.
    auto verified = minisign::verify_bytes(std::string_view(static_cast<const char*>(mapped), size), key_,
                                           signature_, version_);
    ::munmap(mapped, size);
    return verified;
  }

 private:
  minisign::PublicKey key_;
  minisign::Signature signature_;
  std::string version_;
  std::optional<minisign::StreamVerifier> stream_;
};

}  // namespace

Result<std::unique_ptr<PackageCheck>, std::string> signature_check(std::string_view public_key_base64,
                                                                  std::string_view signature_base64,
                                                                  std::string_view expected_version) {
  auto key = minisign::read_public_key(public_key_base64);
  if (!key) return fail(std::move(key.error()));
  auto signature = minisign::read_signature(signature_base64);
  if (!signature) return fail(std::move(signature.error()));
  if (auto envelope = minisign::check_signature_envelope(*key, *signature, expected_version); !envelope) {
    return fail(std::move(envelope.error()));
  }
  // Stays empty for the legacy form, which sends SignatureCheck down the mapping path.
  std::optional<minisign::StreamVerifier> stream;
  if (signature->form == minisign::SignatureForm::Prehashed) {
    auto started = minisign::StreamVerifier::start(*key, *signature, expected_version);
    if (!started) return fail(std::move(started.error()));
    stream.emplace(std::move(*started));
  }
  return std::unique_ptr<PackageCheck>(
      std::make_unique<SignatureCheck>(*key, std::move(*signature), std::string(expected_version), std::move(stream)));
}

}  // namespace corvane::update
