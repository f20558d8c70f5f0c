/*
 * Turns the updater's JSON answer into an offer, an empty result or an error text. read_manifest
 * settles the running version and the size limit before it parses, then reads the fields through
 * small helpers that return a value or an error, and the first error ends the read. The package is
 * chosen for the target before the versions are compared, so a manifest with no package for this
 * target fails even when it offers nothing newer. The forced flag and the rollout share come last
 * and cannot fail the read.
 */
#include "core/update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/update/rfc3339.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

using Json = nlohmann::json;

std::string not_set(std::string_view field) {
  return "the `" + std::string(field) + "` field was not set on the updater response";
}

std::string invalid(std::string_view field, std::string_view why) {
  return "invalid value for `" + std::string(field) + "`: " + std::string(why);
}

// A member that may be absent (or null) but is a text when present.
Result<std::optional<std::string>, std::string> optional_text(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  // Any other type is an error rather than an absent field: `"notes": 5` gives "invalid value for
  // `notes`: expected a string".
  if (!it->is_string()) return fail(invalid(name, "expected a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// Absent and null both become the "was not set" error, while a wrong type keeps the error from
// optional_text. An empty string still passes.
Result<std::string, std::string> required_text(const Json& object, const char* name) {
  auto text = optional_text(object, name);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return fail(not_set(name));
  return std::move(**text);
}

// The package address: the signature protects the bytes, but the download
// still goes only over https, like the manifest.
Result<std::string, std::string> package_url(const Json& object) {
  auto text = required_text(object, "url");
  if (!text) return text;
  auto url = Url::parse(*text);
  if (!url) return fail(invalid("url", url.error().message()));
  // has_host() is tested before host() is dereferenced.
  if (url->scheme() != "https" || !url->has_host() || url->host()->empty()) {
    return fail(invalid("url", "the package address must be an https address"));
  }
  return url->href();
}

struct Package {
  std::string url;
  std::string signature;
};

// `object` is either the whole manifest or one entry of `platforms`. The signature only has to be
// a text here; its content is not decoded.
Result<Package, std::string> read_package(const Json& object) {
  auto url = package_url(object);
  if (!url) return fail(std::move(url.error()));
  auto signature = required_text(object, "signature");
  if (!signature) return fail(std::move(signature.error()));
  return Package{std::move(*url), std::move(*signature)};
}

// With `platforms`, only its entries count; without it, the top-level
// `url` and `signature` serve every target.
Result<Package, std::string> choose_package(const Json& manifest, const UpdateTarget& target) {
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || platforms->is_null()) return read_package(manifest);
  if (!platforms->is_object()) return fail(invalid("platforms", "expected an object"));
  const std::vector<std::string> keys = target.keys();
  // The first key present decides, even when its entry is broken: if "linux-x86_64-bundle" is
  // there without a `url`, the read fails and "linux-x86_64" is not tried.
  for (const std::string& key : keys) {
    const auto entry = platforms->find(key);
    if (entry == platforms->end()) continue;
    if (!entry->is_object()) return fail(invalid("platforms." + key, "expected an object"));
    return read_package(*entry);
  }
  // keys() returns two entries, so front() and back() name both keys that were tried.
  return fail("the platform `" + keys.front() + "` (or `" + keys.back() +
              "`) was not found in the response `platforms` object");
}

RolloutShare read_rollout(const Json& manifest) {
  const auto it = manifest.find("rollout");
  if (it == manifest.end() || it->is_null()) return {};
  // A non-negative integer is read as unsigned, so no size wraps into range.
  if (it->is_number_unsigned()) {
    const auto percent = it->get<unsigned long long>();
    if (percent <= 100) return {static_cast<int>(percent), false};
  }
  // Negative integers, fractions and texts fail the unsigned test, and 150 fails the range test.
  // 100.0 is stored as a float, so it ends here too.
  return {std::nullopt, true};
}

}  // namespace

std::vector<std::string> UpdateTarget::keys() const {
  return {os + '-' + arch + '-' + bundle_type, os + '-' + arch};
}

// The preprocessor picks the name, which becomes part of the `platforms` keys; changing one stops
// existing manifest entries from matching.
UpdateTarget build_target() {
#if defined(__x86_64__)
  constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#elif defined(__i386__)
  constexpr const char* arch = "i686";
#elif defined(__arm__)
  constexpr const char* arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr const char* arch = "riscv64";
#else
#error "no update target name for this architecture"
#endif
  return {"linux", arch, "bundle"};
}

bool is_forced(const std::optional<std::string>& min_supported_version, std::string_view running_version) {
  if (!min_supported_version) return false;
  const auto minimum = parse_app_version(*min_supported_version);
  const auto running = parse_app_version(running_version);
  // The comparison is strict: with a minimum of 2.0.0, 1.9.0 is forced and 2.0.0 is not.
  return minimum && running && *running < *minimum;
}

Result<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text,
                                                              std::string_view running_version,
                                                              const UpdateTarget& target) {
  const auto running = parse_app_version(running_version);
  if (!running) return fail("the running version `" + std::string(running_version) + "` is not a valid version");
  // Tested before the parser runs; a text of exactly max_manifest_bytes is still accepted.
  if (text.size() > max_manifest_bytes) {
    return fail(std::string(manifest_too_large_text));
  }
  auto read = read_json<Json>(text);
  if (!read) return fail("the updater response is not valid JSON: " + read.error());
  const Json& manifest = *read;
  if (!manifest.is_object()) return fail(std::string("the updater response is not a JSON object"));

  auto version_text = required_text(manifest, "version");
  if (!version_text) return fail(std::move(version_text.error()));
  const auto offered = parse_app_version(*version_text);
  if (!offered) return fail(invalid("version", "not a Semantic Versioning version"));

  auto notes = optional_text(manifest, "notes");
  if (!notes) return fail(std::move(notes.error()));

  auto pub_date_text = optional_text(manifest, "pub_date");
  if (!pub_date_text) return fail(std::move(pub_date_text.error()));
  std::optional<std::string> pub_date;
  if (*pub_date_text) {
    auto time = parse_rfc3339(**pub_date_text);
    if (!time) return fail(invalid("pub_date", time.error()));
    // Only the display text is kept here; the original spelling survives in the record's
    // `manifest` copy.
    pub_date = time->display_text();
  }

  auto package = choose_package(manifest, target);
  if (!package) return fail(std::move(package.error()));

  // An equal version also yields nothing: running 1.4.0 and offered 1.4.0 returns an empty
  // optional, which is a success.
  if (!(*offered > *running)) return std::optional<UpdateOffer>();

  std::optional<std::string> minimum;
  // Unlike `notes`, a wrong type does not fail the read. It leaves `minimum` empty, and is_forced
  // then returns false.
  if (const auto it = manifest.find("min_supported_version"); it != manifest.end() && it->is_string()) {
    minimum = it->get<std::string>();
  }
  UpdateOffer offer;
  offer.forced = is_forced(minimum, running_version);
  offer.rollout = read_rollout(manifest);
  // The values follow the field order of UpdateRecord. Several are plain strings, so two swapped
  // by mistake would still compile.
  offer.update = UpdateRecord{offered->to_string(), std::string(running_version), std::move(*notes),
                               std::move(pub_date),  std::move(package->url),      std::move(package->signature),
                               std::string(text)};
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace corvane
