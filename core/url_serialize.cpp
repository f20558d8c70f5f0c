// Serialisations of a parsed URL: the URL serializer, the URL API's getters
// and the origin; the percent-encoding of values put into a URL, and the
// reading of name=value pairs out of a query.

#include <string>
#include <utility>
#include <vector>

#include "core/url.hpp"
#include "core/url_internal.hpp"

namespace corvane {

namespace {

// Everything but the unreserved characters.
constexpr url_detail::PercentEncodeSet kReservedSet =
    url_detail::ByteSet()
        .with_range(0x00, 0x2C)   // "-" and "." stay
        .with_range(0x2F, 0x2F)   // digits stay
        .with_range(0x3A, 0x40)   // upper-case letters stay
        .with_range(0x5B, 0x5E)   // "_" stays
        .with_range(0x60, 0x60)   // lower-case letters stay
        .with_range(0x7B, 0x7D)   // "~" stays
        .with_range(0x7F, 0xFF);

// The tuple-origin schemes are the same five that default_port() knows. "file" is special too but
// is not listed, so origin() answers "null" for it.
bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

}  // namespace

// An empty result means that the scheme has no default port. is_special() builds on this, so a
// scheme added here becomes special as well.
std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has to be named because it is special without having a default port.
bool Url::is_special() const { return scheme_ == "file" || default_port(scheme_).has_value(); }

void Url::append_host_and_port(std::string& out) const {
  if (!host_) return;
  out += *host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
}

// An opaque path is kept as the first element of path_ and written bare. Otherwise each segment
// gets a leading slash, so {"a", ""} gives "/a/" and an empty list gives nothing.
void Url::append_path(std::string& out) const {
  if (opaque_path_) {
    if (!path_.empty()) out += path_[0];
    return;
  }
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
}

std::string Url::href() const {
  // The 16 spare bytes cover the punctuation and the port: ":", "//", ":", "@", ":65535", "?" and
  // "#" come to 13.
  std::size_t size = scheme_.size() + username_.size() + password_.size() + 16;
  if (host_) size += host_->size();
  for (const std::string& segment : path_) size += segment.size() + 1;
  if (query_) size += query_->size();
  if (fragment_) size += fragment_->size();
  std::string out;
  out.reserve(size);

  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    append_host_and_port(out);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without "/." the path "//x" would read back as a host.
    out += "/.";
  }
  append_path(out);
  // A query that is present but empty still writes its "?", and the fragment likewise its "#";
  // search_api() and hash_api() return an empty string in that case.
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol_api() const { return scheme_ + ':'; }

std::string Url::host_api() const {
  std::string out;
  append_host_and_port(out);
  return out;
}

std::string Url::hostname_api() const { return host_.value_or(std::string()); }

std::string Url::port_api() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
  std::string out;
  append_path(out);
  return out;
}

std::string Url::search_api() const {
  return query_ && !query_->empty() ? '?' + *query_ : std::string();
}

std::string Url::hash_api() const {
  return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string();
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the http(s) URL in its path.
    auto inner = Url::parse(pathname());
    // The inner scheme is http or https here, so the nested call ends in the tuple branch and
    // cannot recurse further.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (has_tuple_origin(scheme_)) {
    std::string out = scheme_ + "://";
    append_host_and_port(out);
    return out;
  }
  return "null";
}

// "%" is itself in the set, so text must come in unencoded: "a b" gives "a%20b", but "%20" gives
// "%2520".
std::string percent_encode_unreserved(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  url_detail::append_percent_encoded(out, text, kReservedSet);
  return out;
}

// Splits at "&" and then at the first "=": "a=1&&b=x=y&c" gives (a, 1), (b, x=y) and (c, empty).
// Order and duplicates are kept.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view text) {
    // Plus signs are replaced before percent-decoding, so that a "+" written as "%2B" is not
    // turned into a space.
    std::string plus_as_space(text);
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    return percent_decode(plus_as_space);
  };
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view item = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    pairs.emplace_back(decode(item.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : decode(item.substr(equals + 1)));
  }
  return pairs;
}

}  // namespace corvane
