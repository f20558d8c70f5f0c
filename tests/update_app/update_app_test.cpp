// The page's update commands and the menu's update flow, on the headless
// platform against a loopback HTTPS server: the pending slot, the progress
// the page sees, a refused package, a second install while one runs, the
// menu's dialogs and the end of a declined forced update. The CA, the
// release key and the signed packages are made for the run.

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/headless_app.hpp"
#include "app/update/bundle.hpp"
#include "app/update/menu_update.hpp"
#include "app/update/update_flow.hpp"
#include "core/build_info.hpp"
#include "support/test_ca.hpp"
#include "update_fixture.hpp"
#include "support/base64.hpp"
#include "tools/devserver/demo_server.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Dialog = platform::MessageDialog;
using testing_support::HeadlessApp;
using update::testing_support::ScratchBundle;

std::string read_bytes(const fs::path& path) { return update::testing_support::read_file(path); }

using corvane::testing_support::base64;

const std::string new_program = "#!/bin/sh\necho 9.9.9\n";

// The update server: a manifest the test sets, and the package served whole,
// chunked (no Content-Length), tampered, or held until released.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& dir) {
    testing_support::make_test_ca(dir);
    ca_file = dir / "ca.pem";

    // The release key and a package signed for 9.9.9.
    const std::string d = dir.string() + "/";
    testing_support::run_quietly("minisign -GW -p " + d + "key.pub -s " + d + "key.sec");
    package = update::testing_support::make_package(update::testing_support::good_bundle(new_program));
    update::testing_support::write_file(dir / "package.tar.gz", package);
    testing_support::run_quietly("minisign -S -s " + d + "key.sec -m " + d + "package.tar.gz -t 'version:9.9.9'");
    public_key = base64(read_bytes(dir / "key.pub"));
    signature = base64(read_bytes(dir / "package.tar.gz.minisig"));

    server_ = std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(), (dir / "server.key").c_str());
    server_->Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = manifest_status_;
      if (manifest_status_ != 204) res.set_content(manifest_, "application/json");
    });
    server_->Get("/package", [this](const httplib::Request&, httplib::Response& res) {
      std::string bytes = package;
      if (tamper_next.exchange(false)) bytes[bytes.size() / 2] ^= 1;
      res.set_content(bytes, "application/octet-stream");
    });
    server_->Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset < package.size()) {
          sink.write(package.data() + offset, std::min<size_t>(1000, package.size() - offset));
        } else {
          sink.done();
        }
        return true;
      });
    });
    server_->Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 10s, [this] { return released_; });
      res.set_content(package, "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }

  ~UpdateServer() {
    release();
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // The manifest offering `version` with the package at `path`.
  void offer(const std::string& version, const std::string& path = "/package",
             const std::string& extra = "") {
    serve(200, R"({"version":")" + version + R"(","notes":"修复若干问题","pub_date":"2026-12-01T08:00:00Z",)" + extra +
                   R"("url":")" + url(path) + R"(","signature":")" + signature + R"("})");
  }

  void serve(int status, std::string manifest = "") {
    std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_ = std::move(manifest);
  }

  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return held_; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  fs::path ca_file;
  std::string public_key, signature, package;
  std::atomic<bool> tamper_next{false};

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int manifest_status_ = 204;
  std::string manifest_;
  bool held_ = false, released_ = false;
};

class UpdateApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(sodium_init() >= 0, true);
    server = std::make_unique<UpdateServer>(keys.root());
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override { server->serve(204); }

  // The application with updates from the test server into the scratch bundle.
  std::unique_ptr<HeadlessApp> start(std::optional<bool> enabled = std::nullopt) {
    Persisted stored;
    // A server of the user's: the build's placeholder would open the boot
    // page to ask for one.
    stored.server_url = "https://private.test";
    stored.update_url = server->url("/latest.json");
    stored.update_enabled = enabled;
    return std::make_unique<HeadlessApp>(stored, UpdateSetup{server->public_key, server->ca_file, scratch.bundle()});
  }

  // The UpdateProgress messages of install_update, as JSON texts.
  static std::vector<nlohmann::ordered_json> progress(HeadlessApp& app) {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& message : app.platform.channel_messages()) {
      out.push_back(nlohmann::ordered_json::parse(message.json));
    }
    return out;
  }

  static nlohmann::ordered_json install_args() { return {{"onEvent", {{"__corvane_channel__", 7}}}}; }

  static inline ScratchBundle keys;
  static inline std::unique_ptr<UpdateServer> server;
  ScratchBundle scratch;
};

const std::string old_version(build::version);

TEST_F(UpdateApp, CheckAnswersAndKeepsThePendingSlot) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::optional<bool> enabled;
    bool pending_before;
    std::string expected;         // the answer, or the failure text's start
    bool ok, pending_after;
  };
  const auto available = R"({"status":"available","reason":null,"info":{"version":"9.9.9","current_version":")" +
                         old_version + R"(","notes":"修复若干问题","pub_date":"2026-12-01 08:00:00 +00:00","forced":true}})";
  const Case cases[] = {
      {"switched off: disabled, a found update dropped", [] { server->offer("9.9.9"); }, false, true,
       R"({"status":"disabled","reason":"已在设置中关闭","info":null})", true, false},
      {"204 drops a pending update", [] { server->serve(204); }, std::nullopt, true,
       R"({"status":"none","reason":null,"info":null})", true, false},
      {"the running version is no update", [] { server->offer(old_version); }, std::nullopt, true,
       R"({"status":"none","reason":null,"info":null})", true, false},
      {"a newer version fills the slot", [] { server->offer("v9.9.9", "/package", R"("min_supported_version":"9.0.0",)"); },
       std::nullopt, false, available, true, true},
      {"a server failure keeps the slot", [] { server->serve(500, "{}"); }, std::nullopt, true,
       "检查更新失败：the update server answered with status 500", false, true},
      {"a broken manifest keeps the slot", [] { server->serve(200, R"({"version":)"); }, std::nullopt, true,
       "检查更新失败：", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    auto app = start(c.enabled);
    const UpdateRecord earlier{"9.0.0", old_version, {}, {}, "https://127.0.0.1/x", "sig", "{}"};
    if (c.pending_before) app->state().pending_update.set(earlier);
    const auto reply = app->call("check_update");
    ASSERT_EQ(reply.ok, c.ok) << reply.json;
    if (c.ok) {
      EXPECT_EQ(reply.json, c.expected);
    } else {
      EXPECT_EQ(reply.error().rfind(c.expected, 0), 0u) << reply.error();
    }
    const auto pending = app->state().pending_update.get();
    ASSERT_EQ(pending.has_value(), c.pending_after);
    if (pending && !c.pending_before) {
      EXPECT_EQ(pending->version, "9.9.9");
      EXPECT_EQ(pending->download_url, server->url("/package"));
      EXPECT_EQ(pending->signature, server->signature);
    } else if (pending) {
      EXPECT_EQ(*pending, earlier);
    }
  }
}

// The found update is offered only when this installation's bucket (from
// the id file beside the settings) is below the manifest's rollout, unless
// it is forced; one held back is no update and empties the slot.
TEST_F(UpdateApp, RolloutDecidesByTheInstallationsBucket) {
  const std::string bucket_0 = "0000000000000000ffffffffffffffff", bucket_99 = "0000000000000063ffffffffffffffff";
  struct Case {
    std::string id;
    std::string extra;
    bool offered;
  };
  const Case cases[] = {
      {bucket_99, R"("rollout":99,)", false},
      {bucket_99, R"("rollout":100,)", true},
      {bucket_0, R"("rollout":1,)", true},
      {bucket_0, R"("rollout":0,)", false},
      {bucket_0, R"("rollout":"50",)", false},
      {bucket_99, R"("rollout":0,"min_supported_version":"9.0.0",)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.extra);
    server->offer("9.9.9", "/package", c.extra);
    auto app = start();
    update::testing_support::write_file(app->state().settings_path.parent_path() / "installation-id", c.id + "\n");
    app->state().pending_update.set(UpdateRecord{"9.0.0", old_version, {}, {}, "https://127.0.0.1/x", "sig", "{}"});
    const auto reply = app->call("check_update");
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(nlohmann::json::parse(reply.json)["status"], c.offered ? "available" : "none");
    const auto pending = app->state().pending_update.get();
    ASSERT_EQ(pending.has_value(), c.offered);
    if (pending) {
      EXPECT_EQ(pending->version, "9.9.9");
    }
    // The check keeps the id it was given.
    EXPECT_EQ(read_bytes(app->state().settings_path.parent_path() / "installation-id"), c.id + "\n");
  }
}

// A start that opens the web application at once skips the boot page and so
// its quiet check at start: the program makes it itself, once the first page
// has arrived, and shows nothing.
TEST_F(UpdateApp, StartOnTheWebApplicationChecksQuietlyAfterItsPage) {
  server->offer("9.9.9");
  auto app = start();
  const std::string first = app->platform.window_config()->url;
  ASSERT_NE(first, testing_support::kShellPage);
  EXPECT_FALSE(app->state().pending_update.get().has_value());
  app->platform.finish_load(first);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!app->state().pending_update.get() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const auto pending = app->state().pending_update.get();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->version, "9.9.9");
  EXPECT_TRUE(app->platform.dialogs().empty());
}

TEST_F(UpdateApp, InstallWithoutPendingUpdateSendsNothing) {
  auto app = start();
  const auto reply = app->platform.call(testing_support::kShellPage, "install_update", install_args());
  EXPECT_EQ(reply.error(), "没有待安装的更新，请先检查更新");
  EXPECT_TRUE(app->platform.channel_messages().empty());
}

// The page sees started, a growing sum per chunk against the announced total
// (null without Content-Length), downloaded and installed; the command never
// answers, the program restarts into the new bundle.
TEST_F(UpdateApp, InstallReportsProgressAndRestarts) {
  for (const std::string path : {"/package", "/chunked"}) {
    SCOPED_TRACE(path);
    ScratchBundle bundle;
    server->offer("9.9.9", path);
    Persisted stored;
    stored.update_url = server->url("/latest.json");
    HeadlessApp app(stored, UpdateSetup{server->public_key, server->ca_file, bundle.bundle()});
    ASSERT_TRUE(app.call("check_update").ok);
    auto call = app.platform.start_call(testing_support::kShellPage, "install_update", install_args());
    ASSERT_TRUE(app.platform.wait_for_end(20s));
    EXPECT_EQ(app.platform.restart_count(), 1);
    EXPECT_FALSE(call.reply().has_value());

    const auto messages = progress(app);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages.front().dump(), R"({"event":"started","downloaded":0,"total":null})");
    EXPECT_EQ(messages[messages.size() - 2].dump(), R"({"event":"downloaded","downloaded":0,"total":null})");
    EXPECT_EQ(messages.back().dump(), R"({"event":"installed","downloaded":0,"total":null})");
    const nlohmann::ordered_json total =
        path == "/package" ? nlohmann::ordered_json(server->package.size()) : nlohmann::ordered_json(nullptr);
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 2 < messages.size(); ++i) {
      EXPECT_EQ(messages[i]["event"], "progress");
      EXPECT_GT(messages[i]["downloaded"].get<std::uint64_t>(), sum);
      sum = messages[i]["downloaded"].get<std::uint64_t>();
      EXPECT_EQ(messages[i]["total"], total);
    }
    EXPECT_EQ(sum, server->package.size());
    EXPECT_EQ(read_bytes(bundle.bundle() / "bin/corvane"), new_program);
    EXPECT_FALSE(fs::exists(bundle.bundle() / "lib/old.txt"));
    EXPECT_FALSE(app.state().pending_update.get());
  }
}

TEST_F(UpdateApp, RefusedPackageKeepsTheUpdatePendingForARetry) {
  server->offer("9.9.9");
  auto app = start();
  ASSERT_TRUE(app->call("check_update").ok);
  const auto before = scratch.state();

  server->tamper_next = true;
  const auto refused = app->platform.call(testing_support::kShellPage, "install_update", install_args());
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error().rfind("更新失败（未改动当前版本）：", 0), 0u) << refused.error();
  EXPECT_EQ(scratch.state(), before);
  EXPECT_TRUE(app->state().pending_update.get());
  EXPECT_EQ(progress(*app).back()["event"], "downloaded");
  EXPECT_EQ(app->platform.restart_count(), 0);

  // Again, without a new check: this time the package is intact.
  app->platform.start_call(testing_support::kShellPage, "install_update", install_args());
  ASSERT_TRUE(app->platform.wait_for_end(20s));
  EXPECT_EQ(read_bytes(scratch.bundle() / "bin/corvane"), new_program);
}

// One install at a time: a second one (page or menu) while the first waits
// for its package is refused and changes nothing; the first completes.
TEST_F(UpdateApp, SecondInstallIsRefusedWhileOneRuns) {
  server->offer("9.9.9", "/held");
  auto app = start();
  ASSERT_TRUE(app->call("check_update").ok);
  auto first = app->platform.start_call(testing_support::kShellPage, "install_update", install_args());
  ASSERT_TRUE(server->wait_until_held());

  const auto second = app->platform.call(testing_support::kShellPage, "install_update", install_args());
  EXPECT_EQ(second.error(), std::string(install_failed_prefix) + update::install_busy_text);
  // A check meanwhile may replace the pending record; the running install
  // keeps its own copy.
  server->offer("9.9.9");
  EXPECT_TRUE(app->call("check_update").ok);

  server->release();
  ASSERT_TRUE(app->platform.wait_for_end(20s));
  EXPECT_EQ(app->platform.restart_count(), 1);
  EXPECT_EQ(read_bytes(scratch.bundle() / "bin/corvane"), new_program);
}

// Only an install layout is a bundle: a build tree also has bin/corvane,
// and taking it for one would replace the build directory.
TEST(UpdateBundle, OnlyAnInstallLayoutIsABundle) {
  ScratchBundle scratch;
  const fs::path installed = scratch.root() / "installed", build_tree = scratch.root() / "build";
  for (const fs::path& dir : {installed, build_tree}) fs::create_directories(dir / "bin");
  fs::create_directories(installed / "share/applications");
  update::testing_support::write_file(
      installed / "share/applications" / (std::string(build::bundle_identifier) + ".desktop"), "[Desktop Entry]\n");
  const std::string refused = "本程序不是从安装目录运行的（例如从构建目录），无法自动更新；请安装后再更新";
  struct Case {
    fs::path program;
    std::optional<fs::path> bundle;
  };
  const Case cases[] = {
      {installed / "bin/corvane", installed},
      {build_tree / "bin/corvane", std::nullopt},
      {installed / "libexec/corvane", std::nullopt},
      {installed / "bin/other", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string());
    const auto found = bundle_of(c.program);
    if (c.bundle) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, *c.bundle);
    } else {
      EXPECT_EQ(found.error(), refused);
    }
  }
}

// Without a bundle given, the program's own is replaced; a test program lies
// in no install layout, so the install is refused and nothing is touched.
TEST_F(UpdateApp, ProgramOutsideAnInstallIsNotUpdated) {
  server->offer("9.9.9");
  Persisted stored;
  stored.update_url = server->url("/latest.json");
  HeadlessApp app(stored, UpdateSetup{server->public_key, server->ca_file, std::nullopt});
  ASSERT_TRUE(app.call("check_update").ok);
  const auto reply = app.platform.call(testing_support::kShellPage, "install_update", install_args());
  EXPECT_EQ(reply.error(), "更新失败（未改动当前版本）：本程序不是从安装目录运行的（例如从构建目录），无法自动更新；请安装后再更新");
  EXPECT_TRUE(app.state().pending_update.get());
}

TEST(UpdateDialogs, DialogForEachOutcome) {
  const auto offer = [](std::optional<std::string> notes, bool forced) {
    UpdateCheckResult result;
    result.status = UpdateCheckResult::Status::Available;
    result.info = UpdateInfo{"1.2.0", "1.1.0", std::move(notes), std::nullopt, forced};
    return Result<UpdateCheckResult, std::string>(result);
  };
  const std::string ascii400(400, 'a'), han400 = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "新";
    return s;
  }();
  const std::string head = "当前 1.1.0 → 新版本 1.2.0\n\n";
  struct Case {
    const char* name;
    Result<UpdateCheckResult, std::string> outcome;
    Dialog expected;
  };
  const Case cases[] = {
      {"failure", fail(std::string("检查更新失败：timeout")),
       {"检查更新失败", "检查更新失败：timeout", Dialog::Kind::Error, "", std::nullopt}},
      {"none", UpdateCheckResult::none(), {"检查更新", "已是最新版本", Dialog::Kind::Info, "", std::nullopt}},
      {"disabled", UpdateCheckResult::disabled("本构建未内置更新验签公钥，自动更新关闭"),
       {"检查更新", "本构建未内置更新验签公钥，自动更新关闭", Dialog::Kind::Warning, "", std::nullopt}},
      {"disabled without reason", UpdateCheckResult::disabled(""),
       {"检查更新", "自动更新未启用", Dialog::Kind::Warning, "", std::nullopt}},
      {"no notes", offer(std::nullopt, false),
       {"发现新版本", head + "（无更新说明）", Dialog::Kind::Info, "立即更新", "稍后"}},
      {"empty notes, forced", offer("", true),
       {"需要更新后才能继续使用", head + "（无更新说明）", Dialog::Kind::Info, "立即更新", "退出"}},
      {"400 characters whole, untrimmed", offer(" " + ascii400.substr(1), false),
       {"发现新版本", head + " " + ascii400.substr(1), Dialog::Kind::Info, "立即更新", "稍后"}},
      {"401 characters cut", offer(ascii400 + "b", false),
       {"发现新版本", head + ascii400 + "…", Dialog::Kind::Info, "立即更新", "稍后"}},
      {"Chinese counted in characters", offer(han400, false),
       {"发现新版本", head + han400, Dialog::Kind::Info, "立即更新", "稍后"}},
      {"401 Chinese characters cut", offer(han400 + "版", false),
       {"发现新版本", head + han400 + "…", Dialog::Kind::Info, "立即更新", "稍后"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dialog shown = check_dialog(c.outcome);
    EXPECT_EQ(shown.title, c.expected.title);
    EXPECT_EQ(shown.message, c.expected.message);
    EXPECT_EQ(shown.kind, c.expected.kind);
    EXPECT_EQ(shown.ok_label, c.expected.ok_label);
    EXPECT_EQ(shown.cancel_label, c.expected.cancel_label);
  }
}

// The menu flow from the item to its end: dialogs only, the declined forced
// update ends the program with 0, a declined ordinary one leaves it pending,
// an accepted one installs and restarts, a failed install or a dropped update
// ends in the "更新失败" dialog with the program running.
TEST_F(UpdateApp, MenuFlowEnds) {
  struct Case {
    const char* name;
    std::string extra;  // manifest members
    bool accept;
    std::function<void(HeadlessApp&)> meanwhile;
    std::optional<int> quit_code;
    int restarts;
    std::string last_dialog;  // title of a dialog after the offer, if any
    std::string message_start;
    bool pending_after;
  };
  const Case cases[] = {
      {"forced, declined", R"("min_supported_version":"9.9.9",)", false, nullptr, 0, 0, "", "", true},
      {"not forced, declined", "", false, nullptr, std::nullopt, 0, "", "", true},
      {"accepted", "", true, nullptr, std::nullopt, 1, "", "", false},
      {"accepted, package refused", R"("min_supported_version":"9.9.9",)", true,
       [](HeadlessApp&) { server->tamper_next = true; }, std::nullopt, 0, "更新失败",
       "更新失败（未改动当前版本）：", true},
      {"accepted after the update was dropped", "", true,
       [](HeadlessApp& app) { app.state().pending_update.set(std::nullopt); }, std::nullopt, 0, "更新失败",
       "没有待安装的更新，请先检查更新", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchBundle bundle;
    server->offer("9.9.9", "/package", c.extra);
    Persisted stored;
    stored.update_url = server->url("/latest.json");
    HeadlessApp app(stored, UpdateSetup{server->public_key, server->ca_file, bundle.bundle()});
    app.platform.choose_menu_item("check_update");
    ASSERT_TRUE(app.platform.wait_for_dialogs(1, 20s));
    EXPECT_EQ(app.platform.dialogs()[0].cancel_label, c.extra.empty() ? "稍后" : "退出");
    if (c.meanwhile) c.meanwhile(app);
    app.platform.answer_dialog(c.accept);
    if (!c.last_dialog.empty()) {
      ASSERT_TRUE(app.platform.wait_for_dialogs(2, 20s));
      const Dialog failed = app.platform.dialogs()[1];
      EXPECT_EQ(failed.title, c.last_dialog);
      EXPECT_EQ(failed.kind, Dialog::Kind::Error);
      EXPECT_EQ(failed.message.rfind(c.message_start, 0), 0u) << failed.message;
    } else if (c.accept) {
      ASSERT_TRUE(app.platform.wait_for_end(20s));
    }
    app.platform.drain();
    EXPECT_EQ(app.platform.quit_code(), c.quit_code);
    EXPECT_EQ(app.platform.restart_count(), c.restarts);
    EXPECT_EQ(app.state().pending_update.get().has_value(), c.pending_after);
    EXPECT_EQ(read_bytes(bundle.bundle() / "bin/corvane") == new_program, c.restarts == 1);
  }
}

// The dialogs that need no answer, from the real check: a failed check, and
// updating off in a build without a key.
TEST_F(UpdateApp, MenuReportsWithoutOffering) {
  struct Case {
    const char* name;
    std::string key;
    Dialog expected;
  };
  const Case cases[] = {
      {"server failure", server->public_key,
       {"检查更新失败", "检查更新失败：the update server answered with status 404", Dialog::Kind::Error, "",
        std::nullopt}},
      {"no key in the build", "",
       {"检查更新", "本构建未内置更新验签公钥，自动更新关闭", Dialog::Kind::Warning, "", std::nullopt}},
  };
  server->serve(404, "{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Persisted stored;
    stored.update_url = server->url("/latest.json");
    HeadlessApp app(stored, UpdateSetup{c.key, server->ca_file, scratch.bundle()});
    app.platform.choose_menu_item("check_update");
    ASSERT_TRUE(app.platform.wait_for_dialogs(1, 20s));
    const Dialog shown = app.platform.dialogs()[0];
    EXPECT_EQ(shown.title, c.expected.title);
    EXPECT_EQ(shown.message, c.expected.message);
    EXPECT_EQ(shown.kind, c.expected.kind);
    EXPECT_EQ(shown.cancel_label, std::nullopt);
  }
}

// Whatever the program does with a sign-in, the log and standard error
// never carry it: a refused and an accepted password, the stored token on
// its way to the server (the session, the list, a streamed chat), a token
// handed over by the web application and dropped again, and an update from
// manifest and package addresses with access keys in their queries, all at
// the debug level.
TEST_F(UpdateApp, TheLogNeverHoldsASignInOrAnAuthorization) {
  devserver::DemoConfig demo_config;
  demo_config.password = "pass-WORD-never-logged";
  demo_config.event_delay = 1ms;
  devserver::DemoServer demo(demo_config);
  const std::string web_token = "web-token-NEVER-LOGGED";
  server->offer("9.9.9", "/package?key=PACKAGE-KEY-SECRET");
  Persisted stored;
  stored.server_url = demo.base_url();
  stored.update_url = server->url("/latest.json?key=MANIFEST-KEY-SECRET");

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::string token, stdout_text, stderr_text;
  std::vector<std::string> log_text;
  {
    HeadlessApp app(stored, UpdateSetup{server->public_key, server->ca_file, scratch.bundle()});
    const auto wrong = app.call("login", {{"username", "demo"}, {"password", "wrong-PASSWORD-never-logged"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_TRUE(app.call("login", {{"username", "demo"}, {"password", demo_config.password}}).ok);
    token = app.vault.tokens()[app.state().server_url.get()];
    EXPECT_FALSE(token.empty());
    EXPECT_TRUE(app.call("session").ok);
    EXPECT_TRUE(app.call("list_conversations").ok);
    const auto chat = app.call("chat_send", {{"req", {{"message", "hello"}}}, {"onEvent", {{"__corvane_channel__", 3}}}});
    EXPECT_TRUE(chat.ok) << chat.json;
    EXPECT_TRUE(app.call("desktop_sync_session", {{"token", web_token}, {"user", {{"username", "demo"}}}}).ok);
    EXPECT_TRUE(app.call("desktop_clear_session").ok);
    EXPECT_TRUE(app.call("check_update").ok);
    app.platform.start_call(testing_support::kShellPage, "install_update", install_args());
    EXPECT_TRUE(app.platform.wait_for_end(20s));
    app.log.flush();
    for (const auto& entry : fs::directory_iterator(app.log_dir.path())) {
      log_text.push_back(read_bytes(entry.path()));
    }
  }
  stdout_text = ::testing::internal::GetCapturedStdout();
  stderr_text = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(log_text.size(), 1u);
  // The events are there: the search below is over a log that tells them.
  for (const char* event : {"登录失败", "已登录", "网页应用交回了登录", "已退出登录", "检查更新：发现新版本 9.9.9",
                            "开始安装更新 9.9.9", "已安装"}) {
    EXPECT_NE(log_text[0].find(event), std::string::npos) << event << " in:\n" << log_text[0];
  }
  for (const std::string& secret : {token, web_token, demo_config.password, std::string("wrong-PASSWORD-never-logged"),
                                    std::string("MANIFEST-KEY-SECRET"), std::string("PACKAGE-KEY-SECRET"),
                                    std::string("Bearer"), std::string("Authorization"), std::string("authorization")}) {
    for (const auto& [where, text] : {std::pair{"the log", log_text[0]}, std::pair{"standard output", stdout_text},
                                      std::pair{"standard error", stderr_text}}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where << ":\n" << text;
    }
  }
}

}  // namespace
}  // namespace corvane
