// The synchronous update check over a real HTTPS connection: a loopback
// server with a certificate from a test CA made by openssl for this run,
// handed to the client as its extra trusted CA.

#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/cancel_notifier.hpp"
#include "core/update/check.hpp"
#include "support/test_ca.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The target most tests check for: with it, {{target}} becomes linux, {{arch}} x86_64 and
// {{bundle_type}} bundle, and the manifest's platform entry is looked up as linux-x86_64.
const UpdateTarget linux_x64{"linux", "x86_64", "bundle"};

// Runs one TLS server for the whole suite. The suite-level hooks are static, so the state they
// share with the tests is static too. The handler picks its reply by path and records what it was
// asked for under seen_mutex, because it runs on the server's threads while the tests read from
// their own.
class UpdateServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the path needs a writable string and dir
    // is set after the call.
    std::string pattern = (fs::path(::testing::TempDir()) / "corvane-update-tls-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    corvane::testing_support::make_test_ca(dir);

    server = std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(), (dir / "server.key").c_str());
    ASSERT_TRUE(server->is_valid());
    server->Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(seen_mutex);
        seen_target = req.target;
        seen_accept = req.get_header_value("Accept");
      }
      if (req.path == "/none") {
        res.status = 204;
      } else if (req.path == "/gone") {
        res.status = 404;
        res.set_content("{}", "application/json");
      } else if (req.path == "/big") {
        // One byte over the limit is the smallest body that must be refused.
        res.set_content(std::string(max_manifest_bytes + 1, ' '), "application/json");
      } else if (req.path == "/broken") {
        res.set_content(R"({"version":)", "application/json");
      } else {
        // The leading v in the version and the minimum of 1.1.5 are deliberate: a client running
        // 1.1.0 should report plain 1.2.0 and mark the update as forced.
        res.set_content(R"({"version":"v1.2.0","notes":"新功能","pub_date":"2026-03-01T09:30:00Z",)"
                        R"("min_supported_version":"1.1.5",)"
                        R"("platforms":{"linux-x86_64":{"url":"https://dl.example/p.tgz","signature":"c2ln"}}})",
                        "application/json");
      }
    });
    // Binding comes before the thread starts, so the port is already known when endpoint() builds
    // addresses from it.
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(1ms);
  }

  // Also runs after a setup that failed halfway, hence the checks. stop() makes the listening call
  // return so that join can finish, and the server is destroyed only once its thread has stopped
  // using it.
  static void TearDownTestSuite() {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    server.reset();
    fs::remove_all(dir);
  }

  static std::string endpoint(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; }

  // Without the test CA the client has no reason to accept the server's certificate, which is what
  // the refusal test relies on.
  static http::Client client(bool trust_test_ca = true) {
    http::ClientOptions options;
    if (trust_test_ca) options.extra_ca_file = dir / "ca.pem";
    return http::Client::create(std::move(options), engine).value();
  }

  static inline http::Engine engine;
  static inline fs::path dir;
  static inline std::unique_ptr<httplib::SSLServer> server;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::mutex seen_mutex;
  static inline std::string seen_target;
  static inline std::string seen_accept;
};

TEST_F(UpdateServer, FindsTheUpdateWithPlaceholdersReplaced) {
  auto c = client();
  auto found = check_for_update(c, endpoint("/{{target}}/{{arch}}/latest.json?v={{current_version}}&b={{bundle_type}}"),
                                "1.1.0", linux_x64);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen_target, "/linux/x86_64/latest.json?v=1.1.0&b=bundle");
    EXPECT_EQ(seen_accept, "application/json");
  }
  // The forced flag comes from running 1.1.0 being below the minimum 1.1.5. The date is expected
  // in a different layout from the manifest's, with a space and an explicit offset.
  EXPECT_EQ(to_json(UpdateCheckResult::available(**found)).dump(),
            R"({"status":"available","reason":null,"info":{"version":"1.2.0","current_version":"1.1.0",)"
            R"("notes":"新功能","pub_date":"2026-03-01 09:30:00 +00:00","forced":true}})");
  EXPECT_EQ((*found)->update.download_url, "https://dl.example/p.tgz");
  // The manifest is kept as the server sent it, so its version still has the v that the parsed one
  // drops.
  EXPECT_TRUE((*found)->update.manifest.starts_with(R"({"version":"v1.2.0")"));
}

TEST_F(UpdateServer, RepliesOtherThanAManifest) {
  struct Case {
    const char* path;
    const char* error;  // nullptr: no update
  };
  for (const Case& c : {Case{"/none", nullptr}, Case{"/gone", "the update server answered with status 404"},
                        Case{"/big", "the updater response is larger than 1 MiB"},
                        Case{"/broken", "the updater response is not valid JSON: "}}) {
    auto cl = client();
    auto result = check_for_update(cl, endpoint(c.path), "1.1.0", linux_x64);
    // A 204 counts as a successful check with an empty result, so the outer value must hold and
    // the inner one must not.
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << c.path << ": " << result.error();
      EXPECT_FALSE(*result) << c.path;
    } else {
      ASSERT_FALSE(result) << c.path;
      // Compared as a prefix because the JSON error goes on with the parser's own detail.
      EXPECT_TRUE(result.error().starts_with(c.error)) << c.path << ": " << result.error();
    }
  }
}

TEST_F(UpdateServer, RefusesAnUntrustedCertificateAndStopsWhenCancelled) {
  auto untrusting = client(/*trust_test_ca=*/false);
  auto untrusted = check_for_update(untrusting, endpoint("/latest.json"), "1.1.0", linux_x64);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("服务器证书未通过验证")) << untrusted.error();

  auto c = client();
  CancelNotifier cancel;
  // Notifying before the call makes the outcome independent of timing: the check starts out
  // cancelled.
  cancel.notify();
  auto cancelled = check_for_update(c, endpoint("/latest.json"), "1.1.0", linux_x64, &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "the update check was cancelled");

  // Plain http is refused before any connection is made.
  auto plain = check_for_update(c, "http://127.0.0.1:" + std::to_string(port) + "/latest.json", "1.1.0", linux_x64);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "the update endpoint must be an https address");
}

}  // namespace
}  // namespace corvane
