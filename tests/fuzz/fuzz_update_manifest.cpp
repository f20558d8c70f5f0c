// The update manifest reader on arbitrary bytes, for a program running
// 1.2.3 on linux-x86_64. The manifest is the one piece of the update that
// arrives unsigned, so whatever it accepts must already be sane: an offer is
// strictly newer than the running version, its version is in normal form,
// its package address is an https address that reads back as itself, and
// reading the kept manifest again gives the same offer. The signature is only
// carried here: an empty or malformed one is refused when the package is
// verified, not when the offer is read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/update/manifest.hpp"
#include "core/update/version.hpp"
#include "core/url.hpp"

namespace {

constexpr std::string_view running = "1.2.3";

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const corvane::UpdateTarget target{"linux", "x86_64", "bundle"};
  const auto read = corvane::read_manifest(text, running, target);
  if (!read || !*read) return 0;
  const corvane::UpdateOffer& offer = **read;
  const corvane::UpdateRecord& update = offer.update;

  const auto offered = corvane::parse_app_version(update.version);
  require(offered && *offered > *corvane::parse_app_version(running));
  require(offered->to_string() == update.version);
  require(update.current_version == running && update.manifest == text);

  const auto url = corvane::Url::parse(update.download_url);
  require(url && url->scheme() == "https" && url->href() == update.download_url);

  const auto again = corvane::read_manifest(update.manifest, running, target);
  require(again && *again && (*again)->update == update && (*again)->forced == offer.forced);
  return 0;
}
