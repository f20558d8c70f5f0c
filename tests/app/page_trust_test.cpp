#include "app/surface/page_trust.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct Case {
  const char* url;
  bool allowed;
};

// The public domain is the build default, corvane.example. Each page here
// is judged with the server configured on its own origin: what the server's
// own pages may do.
TEST(AccessRules, DecidesByParsedTopLevelAddress) {
  const Case cases[] = {
      // Our embedded pages.
      {"corvane://localhost/index.html", true},
      {"corvane://localhost/index.html?shell=1&mode=classic", true},
      {"corvane://evil/", false},
      {"corvane://localhost.evil.test/", false},
      {"corvane://LOCALHOST/", false},  // opaque host: kept as written
      {"corvane://localhost:8080/", false},
      // The public domain over https, and its subdomains.
      {"https://corvane.example", true},
      {"https://corvane.example/home?x=1#y", true},
      {"https://app.corvane.example/", true},
      {"https://a.b.corvane.example:8443/", true},
      {"HTTPS://CORVANE.EXAMPLE/", true},
      {"https://user:pw@corvane.example/", true},
      {"http://corvane.example/", false},
      {"wss://corvane.example/", false},
      {"https://evilcorvane.example/", false},
      {"https://corvane.example.evil.test/", false},
      {"https://corvane.example@evil.test/", false},
      {"https://evil.test#@corvane.example", false},
      {"https://evil.test/?https://corvane.example", false},
      {"https://evil.test\\@corvane.example/", false},
      {"https://corvane.example./", false},
      {"https://app.corvane.example./", false},
      {"https://.corvane.example/", false},
      // Look-alikes in other scripts or widths: full-width letters map to
      // the ASCII host, homoglyphs end up as punycode.
      {"https://\xEF\xBD\x83orvane.example/", true},  // full-width c, same host after IDNA
      {"https://c\xD0\xBErvane.example/", false},     // Cyrillic o
      {"https://xn--crvane-3ve.example/", false},
      {"https://corvane\xE3\x80\x82" "example/", true},  // ideographic full stop is a dot
      // Loopback over http, any port.
      {"http://localhost/", true},
      {"http://localhost:1420/", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://LOCALHOST:3000/", true},
      {"http://0x7f.0.0.1/", true},  // the parser writes it as 127.0.0.1
      {"https://localhost/", false},
      {"http://127.0.0.2/", false},
      {"http://[::1]/", false},
      {"http://localhost.evil.test/", false},
      {"http://localhost@evil.test/", false},
      // Everything else.
      {"file:///etc/passwd", false},
      {"data:text/html,<script>1</script>", false},
      {"about:blank", false},
      {"blob:https://corvane.example/1234", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_allowed_caller("main", c.url, c.url), c.allowed) << c.url;
  }
}

// Calls are bound to the configured server's exact origin: another port of
// the same loopback host is another user's server, another subdomain of the
// public domain another site. Our embedded pages call whatever the server.
TEST(AccessRules, OnlyTheConfiguredServersOriginMayCall) {
  struct Pair {
    const char* page;
    const char* server;
    bool allowed;
  };
  const Pair cases[] = {
      // the same origin however the server address is written
      {"http://127.0.0.1:8080/home", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/home", "http://127.0.0.1:8080/app/", true},
      {"http://localhost/x", "http://LOCALHOST:80/", true},
      {"https://corvane.example/home", "https://corvane.example:443/", true},
      {"https://app.corvane.example:8443/", "https://app.corvane.example:8443", true},
      {"https://corvane.example/home", "https://user@corvane.example", true},
      // another loopback port, host or scheme
      {"http://127.0.0.1:9090/home", "http://127.0.0.1:8080", false},
      {"http://127.0.0.1/home", "http://127.0.0.1:8080", false},
      {"http://localhost:8080/home", "http://127.0.0.1:8080", false},
      {"https://127.0.0.1:8080/home", "http://127.0.0.1:8080", false},
      // the public domain and its subdomains only while the server is there,
      // and then only the server's own host
      {"https://sub.corvane.example/", "http://127.0.0.1:8080", false},
      {"https://corvane.example/", "http://127.0.0.1:8080", false},
      {"https://corvane.example/", "https://private.test", false},
      {"https://sub.corvane.example/", "https://corvane.example", false},
      {"https://corvane.example/", "https://app.corvane.example", false},
      {"https://corvane.example:8443/", "https://corvane.example", false},
      {"http://corvane.example/", "http://corvane.example", false},
      // a private server's own pages get the bridge but no calls
      {"https://private.test/home", "https://private.test", false},
      // no server, or one that does not parse
      {"http://127.0.0.1:8080/home", "", false},
      {"http://127.0.0.1:8080/home", "not a url", false},
      // our embedded pages
      {"corvane://localhost/index.html", "", true},
      {"corvane://localhost/index.html", "https://private.test", true},
      {"corvane://localhost:8080/index.html", "http://localhost:8080", false},
  };
  for (const Pair& c : cases) {
    EXPECT_EQ(is_allowed_caller("main", c.page, c.server), c.allowed) << c.page << " with server " << c.server;
  }
}

TEST(SignInHosts, PatternsAreHostsOrOneWildcardInFront) {
  struct Case {
    const char* given;
    const char* pattern;  // nullptr: refused
  };
  const Case cases[] = {
      {"login.corp.example", "login.corp.example"},
      {"LOGIN.Corp.Example", "login.corp.example"},
      {"*.corp.example", "*.corp.example"},
      {"*.IdP.Example", "*.idp.example"},
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"127.0.0.3", "127.0.0.3"},
      {"localhost", "localhost"},
      // not a host alone
      {"", nullptr},
      {"*.", nullptr},
      {"https://login.corp.example", nullptr},
      {"login.corp.example:443", nullptr},
      {"login.corp.example/path", nullptr},
      {"user@login.corp.example", nullptr},
      {"login corp.example", nullptr},
      {"login.corp.example.", nullptr},
      {"[::1]", nullptr},
      {"%6cogin.corp.example", nullptr},
      // one wildcard, in front, over a name of two labels or more
      {"*", nullptr},
      {"*.com", nullptr},
      {"*.*.corp.example", nullptr},
      {"login.*.example", nullptr},
      {"*corp.example", nullptr},
      {"*.127.0.0.1", nullptr},
      // what the parser refuses
      {"a<b.example", nullptr},
  };
  for (const Case& c : cases) {
    const auto pattern = sign_in_host_pattern(c.given);
    if (c.pattern) {
      ASSERT_TRUE(pattern.ok()) << c.given << ": " << pattern.error();
      EXPECT_EQ(*pattern, c.pattern) << c.given;
    } else {
      EXPECT_FALSE(pattern.ok()) << c.given << " -> " << *pattern;
    }
  }
}

TEST(SignInHosts, MatchTheHostOnAnyPortOverHttpOrHttps) {
  const std::vector<std::string> patterns = {"login.corp.example", "*.idp.example", "127.0.0.3"};
  struct Case {
    const char* url;
    bool listed;
  };
  const Case cases[] = {
      {"https://login.corp.example/sso?x=1", true},
      {"https://LOGIN.corp.example:8443/", true},
      {"http://login.corp.example/", true},
      {"https://eu.idp.example/", true},
      {"https://a.b.idp.example/", true},
      {"http://127.0.0.3:5000/login", true},
      // the wildcard is for subdomains only, and exact hosts are exact
      {"https://idp.example/", false},
      {"https://evilidp.example/", false},
      {"https://www.login.corp.example/", false},
      {"https://login.corp.example.evil.test/", false},
      {"https://login.corp.example@evil.test/", false},
      {"https://evil.test/?login.corp.example", false},
      {"http://127.0.0.1/", false},
      // not a web page
      {"wss://login.corp.example/", false},
      {"file://login.corp.example/etc/passwd", false},
      {"corvane://localhost/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_sign_in_host(c.url, patterns), c.listed) << c.url;
  }
  EXPECT_FALSE(is_sign_in_host("https://login.corp.example/", {}));
}

// Nothing of the bridge reaches a sign-in host: it gets no token and may
// not call, even one on the server's own host.
TEST(SignInHosts, AreGivenNothing) {
  for (const char* page : {"https://login.corp.example/", "http://127.0.0.1:9090/login"}) {
    for (const char* server : {"https://corvane.example", "http://127.0.0.1:8080"}) {
      EXPECT_FALSE(is_own_page(page, server)) << page;
      EXPECT_FALSE(is_allowed_caller("main", page, server)) << page;
    }
  }
}

TEST(AccessRules, OnlyTheMainWindowMayCall) {
  const char* server = "https://corvane.example";
  EXPECT_TRUE(is_allowed_caller("main", "corvane://localhost/index.html", server));
  EXPECT_TRUE(is_allowed_caller("main", "https://corvane.example/", server));
  for (const char* label : {"", "Main", "main2", "settings", "sign-in"}) {
    EXPECT_FALSE(is_allowed_caller(label, "corvane://localhost/index.html", server)) << label;
    EXPECT_FALSE(is_allowed_caller(label, "https://corvane.example/", server)) << label;
  }
}

}  // namespace
}  // namespace corvane
