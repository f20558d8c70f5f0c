#pragma once

// WHATWG URL Standard: the basic URL parser and the URL API's serialisations.
// Every address decision in the program goes through this parser; nothing
// re-parses URLs by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace corvane {

// Hard failures of the parser. The texts are user-visible: they are embedded
// in address error messages unchanged.
enum class UrlErrorKind {
  EmptyHost,                 // "empty host"
  IdnaError,                 // "invalid international domain name"
  InvalidPort,               // "invalid port number"
  InvalidIpv4Address,        // "invalid IPv4 address"
  InvalidIpv6Address,        // "invalid IPv6 address"
  InvalidDomainCharacter,    // "invalid domain character"
  RelativeUrlWithoutBase,    // "relative URL without a base"
  RelativeUrlWithCannotBeABaseBase,  // "relative URL with a cannot-be-a-base base"
  Overflow,                  // "URLs more than 4 GB are not supported"
};

struct UrlError {
  UrlErrorKind kind;
  std::string_view message() const;
};

class Url {
 public:
  // Basic URL parser without a state override.
  static Result<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

  // Components as stored (no URL API punctuation).
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_host() const { return host_.has_value(); }
  // Serialised host: domain, IPv4 dotted, "[v6]", opaque or empty host.
  const std::optional<std::string>& host() const { return host_; }
  const std::optional<std::uint16_t>& port() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  // URL API getters, exactly as the standard's URL interface defines them.
  std::string href() const;          // URL serializer
  std::string protocol_api() const;  // "https:"
  std::string host_api() const;      // host[:port]
  std::string hostname_api() const;  // host or ""
  std::string port_api() const;      // "" or decimal
  std::string pathname() const;      // path serializer
  std::string search_api() const;    // "" or "?query"
  std::string hash_api() const;      // "" or "#fragment"
  // Serialised origin ("null" for opaque origins).
  std::string origin() const;

  // The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
  static std::optional<std::uint16_t> default_port(std::string_view scheme);

 private:
  friend class UrlParser;
  void append_host_and_port(std::string& out) const;
  void append_path(std::string& out) const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one element when the path is opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// `text` with every byte percent-encoded except the unreserved characters
// A-Z a-z 0-9 "-" "." "_" "~": a value that stands as it is in any part of a
// URL, a query value included. Stricter than the URL parser's own encode
// sets, which leave many delimiters as they are.
std::string percent_encode_unreserved(std::string_view text);

// Every "%XX" of two hex digits replaced by its byte; the rest unchanged.
std::string percent_decode(std::string_view text);

// The name=value pairs of a query (without its "?"), in order, as the URL
// Standard's application/x-www-form-urlencoded parser reads them: "&"
// separates pairs, empty ones are skipped, "+" is a space, then each side is
// percent-decoded. The bytes are not checked for UTF-8.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);

// Domain to ASCII (UTS #46 via ICU, with the URL Standard's own checks
// around it), for a host that is already percent-decoded.
Result<std::string, UrlError> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace corvane
