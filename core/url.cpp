// The basic URL parser's state machine. Hosts live in url_host.cpp, the
// serialisations in url_serialize.cpp.
//
// The input is UTF-8 and is walked byte by byte: every decision of the state
// machine is about an ASCII code point, and a non-ASCII code point is only
// ever copied or percent-encoded, which for UTF-8 means byte by byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/url.hpp"
#include "core/url_internal.hpp"

namespace corvane {

using namespace url_detail;

// Turns text, with or without a base URL, into a Url or a typed error, and gives each error its
// text. Url::parse hands over to UrlParser::parse, which trims the input and then runs one loop
// whose state decides how the current byte is read. The states share a buffer for the unfinished
// scheme, authority, host, port or path segment, and a flag for special schemes. A state that
// meets a byte meant for its successor steps back so that the byte is read again. The end of input
// is read as a value too, so an unfinished part is completed before the loop ends.
std::string_view UrlError::message() const {
  switch (kind) {
    case UrlErrorKind::EmptyHost: return "empty host";
    case UrlErrorKind::IdnaError: return "invalid international domain name";
    case UrlErrorKind::InvalidPort: return "invalid port number";
    case UrlErrorKind::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlErrorKind::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlErrorKind::InvalidDomainCharacter: return "invalid domain character";
    case UrlErrorKind::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlErrorKind::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlErrorKind::Overflow: return "URLs more than 4 GB are not supported";
  }
  // Reached only if kind holds a value outside the enumerators. The switch has no default, so
  // compilers can warn when a new kind lacks a text.
  return "invalid URL";
}

namespace {

// Lies outside 0 to 255, so the end of input can't be mistaken for a byte, not even for a NUL
// inside the input.
constexpr int kEof = -1;
// Applied twice: to the raw input and to the estimated size of the finished URL.
constexpr std::uint64_t kMaxUrlLength = std::numeric_limits<std::uint32_t>::max();

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Accepts the colon only. It is used on stored segments, where the Path state has already turned a
// leading "C|" into "C:".
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The pair must fill the whole first segment: "C:", "C|/x" and "C:?q" match, "C:x" doesn't, since
// its third byte ends no segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// "%2e" in any case stands for a dot in a path segment.
bool is_encoded_dot(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot_segment(std::string_view s) { return s == "." || is_encoded_dot(s); }

// The length settles which spellings are possible: 2 for "..", 4 for ".%2e" or "%2E.", 6 for
// "%2e%2E".
bool is_double_dot_segment(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && is_encoded_dot(s.substr(1))) ||
                   (is_encoded_dot(s.substr(0, 3)) && s[3] == '.');
    case 6: return is_encoded_dot(s.substr(0, 3)) && is_encoded_dot(s.substr(3));
    default: return false;
  }
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

class UrlParser {
 public:
  static Result<Url, UrlError> parse(std::string_view input, const Url* base);

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
    Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
  };

  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 &&
        is_normalized_windows_drive_letter(url.path_[0])) {
      return;
    }
    if (!url.path_.empty()) url.path_.pop_back();
  }

  // Path and query are left to the caller, because RelativeSlash takes the base's authority but
  // not its path.
  static void copy_authority(Url& url, const Url& base) {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_ = base.host_;
    url.port_ = base.port_;
  }

  // An estimate, not the exact length: 16 allows for punctuation and up to five port digits, and
  // each segment adds one for its slash. The 64-bit total can go past the 32-bit limit it is
  // compared with.
  static std::uint64_t serialized_size(const Url& url) {
    std::uint64_t size = url.scheme_.size() + url.username_.size() + url.password_.size() + 16;
    if (url.host_) size += url.host_->size();
    for (const std::string& segment : url.path_) size += segment.size() + 1;
    if (url.query_) size += url.query_->size();
    if (url.fragment_) size += url.fragment_->size();
    return size;
  }
};

Result<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::parse(input, base);
}

Result<Url, UrlError> UrlParser::parse(std::string_view input, const Url* base) {
  // Tested before trimming, so an input over the limit fails even when much of it is whitespace.
  if (input.size() > kMaxUrlLength) return fail(UrlError{UrlErrorKind::Overflow});

  // Leading and trailing C0 controls and spaces go; tabs and newlines go
  // everywhere (a copy is made only when there are any).
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // Declared out here because input becomes a view into it: it has to outlive the loop and stay
  // unchanged once assigned.
  std::string without_newlines;
  if (std::any_of(input.begin(), input.end(), [](char c) { return is_tab_or_newline(c); })) {
    without_newlines.reserve(input.size());
    for (char c : input) {
      if (!is_tab_or_newline(c)) without_newlines += c;
    }
    input = without_newlines;
  }

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  buffer.reserve(input.size());
  bool special = false;  // whether url's scheme is special; follows every scheme change
  // Makes every later "@" part of the user info, and makes an empty host after the "@" an error.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // Signed, because p drops to -1 when a state steps back from the first byte or starts over.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  // Bytes come out as 0 to 255, so a non-ASCII one can't turn negative and equal kEof. The index
  // must not be negative, which holds for p because ++p follows each step back.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto rest = [&](std::ptrdiff_t i) { return input.substr(static_cast<std::size_t>(i)); };
  auto set_scheme = [&](std::string_view scheme) {
    url.scheme_ = scheme;
    special = url.is_special();
  };
  // Ends the authority, the host, the port and each path segment.
  auto ends_part = [&](int c) {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
  };
  // End of the run starting at `from` that holds no byte `stop` accepts.
  // Ordinary text is taken a run at a time rather than byte by byte.
  auto run_end = [&](std::ptrdiff_t from, auto stop) {
    while (from < n && !stop(at(from))) ++from;
    return from;
  };
  // The run from `pos` to `end`; `pos` is left on its last byte.
  auto take_run = [&](std::ptrdiff_t& pos, std::ptrdiff_t end) {
    const auto run = input.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(end - pos));
    // The loop's ++p then lands on end. The run must hold at least one byte: with an empty one p
    // would move back and the same byte would be read forever.
    pos = end - 1;
    return run;
  };

  // No exit condition here, as the test at the bottom must come after the state has handled kEof.
  // A state that wants its successor to see the end as well steps p back below n, which keeps the
  // loop going.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // For empty input p becomes -1, and NoScheme then reads kEof.
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(buffer);
          buffer.clear();
          // The order matters: file goes first since it has its own host and drive rules, and a
          // special scheme equal to the base's may still be a relative reference, such as "http:x"
          // against an http base.
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // No slash follows the colon, as in "mailto:a", so the path is one string. OpaquePath
            // writes to path_[0] and relies on the element added here.
            url.opaque_path_ = true;
            url.path_.emplace_back();
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::NoScheme;
          // The loop's ++p turns this into 0, so "a/b" is read again from its first byte as a
          // relative reference.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return fail(UrlError{UrlErrorKind::RelativeUrlWithoutBase});
        if (base->opaque_path_) {
          // An opaque path has no segments to resolve against, so only a fragment can be applied
          // to such a base. Empty input fails as well, since kEof isn't "#".
          if (c != '#') return fail(UrlError{UrlErrorKind::RelativeUrlWithCannotBeABaseBase});
          set_scheme(base->scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::Fragment;
        } else {
          state = base->scheme_ == "file" ? State::File : State::Relative;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // base can't be null here: both ways into this state, from NoScheme and through
        // SpecialRelativeOrAuthority, have tested it.
        set_scheme(base->scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority(url, *base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The last "@" before the host is the separator, so an earlier one was user info after
          // all. In "a@b@h" the first pass stores "a", the second appends "%40b", and the username
          // is "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon splits name from password. The flag outlives this pass, so a
            // colon after another "@" is password text too.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password_ : url.username_,
                                   static_cast<unsigned char>(ch), kUserinfoSet);
          }
          buffer.clear();
        } else if (ends_part(c)) {
          if (at_sign_seen && buffer.empty()) return fail(UrlError{UrlErrorKind::EmptyHost});
          // Go back and read the buffered text again as the host.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += take_run(p, run_end(p, [&](int b) { return b == '@' || ends_part(b); }));
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlError{UrlErrorKind::EmptyHost});
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (ends_part(c)) {
          --p;
          if (special && buffer.empty()) return fail(UrlError{UrlErrorKind::EmptyHost});
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          // Inside brackets a colon belongs to the IPv6 address, so "[::1]:80" ends its host only
          // at the colon after "]".
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          // The search starts at p + 1 because the current byte may itself be a stop byte, such as
          // "[" or a bracketed colon, and would give an empty run.
          buffer += take_run(p, run_end(p + 1, [&](int b) {
                               return b == ':' || b == '[' || b == ']' || ends_part(b);
                             }));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_part(c)) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Tested after each digit, so port can't overflow however many digits follow.
              // Leading zeros add nothing: "00080" is 80.
              if (port > 65535) return fail(UrlError{UrlErrorKind::InvalidPort});
            }
            if (Url::default_port(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(UrlError{UrlErrorKind::InvalidPort});
        }
        break;

      case State::File:
        set_scheme("file");
        // A file URL has a host even when none is written: an empty one, which the base's may
        // replace below.
        url.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (starts_with_windows_drive_letter(rest(p))) {
              url.path_.clear();
            } else {
              shorten_path(url);
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest(p)) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/": the drive letter stays in the buffer as the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_.emplace();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (ends_part(c)) {
          const bool slash = c == '/' || (special && c == '\\');
          // A dot segment at the end of the path leaves an empty segment, which keeps the trailing
          // slash: "/a/b/.." becomes /a/, while "/a/../b" becomes /b.
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path_.emplace_back();
          } else {
            // Only the first segment can be a drive. Storing it with a colon is what lets
            // shorten_path and the FileSlash state test for that form alone.
            if (url.path_.empty() && url.scheme_ == "file" && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          append_percent_encoded(buffer, take_run(p, run_end(p, ends_part)), kPathSet);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that the
          // path keeps it when the query or fragment is later removed.
          const int next = at(p + 1);
          url.path_[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(url.path_[0], static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          // A further "?" is plain query text; only "#" ends the run.
          append_percent_encoded(*url.query_, take_run(p, run_end(p, [](int b) { return b == '#'; })),
                                 special ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url.fragment_, take_run(p, n), kFragmentSet);
        break;
    }
    if (p >= n) break;
  }

  // Percent-encoding can triple the input's length.
  if (serialized_size(url) > kMaxUrlLength) return fail(UrlError{UrlErrorKind::Overflow});
  return url;
}

}  // namespace corvane
