#include "core/proxy_route.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_descriptor.hpp"
#include "core/http.hpp"

namespace corvane::http {
namespace {

using Answer = std::vector<std::string>;
const ProxyRoute direct{"", "*"};
ProxyRoute via(std::string proxy) { return {std::move(proxy), ""}; }

TEST(ProxyRoute, FirstUsableAnswerEntry) {
  struct Case {
    const char* name;
    Answer answer;
    ProxyRoute expected;
  };
  const Case cases[] = {
      {"direct", {"direct://"}, direct},
      {"http proxy", {"http://proxy.example:3128"}, via("http://proxy.example:3128")},
      {"https proxy", {"https://proxy.example:443"}, via("https://proxy.example:443")},
      // The proxy resolves the server's name, as for the web view.
      {"socks 5", {"socks5://10.0.0.1:1080"}, via("socks5h://10.0.0.1:1080")},
      {"socks alone is socks 5", {"socks://10.0.0.1:1080"}, via("socks5h://10.0.0.1:1080")},
      {"socks 4a", {"socks4a://10.0.0.1:1080"}, via("socks4a://10.0.0.1:1080")},
      {"socks 4", {"socks4://10.0.0.1:1080"}, via("socks4://10.0.0.1:1080")},
      {"scheme in capitals", {"HTTP://Proxy.Example:8080"}, via("http://Proxy.Example:8080")},
      {"default port kept", {"http://proxy.example:80"}, via("http://proxy.example:80")},
      {"ipv6 proxy", {"http://[fd00::1]:3128"}, via("http://[fd00::1]:3128")},
      {"escaped credentials pass unchanged", {"http://us%40er:p%3Ass@proxy.example:3128"},
       via("http://us%40er:p%3Ass@proxy.example:3128")},
      {"order kept: proxy before direct", {"http://a.example:1", "direct://"}, via("http://a.example:1")},
      {"order kept: direct before proxy", {"direct://", "http://a.example:1"}, direct},
      {"unknown kinds skipped", {"ftp://a.example:21", "use-proxy:", "socks5://b.example:1080"},
       via("socks5h://b.example:1080")},
      {"entries without a host skipped", {"http://", "http://:3128", "direct://"}, direct},
  };
  for (const Case& c : cases) {
    auto route = route_from_answer(c.answer);
    ASSERT_TRUE(route.ok()) << c.name << ": " << route.error();
    EXPECT_EQ(*route, c.expected) << c.name;
  }
}

TEST(ProxyRoute, NoUsableEntryRefusesWithoutCredentials) {
  struct Case {
    Answer answer;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "系统代理设置中没有可用的代理：（没有给出任何代理）"},
      {{"use-proxy:", "ftp://user:secret@a.example:21", "pac+http://u:secret@wpad/x@y"},
       "系统代理设置中没有可用的代理：（无法识别的代理地址）、ftp://a.example:21、pac+http://y"},
  };
  for (const Case& c : cases) {
    auto route = route_from_answer(c.answer);
    ASSERT_FALSE(route.ok());
    EXPECT_EQ(route.error(), c.expected);
  }
}

TEST(ProxyRoute, LoopbackIsDirectWithoutAsking) {
  struct Case {
    std::string url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://localhost:8080/", true},      {"https://LOCALHOST/", true},
      {"http://app.localhost/", true},       {"http://127.0.0.1:5000/api", true},
      {"http://127.254.3.9/", true},         {"http://[::1]:9/", true},
      {"http://0x7f000001/", true},          {"https://127.example.com/", false},
      {"https://localhost.example/", false}, {"http://10.0.0.1/", false},
      {"http://[::2]/", false},              {"not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_loopback_address(c.url), c.loopback) << c.url;
    int asked = 0;
    const ProxyLookup lookup = [&asked](const std::string&) -> Result<Answer, std::string> {
      ++asked;
      return Answer{"http://proxy.example:3128"};
    };
    auto route = route_for(c.url, lookup);
    ASSERT_TRUE(route.ok());
    EXPECT_EQ(route->direct(), c.loopback) << c.url;
    EXPECT_EQ(asked, c.loopback ? 0 : 1) << c.url;
  }
}

TEST(ProxyRoute, FailedLookupRefusesWithItsReason) {
  const ProxyLookup broken = [](const std::string&) -> Result<Answer, std::string> {
    return fail(std::string("Proxy autoconfiguration will not work"));
  };
  auto route = route_for("https://server.example/", broken);
  ASSERT_FALSE(route.ok());
  EXPECT_EQ(route.error(), "无法确定代理服务器（Proxy autoconfiguration will not work），请检查系统的代理设置");
}

TEST(ProxyRoute, ShownWithoutCredentials) {
  EXPECT_EQ(shown_proxy("http://proxy.example:3128"), "http://proxy.example:3128");
  EXPECT_EQ(shown_proxy("http://user:pa/ss@word@proxy.example:3128"), "http://proxy.example:3128");
  EXPECT_EQ(shown_proxy("user:secret@proxy.example"), "（无法识别的代理地址）");
}

// A stand-in proxy on loopback: takes connections one after another, keeps
// each request head and answers a small page.
class RecordingProxy {
 public:
  RecordingProxy() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket_.get(), 4) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback socket");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingProxy() {
    ::shutdown(socket_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }
  // The request heads received so far, read after the requests ended.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    for (;;) {
      FileDescriptor client(::accept(socket_.get(), nullptr, nullptr));
      if (!client.valid()) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }

  FileDescriptor socket_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

class Collect : public ReplyHandler {
 public:
  bool on_head(long code) override {
    status = code;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    body += chunk;
    return true;
  }
  long status = 0;
  std::string body;
};

// The route the lookup gives is the one the transfer takes: the request
// goes to the proxy in absolute form with the proxy's credentials, and the
// name of a server nobody could resolve here never needs resolving.
TEST(ProxyRoute, TransfersTakeTheLookedUpRoute) {
  RecordingProxy proxy;
  std::vector<std::string> asked;
  Engine engine([&asked, &proxy](const std::string& url) -> Result<Answer, std::string> {
    asked.push_back(url);
    return Answer{"http://corvane:s3cret@127.0.0.1:" + std::to_string(proxy.port())};
  });
  auto client = Client::create({"corvane-test", std::nullopt}, engine);
  ASSERT_TRUE(client.ok());
  Collect reply;
  auto outcome = client->perform(get("http://server.invalid/api/v1/auth/me"), reply);
  ASSERT_TRUE(outcome.ok()) << outcome.error().description;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");
  EXPECT_EQ(asked, std::vector<std::string>{"http://server.invalid/api/v1/auth/me"});
  engine.shutdown();
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET http://server.invalid/api/v1/auth/me HTTP/1.1\r\n")) << heads[0];
  // "corvane:s3cret" in Basic authentication.
  EXPECT_NE(heads[0].find("Proxy-Authorization: Basic Y29ydmFuZTpzM2NyZXQ="), std::string::npos) << heads[0];
}

TEST(ProxyRoute, FailuresSayTheWayWithoutCredentials) {
  // A port nobody listens on: bound, then released.
  int closed_port = 0;
  {
    RecordingProxy gone;
    closed_port = gone.port();
  }
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port);
  struct Case {
    const char* name;
    ProxyLookup lookup;
    std::string url;
    std::string text_starts;
    std::string proxy_note;  // empty: the text names no proxy
  };
  const Case cases[] = {
      {"proxy unreachable",
       [&](const std::string&) -> Result<Answer, std::string> {
         return Answer{"http://corvane:s3cret@127.0.0.1:" + std::to_string(closed_port)};
       },
       "http://server.invalid/", "服务器拒绝连接或无法到达", "（经由代理 " + proxy + "）"},
      {"lookup failed",
       [](const std::string&) -> Result<Answer, std::string> { return fail(std::string("no resolver")); },
       "https://server.invalid/", "无法确定代理服务器（no resolver）", ""},
      {"nothing usable", [](const std::string&) -> Result<Answer, std::string> { return Answer{"ftp://x:21"}; },
       "https://server.invalid/", "系统代理设置中没有可用的代理：ftp://x:21", ""},
      {"loopback is direct whatever the settings say",
       [](const std::string&) -> Result<Answer, std::string> { return fail(std::string("never asked")); },
       "http://127.0.0.1:" + std::to_string(closed_port) + "/", "服务器拒绝连接或无法到达", ""},
  };
  for (const Case& c : cases) {
    Engine engine(c.lookup);
    auto client = Client::create({"corvane-test", std::nullopt}, engine);
    ASSERT_TRUE(client.ok());
    Collect reply;
    auto outcome = client->perform(get(c.url), reply);
    ASSERT_FALSE(outcome.ok()) << c.name;
    const std::string& text = outcome.error().description;
    EXPECT_TRUE(text.starts_with(c.text_starts)) << c.name << ": " << text;
    if (c.proxy_note.empty()) {
      EXPECT_EQ(text.find("经由代理"), std::string::npos) << c.name << ": " << text;
    } else {
      EXPECT_TRUE(text.ends_with(c.proxy_note)) << c.name << ": " << text;
    }
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace corvane::http
