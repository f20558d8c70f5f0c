/*
 * Builds the shell page addresses that stand in for a failed or crashing page, and decides which
 * failures call for one. All that the view shows travels in the query string, so text from outside
 * is first made valid UTF-8 and then percent-encoded.
 */
#include "app/window/offline_page.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

constexpr std::size_t kMaxDetailBytes = 400;

std::string cut_utf8(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The cut falls on a character boundary; the "…" comes on top of max_bytes.
  return std::string(utf8_head_bytes(text, max_bytes)) + "…";
}

}  // namespace

std::string_view offline_reason(platform::LoadFailure::Kind kind) {
  using Kind = platform::LoadFailure::Kind;
  switch (kind) {
    case Kind::NameResolution: return "dns";
    case Kind::Refused: return "refused";
    case Kind::TimedOut: return "timeout";
    case Kind::Tls: return "tls";
    case Kind::ClientCertificate: return "certificate";
    case Kind::ServerError: return "server";
    case Kind::Other: break;
  }
  return "other";
}

std::string offline_page(const platform::LoadFailure& failure, int retry_seconds) {
  return "index.html?shell=1&offline=1&reason=" + std::string(offline_reason(failure.kind)) +
         "&detail=" + percent_encode_unreserved(cut_utf8(utf8_lossy(failure.detail), kMaxDetailBytes)) +
         "&url=" + percent_encode_unreserved(utf8_lossy(failure.url)) +
         "&retry=" + std::to_string(retry_seconds);
}

std::string crashed_page(std::string_view url) {
  return "index.html?shell=1&crashed=1&url=" + percent_encode_unreserved(utf8_lossy(url));
}

bool shows_offline_page(const platform::LoadFailure& failure, std::string_view entry_url) {
  auto parsed = Url::parse(failure.url);
  if (!parsed.ok()) return false;
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") return false;
  if (failure.kind == platform::LoadFailure::Kind::ServerError) {
    auto entry = Url::parse(entry_url);
    // Compares whole parsed addresses, query included: with the entry at /home, a server error at
    // /home?x=1 keeps the page the server sent.
    return entry.ok() && entry->href() == parsed->href();
  }
  return true;
}

}  // namespace corvane
