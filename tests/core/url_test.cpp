// The URL parser's own error texts and the parts of its interface that the
// web-platform-tests data does not reach.

#include <gtest/gtest.h>

#include <string>

#include "core/url.hpp"

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace corvane {
namespace {

TEST(UrlErrors, EachFailureHasItsText) {
  const auto base = Url::parse("https://app.example/a/b");
  const auto opaque_base = Url::parse("mailto:someone@example.org");
  ASSERT_TRUE(base && opaque_base);
  struct Case {
    const char* input;
    const Url* base;
    const char* message;
  };
  const Case cases[] = {
      {"", nullptr, "relative URL without a base"},
      {"/just/a/path", nullptr, "relative URL without a base"},
      {"1http://x/", nullptr, "relative URL without a base"},
      {"other", &*opaque_base, "relative URL with a cannot-be-a-base base"},
      {"https://", nullptr, "empty host"},
      {"https://user:pass@/", nullptr, "empty host"},
      {"https://:443/", nullptr, "empty host"},
      {"sc://:1/", nullptr, "empty host"},
      {"https://example.org:65536/", nullptr, "invalid port number"},
      {"https://example.org:8o/", nullptr, "invalid port number"},
      {"https://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"https://0x100000000/", nullptr, "invalid IPv4 address"},
      {"https://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"https://[::1/", nullptr, "invalid IPv6 address"},
      {"https://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, "invalid IPv6 address"},
      {"https://exa mple.org/", nullptr, "invalid domain character"},
      {"https://exa%25mple.org/", nullptr, "invalid domain character"},
      {"sc://a<b/", nullptr, "invalid domain character"},
      {"https://\xE2\x80\x8D.example/", nullptr, "invalid international domain name"},
      {"https://xn--a.\xC3\x9F/", nullptr, "invalid international domain name"},
      {"https://%FF.example/", nullptr, "invalid international domain name"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input, c.base);
    if (url) {
      ADD_FAILURE() << c.input << " parses to " << url->href();
    } else {
      EXPECT_EQ(url.error().message(), c.message) << c.input;
    }
  }
}

#if defined(__unix__)
TEST(UrlErrors, InputOverFourGigabytesIsRefusedUnread) {
  // Untouched anonymous pages: the parser must refuse on the length alone.
  const std::size_t size = (std::size_t{1} << 32) + 1;
  void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto url = Url::parse(std::string_view(static_cast<const char*>(pages), size));
  munmap(pages, size);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "URLs more than 4 GB are not supported");
}
#endif

TEST(UrlComponents, StoredFormAndApiForm) {
  auto url = Url::parse("HTTPS://User:Pa%20ss@App.Corvane.EXAMPLE:443/a/./b/../c?q=1#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "User");
  EXPECT_EQ(url->password(), "Pa%20ss");
  EXPECT_EQ(url->host(), "app.corvane.example");
  EXPECT_FALSE(url->port().has_value());  // the default port is dropped
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "");  // present but empty ...
  EXPECT_EQ(url->hash_api(), "");  // ... which the API shows as nothing
  EXPECT_EQ(url->href(), "https://User:Pa%20ss@app.corvane.example/a/c?q=1#");
  EXPECT_EQ(url->origin(), "https://app.corvane.example");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());

  auto opaque = Url::parse("mailto:Someone@Example.org");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->pathname(), "Someone@Example.org");
  EXPECT_EQ(opaque->origin(), "null");
}

TEST(UrlDefaultPort, SpecialSchemesOnly) {
  EXPECT_EQ(Url::default_port("http"), 80);
  EXPECT_EQ(Url::default_port("https"), 443);
  EXPECT_EQ(Url::default_port("ws"), 80);
  EXPECT_EQ(Url::default_port("wss"), 443);
  EXPECT_EQ(Url::default_port("ftp"), 21);
  EXPECT_EQ(Url::default_port("file"), std::nullopt);
  EXPECT_EQ(Url::default_port("corvane"), std::nullopt);
}

TEST(PercentEncodeUnreserved, LeavesOnlyTheUnreservedCharacters) {
  EXPECT_EQ(percent_encode_unreserved("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_unreserved("a b&c=d?e#f/g%h+i"), "a%20b%26c%3Dd%3Fe%23f%2Fg%25h%2Bi");
  EXPECT_EQ(percent_encode_unreserved("!*'()@:;,$[]"), "%21%2A%27%28%29%40%3A%3B%2C%24%5B%5D");
  EXPECT_EQ(percent_encode_unreserved("中\\\x7F"), "%E4%B8%AD%5C%7F");
  EXPECT_EQ(percent_encode_unreserved(std::string("\0\n", 2)), "%00%0A");
}

TEST(QueryPairs, ReadAsAFormIs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string_view, Pairs> cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a&b=", {{"a", ""}, {"b", ""}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"p=%2Fx%3Fy%3D1%26z&p=2", {{"p", "/x?y=1&z"}, {"p", "2"}}},
      {"q=a+b%2B", {{"q", "a b+"}}},
      {"%70ath=%E4%B8%AD", {{"path", "中"}}},
      // A "%" without two hex digits stays as it is.
      {"a=%&b=%4&c=%zz", {{"a", "%"}, {"b", "%4"}, {"c", "%zz"}}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(parse_query_pairs(query), expected) << query;
  EXPECT_EQ(percent_decode("%41%2f%"), "A/%");
}

TEST(DomainToAscii, StrictModeAppliesDnsRules) {
  struct Case {
    const char* domain;
    const char* lenient;  // nullptr: failure
    const char* strict;
  };
  const Case cases[] = {
      {"B\xC3\xBC" "cher.de", "xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"Example.COM", "example.com", "example.com"},
      {"a_b.example", "a_b.example", nullptr},       // STD3 rules
      {"-x.example", "-x.example", nullptr},         // hyphens
      {"xn--a.example", "xn--a.example", nullptr},   // invalid Punycode
      {"a..example", "a..example", nullptr},         // DNS length: empty label
      {"a b.example", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto lenient = domain_to_ascii(c.domain);
    auto strict = domain_to_ascii(c.domain, true);
    if (c.lenient) {
      EXPECT_TRUE(lenient && *lenient == c.lenient) << c.domain;
    } else {
      EXPECT_FALSE(lenient) << c.domain;
    }
    if (c.strict) {
      EXPECT_TRUE(strict && *strict == c.strict) << c.domain;
    } else {
      EXPECT_FALSE(strict) << c.domain;
    }
  }
}

}  // namespace
}  // namespace corvane
