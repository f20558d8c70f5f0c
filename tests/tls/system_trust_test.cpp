// The native client against loopback HTTPS servers whose certificates were
// made for this run (with_ca_in_system_store.sh): trust comes from the system
// store alone, into which the run's private CA was added; every refused
// certificate is refused with its cause, and nothing of the reply gets
// through. The web view's TLS library (GIO) is asked the same, to show that
// both sides trust the same store.

#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/http.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One loopback server per certificate, all with the same key.
class Servers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* dir = std::getenv("CORVANE_TEST_CERTS");
    if (dir == nullptr) return;
    certs = dir;
    for (const char* name : {"good", "expired", "not-yet-valid", "wrong-name", "unknown-issuer", "self-signed"}) {
      Running& running = servers[name];
      running.server = std::make_unique<httplib::SSLServer>((certs / (std::string(name) + ".pem")).c_str(),
                                                            (certs / "server.key").c_str());
      ASSERT_TRUE(running.server->is_valid()) << name;
      running.server->Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secret reply", "text/plain");
      });
      running.port = running.server->bind_to_any_port("127.0.0.1");
      ASSERT_GT(running.port, 0) << name;
      httplib::SSLServer* server = running.server.get();
      running.thread = std::thread([server] { server->listen_after_bind(); });
      while (!server->is_running()) std::this_thread::sleep_for(1ms);
    }
  }

  static void TearDownTestSuite() {
    for (auto& [name, running] : servers) {
      running.server->stop();
      if (running.thread.joinable()) running.thread.join();
    }
    servers.clear();
  }

  void SetUp() override {
    if (certs.empty()) GTEST_SKIP() << "run through with_ca_in_system_store.sh, which makes the certificates";
  }

  static int port(const std::string& name) { return servers.at(name).port; }

  struct Running {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
  };
  static inline fs::path certs;
  static inline std::map<std::string, Running> servers;
  static inline http::Engine engine;
};

// No CA of its own: the client's options as the program sets them.
http::ClientOptions shipped_options() {
  http::ClientOptions options;
  options.user_agent = "corvane-test";
  return options;
}

http::Request request_to(int port) {
  http::Request request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  return request;
}

struct Collect : http::ReplyHandler {
  long status = 0;
  std::string body;
  bool on_head(long s) override {
    status = s;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    body += chunk;
    return true;
  }
};

// Whether GIO's default TLS database, the one the web view's network
// process uses, accepts the server at `port`.
bool gio_trusts(int port) {
  const fs::path script = fs::path(CORVANE_TLS_TEST_DIR) / "gio_handshake.py";
  const std::string command = std::string(CORVANE_SYSTEM_PYTHON) + " " + script.string() + " 127.0.0.1 " + std::to_string(port) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(Servers, APrivateCaInTheSystemStoreIsTrustedWithoutBeingNamed) {
  auto client = http::Client::create(shipped_options(), engine);
  ASSERT_TRUE(client);
  Collect reply;
  const auto outcome = client->perform(request_to(port("good")), reply);
  ASSERT_TRUE(outcome) << outcome.error().description;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "secret reply");

  EXPECT_TRUE(gio_trusts(port("good"))) << "the web view's TLS library does not trust the store's CA";
  EXPECT_FALSE(gio_trusts(port("unknown-issuer"))) << "the web view's TLS library trusts an unknown issuer";
}

TEST_F(Servers, ARefusedCertificateSaysWhyAndLetsNothingThrough) {
  struct Case {
    const char* server;
    const char* reason;
  };
  const Case cases[] = {
      {"expired", "服务器证书未通过验证：证书已过期（"},
      {"not-yet-valid", "服务器证书未通过验证：证书尚未生效，请检查本机的日期和时间（"},
      {"wrong-name", "服务器证书未通过验证：证书上的名称与服务器地址不符（"},
      {"unknown-issuer", "服务器证书未通过验证：签发者未知，证书不是由系统信任的证书颁发机构签发的（"},
      {"self-signed", "服务器证书未通过验证：签发者未知，证书不是由系统信任的证书颁发机构签发的（"},
  };
  auto client = http::Client::create(shipped_options(), engine);
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    Collect reply;
    const auto outcome = client->perform(request_to(port(c.server)), reply);
    ASSERT_FALSE(outcome) << c.server;
    EXPECT_TRUE(outcome.error().description.starts_with(c.reason)) << c.server << ": " << outcome.error().description;
    EXPECT_EQ(reply.status, 0) << c.server;
    EXPECT_EQ(reply.body, "") << c.server;
  }
}

}  // namespace
}  // namespace corvane
