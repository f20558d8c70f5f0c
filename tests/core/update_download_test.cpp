// Downloading a package from a loopback server into a scratch bundle: the
// progress the page sees, and servers that lie about the length, send
// without end, stall or break off. None of them may change the bundle or
// leave anything beside it.

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <httplib.h>

#include "core/cancel_notifier.hpp"
#include "core/http.hpp"
#include "core/update/download.hpp"
#include "core/update/package_signature.hpp"
#include "../support/base64.hpp"
#include "update_fixture.hpp"

namespace corvane::update {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Serves one package in several ways; "held" and "stall" wait for release().
class PackageServer {
 public:
  explicit PackageServer(std::string package) : package_(std::move(package)) {
    server_.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_, "application/octet-stream");
    });
    server_.Get("/tampered", [this](const httplib::Request&, httplib::Response& res) {
      std::string bytes = package_;
      bytes[bytes.size() / 2] ^= 1;
      res.set_content(bytes, "application/octet-stream");
    });
    server_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t offset, httplib::DataSink& sink) {
        if (offset < package_.size()) {
          sink.write(package_.data() + offset, std::min<size_t>(1000, package_.size() - offset));
        } else {
          sink.done();
        }
        return true;
      });
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/truncated", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(package_.size(), "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink& sink) {
        sink.write(package_.data(), package_.size() / 2);
        return false;  // the connection drops
      });
    });
    server_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t, httplib::DataSink& sink) {
        static const std::string zeros(16 * 1024, '\0');
        return sink.write(zeros.data(), zeros.size());
      });
    });
    server_.Get("/announced-huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t{10} << 20, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
        static const std::string zeros(16 * 1024, '\0');
        return sink.write(zeros.data(), zeros.size());
      });
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t, httplib::DataSink&) {
        // The head goes out, then nothing. (libcurl judges a stall by the
        // speed over its last few seconds, so bytes just before the stall
        // would stretch a 1 s limit to several seconds.)
        wait_for_release();
        return false;
      });
    });
    server_.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        held_ = true;
      }
      changed_.notify_all();
      wait_for_release();
      res.set_content(package_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~PackageServer() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return held_; });
  }

 private:
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return released_; });
  }

  std::string package_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

http::Client test_client() {
  static http::Engine engine;
  auto client = http::Client::create({"corvane-test", std::nullopt}, engine);
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

struct ProgressLog {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  int downloaded_events = 0;
  std::size_t progress_at_downloaded = 0;

  InstallEvents events() {
    return {[this](std::uint64_t done, std::optional<std::uint64_t> total) {
              calls.emplace_back(done, total);
            },
            [this] {
              ++downloaded_events;
              progress_at_downloaded = calls.size();
            }};
  }
};

class UpdateDownload : public ::testing::Test {
 protected:
  UpdateDownload() : package(make_package(good_bundle(program()))), server(package) {}

  // Incompressible, so that the package arrives in many chunks.
  static std::string program() {
    std::mt19937 random(7);
    std::string bytes(200'000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }

  std::string package;
  PackageServer server;
  http::Client client = test_client();
};

// Content-Length or not, every chunk is reported with the running sum and the
// announced total, the check sees exactly the package, and "downloaded"
// comes once after the last chunk.
TEST_F(UpdateDownload, ReportsEveryChunkAndInstalls) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> table = {
      {"/package", package.size()}, {"/chunked", std::nullopt}};
  for (const auto& [path, total] : table) {
    SCOPED_TRACE(path);
    ScratchBundle scratch;
    StandInCheck check;
    ProgressLog log;
    const auto result =
        download_and_install(client, server.url(path), scratch.bundle(), check, log.events());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(check.seen, package);
    ASSERT_GT(log.calls.size(), 1u);
    std::uint64_t previous = 0;
    for (const auto& [done, announced] : log.calls) {
      EXPECT_GT(done, previous);
      EXPECT_EQ(announced, total);
      previous = done;
    }
    EXPECT_EQ(previous, package.size());
    EXPECT_EQ(log.downloaded_events, 1);
    EXPECT_EQ(log.progress_at_downloaded, log.calls.size());
    EXPECT_EQ(read_file(scratch.bundle() / "bin/corvane"), program());
    EXPECT_EQ(scratch.state().size(), 9u);  // the new bundle alone
  }
}

TEST_F(UpdateDownload, FailedDownloadsLeaveTheBundleUntouched) {
  struct Row {
    const char* path;
    const char* expected;
    std::uint64_t max_package_bytes = InstallLimits{}.max_package_bytes;
    std::chrono::seconds stall_limit = default_stall_limit;
    std::optional<std::string> refusal = std::nullopt;
    bool cancel_at_first_chunk = false;
  };
  const std::vector<Row> table = {
      {"/missing", "Download request failed with status: 404"},
      {"/truncated", "下载更新包失败：服务器回复不完整"},
      {"/endless", "更新包超过 65536 字节的上限", 65536},
      {"/announced-huge", "服务器声明的大小 10485760 字节超过了 65536 字节的上限", 65536},
      {"/stall", "下载更新包失败：服务器没有响应", InstallLimits{}.max_package_bytes, 1s},
      {"/package", "签名无效", InstallLimits{}.max_package_bytes, default_stall_limit, "签名无效"},
      {"/package", "下载更新包已取消", InstallLimits{}.max_package_bytes, default_stall_limit,
       std::nullopt, true},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.path);
    ScratchBundle scratch;
    const auto before = scratch.state();
    StandInCheck check(row.refusal);
    ProgressLog log;
    CancelNotifier cancel;
    InstallEvents events = log.events();
    if (row.cancel_at_first_chunk) {
      events.progress = [&cancel](std::uint64_t, std::optional<std::uint64_t>) { cancel.notify(); };
    }
    DownloadSettings settings;
    settings.limits.max_package_bytes = row.max_package_bytes;
    settings.stall_limit = row.stall_limit;
    const auto result = download_and_install(client, server.url(row.path), scratch.bundle(),
                                             check, events, settings, &cancel);
    EXPECT_FALSE(result);
    if (result) continue;
    EXPECT_NE(result.error().find(row.expected), std::string::npos) << result.error();
    EXPECT_EQ(scratch.state(), before);
    // Only a complete download is handed to the check.
    EXPECT_EQ(check.finishes, row.refusal ? 1 : 0);
    EXPECT_EQ(log.downloaded_events, row.refusal ? 1 : 0);
  }
}

// libcurl stops at Content-Length on its own; the handler holds the line for
// any transport that does not.
TEST(UpdateDownloadHandler, BodyBeyondTheAnnouncedLengthStops) {
  ScratchBundle scratch;
  const auto before = scratch.state();
  StandInCheck check;
  {
    auto installation = Installation::begin(scratch.bundle(), check);
    ASSERT_TRUE(installation) << installation.error();
    PackageDownload download(*installation, {});
    download.on_announced_length(4);
    EXPECT_TRUE(download.on_head(200));
    EXPECT_TRUE(download.on_body("1234"));
    EXPECT_FALSE(download.on_body("5"));
    const auto result = download.complete(http::TransferEnd::Stopped);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "下载更新包失败：服务器发送的数据超过了它声明的 4 字节");
  }
  EXPECT_EQ(scratch.state(), before);
}

TEST_F(UpdateDownload, SecondInstallIsRefusedWhileADownloadRuns) {
  ScratchBundle scratch;
  StandInCheck first_check;
  ProgressLog first_log;
  Status<std::string> first = fail(std::string("not run"));
  std::thread first_install([&] {
    auto own_client = test_client();
    first = download_and_install(own_client, server.url("/held"), scratch.bundle(), first_check,
                                 first_log.events());
  });
  ASSERT_TRUE(server.wait_until_held());

  StandInCheck second_check;
  ProgressLog second_log;
  const auto by_download = download_and_install(client, server.url("/package"), scratch.bundle(),
                                                second_check, second_log.events());
  ASSERT_FALSE(by_download);
  EXPECT_EQ(by_download.error(), install_busy_text);
  EXPECT_TRUE(second_log.calls.empty());
  const auto by_file = install_package_file(scratch.package_file(package), scratch.bundle(), second_check);
  ASSERT_FALSE(by_file);
  EXPECT_EQ(by_file.error(), install_busy_text);

  server.release();
  first_install.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_EQ(read_file(scratch.bundle() / "bin/corvane"), program());
}

// The check over the real signature tool, where it is installed: a package
// signed for release installs, a byte changed on the way is refused before
// anything is unpacked.
std::string base64_of_file(const fs::path& path) { return corvane::testing_support::base64(read_file(path)); }

// The program's own check, with a key and signatures made by minisign: in
// both signature forms the verdict comes before anything is unpacked.
TEST_F(UpdateDownload, RealSignatureCheckDecidesBeforeUnpacking) {
  if (!have_minisign()) GTEST_SKIP() << "no minisign";
  for (const char* form : {"", " -l"}) {
    SCOPED_TRACE(*form ? "legacy form" : "prehashed form");
    ScratchBundle scratch;
    const fs::path keys = scratch.root();
    const std::string pub = (keys / "key.pub").string(), sec = (keys / "key.sec").string();
    const fs::path signed_file = scratch.package_file(package, "signed.tar.gz");
    ASSERT_EQ(std::system(("minisign -GW -p " + pub + " -s " + sec + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("minisign -S" + std::string(form) + " -s " + sec + " -m " + signed_file.string() +
                           " -t 'version:1.2.0' >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string key = base64_of_file(pub);
    const std::string signature = base64_of_file(signed_file.string() + ".minisig");

    const auto before = scratch.state();
    auto tampered_check = signature_check(key, signature, "1.2.0");
    ASSERT_TRUE(tampered_check) << tampered_check.error();
    const auto tampered = download_and_install(client, server.url("/tampered"), scratch.bundle(),
                                               **tampered_check, {});
    ASSERT_FALSE(tampered);
    EXPECT_EQ(scratch.state(), before);

    // A signature for another version is refused before any download.
    EXPECT_FALSE(signature_check(key, signature, "1.3.0"));

    auto check = signature_check(key, signature, "1.2.0");
    ASSERT_TRUE(check) << check.error();
    const auto installed = download_and_install(client, server.url("/package"), scratch.bundle(), **check, {});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(scratch.bundle() / "bin/corvane"), program());
  }
}

}  // namespace
}  // namespace corvane::update
