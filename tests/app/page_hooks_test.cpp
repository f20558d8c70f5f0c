// What the main window's pages may do on the desktop: where links and new
// windows go, how page dialogs are titled, the offline view of a failed load,
// the zoom file and the name a download is proposed under; and the hooks the
// application hands the platform, played here as the web view would.

#include "app/window/page_hooks.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <gtest/gtest.h>

#include "app/state/zoom_store.hpp"
#include "app/window/download_name.hpp"
#include "app/window/link_policy.hpp"
#include "app/window/offline_page.hpp"
#include "app/window/page_bridge.hpp"
#include "app/window/sandbox_notice.hpp"
#include "core/build_info.hpp"
#include "core/text.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using platform::LoadFailure;
using platform::ZoomStep;
using testing_support::HeadlessApp;
using testing_support::TempDir;

constexpr char kServer[] = "https://private.test";

TEST(LinkPolicy, WhereLinksGo) {
  struct Case {
    const char* url;
    LinkTarget target;
  };
  const Case cases[] = {
      // own pages stay in the window
      {"https://private.test/cases/1", LinkTarget::MainWindow},
      {"https://private.test:443/x", LinkTarget::MainWindow},
      {"corvane://localhost/index.html?shell=1", LinkTarget::MainWindow},
      // everything else on the web goes to the browser, mail to the mail program
      {"http://private.test/cases/1", LinkTarget::Browser},  // the server's scheme is kept
      {"https://www.private.test/", LinkTarget::Browser},
      {"https://evil.test/private.test", LinkTarget::Browser},
      {"http://127.0.0.2:8080/", LinkTarget::Browser},
      // other servers: another port of the host, loopback, the public domain
      {"https://private.test:8443/x", LinkTarget::Browser},
      {"http://127.0.0.1:9000/", LinkTarget::Browser},
      {"https://corvane.example/help", LinkTarget::Browser},
      {"mailto:someone@private.test", LinkTarget::Browser},
      // nothing else leaves the window
      {"file:///etc/passwd", LinkTarget::Nowhere},
      {"corvane://other/index.html", LinkTarget::Nowhere},
      {"ssh://private.test", LinkTarget::Nowhere},
      {"javascript:alert(1)", LinkTarget::Nowhere},
      {"data:text/html,<p>x</p>", LinkTarget::Nowhere},
      {"about:blank", LinkTarget::Nowhere},
      {"", LinkTarget::Nowhere},
      {"not a url", LinkTarget::Nowhere},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_target(c.url, kServer), c.target) << c.url;
  }
}

TEST(LinkPolicy, SameDocument) {
  EXPECT_TRUE(same_document("https://sso.test/login#help", "https://sso.test/login"));
  EXPECT_TRUE(same_document("https://sso.test/login#a", "https://sso.test/login#b"));
  EXPECT_FALSE(same_document("https://sso.test/login?x=1#a", "https://sso.test/login"));
  EXPECT_FALSE(same_document("https://sso.test/other#a", "https://sso.test/login"));
  EXPECT_FALSE(same_document("https://sso.test/login", ""));
}

TEST(LinkPolicy, ForeignDialogsNameTheirOrigin) {
  EXPECT_EQ(page_dialog_title("https://private.test/home", kServer), "Corvane");
  EXPECT_EQ(page_dialog_title("corvane://localhost/index.html", kServer), "Corvane");
  EXPECT_EQ(page_dialog_title("https://evil.test:8443/a?b", kServer),
            "来自 https://evil.test:8443 的网页消息");
  EXPECT_EQ(page_dialog_title("data:text/html,x", kServer), "来自未知网页的消息");
}

TEST(DownloadName, KeepsTheNameInTheChosenFolder) {
  struct Case {
    const char* suggested;
    const char* name;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"案卷 2024.docx", "案卷 2024.docx"},
      {"../../.bashrc", "bashrc"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"dir/", "下载"},
      {". . .hidden", "hidden"},
      {"..", "下载"},
      {"", "下载"},
      {"a\nb\x01.txt", "ab.txt"},
      {"  name.txt  ", "name.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.name) << c.suggested;

  // A long name is cut on a character boundary, never inside one.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "案";  // 3 bytes each
  const std::string cut = safe_download_name(long_name);
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_TRUE(is_utf8(cut));
}

// Names past the file system's 255 bytes once failed to save, or failed
// without a word: they are shortened to fit, the extension kept.
TEST(DownloadName, LongNamesAreShortenedToFitAndKeepTheirExtension) {
  const auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string text;
    while (text.size() + piece.size() <= bytes) text += piece;
    return text;
  };
  struct Case {
    std::string suggested;
    std::size_t bytes;       // of the name proposed
    std::string ends_with;   // what the name ends with
  };
  const Case cases[] = {
      {repeat("a", 296) + ".pdf", 255, std::string(5, 'a') + ".pdf"},       // 300 bytes, ASCII
      {repeat("a", 300), 255, "aaaa"},                                       // no extension
      {repeat("案", 294) + ".docx", 254, "案.docx"},                          // 299 bytes, Chinese
      {repeat("案", 300), 255, "案"},                                         // cut between characters
      {repeat("案卷 ", 296) + ".tar.gz", 254, "案卷.gz"},                     // the space at the cut goes
      {repeat("b", 220) + "." + std::string(40, 'x'), 255, "xxx"},          // no extension that long
      {repeat("c", 251) + ".pdf", 255, "c.pdf"},                             // fits as it is
      {repeat("c", 252) + ".pdf", 255, "c.pdf"},                             // one byte over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.suggested.size()) + " bytes: " + c.suggested.substr(c.suggested.size() - 12));
    const std::string name = safe_download_name(c.suggested);
    EXPECT_EQ(name.size(), c.bytes);
    EXPECT_TRUE(is_utf8(name));
    EXPECT_TRUE(name.ends_with(c.ends_with)) << name.substr(name.size() > 16 ? name.size() - 16 : 0);
    EXPECT_EQ(name.substr(0, 1), c.suggested.substr(0, 1));
  }
}

TEST(Zoom, StepsThroughTheListedLevels) {
  EXPECT_DOUBLE_EQ(next_zoom(1.0, ZoomStep::In), 1.1);
  EXPECT_DOUBLE_EQ(next_zoom(1.0, ZoomStep::Out), 0.9);
  EXPECT_DOUBLE_EQ(next_zoom(1.05, ZoomStep::In), 1.1);    // between two levels
  EXPECT_DOUBLE_EQ(next_zoom(1.05, ZoomStep::Out), 1.0);
  EXPECT_DOUBLE_EQ(next_zoom(1.1000001, ZoomStep::In), 1.25);
  EXPECT_DOUBLE_EQ(next_zoom(3.0, ZoomStep::In), 3.0);      // clamped at the ends
  EXPECT_DOUBLE_EQ(next_zoom(0.5, ZoomStep::Out), 0.5);
  EXPECT_DOUBLE_EQ(next_zoom(2.5, ZoomStep::Reset), 1.0);
}

TEST(Zoom, FileRoundTripAndInvalidContent) {
  EXPECT_EQ(format_zoom(1.25), "{\n  \"zoom\": 1.25\n}");
  EXPECT_DOUBLE_EQ(parse_zoom(format_zoom(1.25)), 1.25);
  for (const char* text : {"", "1.5", "{\"zoom\": \"1.5\"}", "{\"zoom\": 9}", "{\"zoom\": 0.1}",
                           "{\"zoom\": -1}", "[1.5]", "{\"zoom\": 1.5} x"}) {
    EXPECT_DOUBLE_EQ(parse_zoom(text), 1.0) << text;
  }
}

TEST(OfflinePage, CarriesTheFailureAsQuery) {
  const LoadFailure failure{LoadFailure::Kind::NameResolution, "https://corvane.example/home?a=1&b=2",
                            "Error resolving “corvane.example”: Name or service not known"};
  EXPECT_EQ(offline_page(failure, 30),
            "index.html?shell=1&offline=1&reason=dns"
            "&detail=Error%20resolving%20%E2%80%9Ccorvane.example%E2%80%9D%3A%20Name%20or%20service%20not%20known"
            "&url=https%3A%2F%2Fcorvane.example%2Fhome%3Fa%3D1%26b%3D2&retry=30");
  // A server that wants the user's certificate is no bad server certificate.
  EXPECT_EQ(offline_reason(LoadFailure::Kind::ClientCertificate), "certificate");
  EXPECT_EQ(offline_reason(LoadFailure::Kind::Tls), "tls");
  // A long detail is cut; the query stays one page address.
  const LoadFailure huge{LoadFailure::Kind::Other, "https://x.test/", std::string(5000, 'x')};
  EXPECT_LT(offline_page(huge, 30).size(), 600u);
}

TEST(OfflinePage, WhichFailuresReplaceThePage) {
  using Kind = LoadFailure::Kind;
  const std::string entry = "https://private.test/home";
  struct Case {
    Kind kind;
    const char* url;
    bool shown;
  };
  const Case cases[] = {
      {Kind::NameResolution, "https://private.test/home", true},
      {Kind::Refused, "http://127.0.0.1:1/", true},
      {Kind::TimedOut, "https://private.test/cases/7", true},
      {Kind::Tls, "https://sso.other.test/login", true},
      {Kind::Other, "https://private.test/home", true},
      // a server error replaces only the entry page; other pages show their own
      {Kind::ServerError, "https://private.test/home", true},
      {Kind::ServerError, "https://private.test/cases/7", false},
      // not a web address: the engine's own handling
      {Kind::Other, "file:///tmp/x", false},
      {Kind::Other, "corvane://localhost/missing.html", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shows_offline_page({c.kind, c.url, "detail"}, entry), c.shown) << c.url;
  }
}

TEST(PageHooks, NewWindowsAndLinks) {
  HeadlessApp app(Persisted{.server_url = std::string(kServer)});
  const auto hooks = app.platform.page_hooks();
  ASSERT_TRUE(hooks.navigation);

  // A link to an own page loads in place; the application loads nothing itself.
  EXPECT_TRUE(hooks.navigation("https://private.test/cases/2", false));
  // An own page asked for in a new window loads in the main window.
  EXPECT_FALSE(hooks.navigation("https://private.test/cases/3", true));
  // Foreign pages go to the browser, from links and new windows alike.
  EXPECT_FALSE(hooks.navigation("https://elsewhere.test/a", false));
  EXPECT_FALSE(hooks.navigation("https://elsewhere.test/b", true));
  // Other schemes go nowhere.
  EXPECT_FALSE(hooks.navigation("file:///etc/passwd", false));
  EXPECT_FALSE(hooks.navigation("corvane-other://x", true));
  // A remote page opens none of our embedded pages, by a link or a new window.
  app.platform.finish_load("https://private.test/cases/2");
  EXPECT_FALSE(hooks.navigation("corvane://localhost/index.html?shell=1", true));
  EXPECT_FALSE(hooks.navigation("corvane://localhost/index.html?shell=1", false));
  // A foreign page shown after a redirect keeps its own anchors.
  app.platform.finish_load("https://sso.elsewhere.test/login");
  EXPECT_TRUE(hooks.navigation("https://sso.elsewhere.test/login#help", false));

  const auto navigations = app.platform.navigations();
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].url, "https://private.test/cases/3");
  EXPECT_EQ(app.platform.opened_externally(),
            (std::vector<std::string>{"https://elsewhere.test/a", "https://elsewhere.test/b"}));
}

// The configured server with the administrator's sign-in hosts.
HeadlessApp app_with_sign_in_hosts() {
  return HeadlessApp([](const TempDir& dir) {
    dir.write("settings.json", format_settings(Persisted{.server_url = std::string(kServer)}));
    std::filesystem::create_directories(dir.path() / "system" / build::bundle_identifier);
    dir.write((std::filesystem::path("system") / build::bundle_identifier / "policy.json").string(),
              R"({"sign_in_hosts": ["login.corp.example", "*.idp.example"]})");
  });
}

// Whatever brings a document to the top frame (a script, a form, a refresh,
// a redirect), its final address is put to one rule: the server and the
// sign-in hosts stay, the rest goes to the browser and is not shown.
TEST(PageHooks, EveryTopLevelDocumentIsPutToOneRule) {
  HeadlessApp app = app_with_sign_in_hosts();
  const auto hooks = app.platform.page_hooks();
  ASSERT_TRUE(hooks.top_level);
  struct Case {
    const char* url;
    bool shown;
    bool to_browser;
  };
  const Case cases[] = {
      {"https://private.test/cases/1", true, false},
      {"https://private.test:443/x?y=1", true, false},
      {"https://login.corp.example/sso?return=x", true, false},
      {"https://eu.idp.example/authorize", true, false},
      // our embedded pages and a page's own documents keep the engine's rules
      {"corvane://localhost/index.html?shell=1", true, false},
      {"blob:https://private.test/2f6c", true, false},
      // everything else
      {"https://elsewhere.test/after-302", false, true},
      {"https://private.test:8443/other-server", false, true},
      {"http://private.test/cleartext", false, true},
      {"https://idp.example/not-a-subdomain", false, true},
      {"https://corvane.example/", false, true},
      {"not a url", false, false},
  };
  std::vector<std::string> opened;
  for (const Case& c : cases) {
    EXPECT_EQ(hooks.top_level(c.url), c.shown) << c.url;
    if (c.to_browser) opened.push_back(c.url);
  }
  EXPECT_EQ(app.platform.opened_externally(), opened);
  EXPECT_TRUE(app.platform.navigations().empty());
}

TEST(PageHooks, TheOriginStripIsThereExactlyWhileASignInHostIsShown) {
  HeadlessApp app = app_with_sign_in_hosts();
  const auto hooks = app.platform.page_hooks();
  const std::pair<const char*, bool> steps[] = {
      {"https://private.test/home", false},
      {"https://login.corp.example/sso", true},
      {"https://a.idp.example/mfa", true},
      {"https://private.test/home?signed-in=1", false},
      {"corvane://localhost/index.html?shell=1", false},
      {"https://login.corp.example/again", true},
      {"https://elsewhere.test/", false},
  };
  for (const auto& [url, strip] : steps) {
    hooks.document_committed(url);
    EXPECT_EQ(app.platform.origin_strip_shown("main"), strip) << url;
  }
  // A foreign document that got there without a response to judge (the
  // back-forward cache) gives way to the workspace.
  app.platform.drain();
  ASSERT_EQ(app.platform.navigations().size(), 1u);
  EXPECT_EQ(app.platform.navigations().back().url, "https://private.test/home");
  // The strip's button goes back to the workspace.
  hooks.back_to_workspace();
  ASSERT_EQ(app.platform.navigations().size(), 2u);
  EXPECT_EQ(app.platform.navigations().back().url, "https://private.test/home");
}

TEST(PageHooks, ASignInPopUpGetsTheSignInWindowUntilTheFlowReturns) {
  using platform::SignInStep;
  HeadlessApp app = app_with_sign_in_hosts();
  const auto hooks = app.platform.page_hooks();
  // window.open to a sign-in host asks for the sign-in window.
  EXPECT_TRUE(hooks.navigation("https://login.corp.example/popup", true));
  EXPECT_TRUE(hooks.navigation("https://login.corp.example/next", false));
  ASSERT_TRUE(hooks.sign_in_navigation);
  struct Case {
    const char* url;
    SignInStep step;
    bool to_browser;
  };
  const Case cases[] = {
      {"https://login.corp.example/mfa", SignInStep::Stay, false},
      {"https://x.idp.example/consent", SignInStep::Stay, false},
      {"https://private.test/auth/callback?code=1", SignInStep::Close, false},
      {"https://private.test:443/", SignInStep::Close, false},
      {"https://elsewhere.test/help", SignInStep::Leave, true},
      {"file:///etc/passwd", SignInStep::Leave, false},
  };
  std::vector<std::string> opened;
  for (const Case& c : cases) {
    EXPECT_EQ(hooks.sign_in_navigation(c.url), c.step) << c.url;
    if (c.to_browser) opened.push_back(c.url);
  }
  EXPECT_EQ(app.platform.opened_externally(), opened);
  EXPECT_TRUE(app.platform.navigations().empty());
}

TEST(PageHooks, AFailedLoadShowsTheOfflineViewAndNotifyingIsForWhatTheUserAllowed) {
  HeadlessApp app(Persisted{.server_url = std::string(kServer)});
  const auto hooks = app.platform.page_hooks();
  EXPECT_TRUE(hooks.load_failed({LoadFailure::Kind::Refused, "https://private.test/home", "refused"}));
  EXPECT_FALSE(hooks.load_failed({LoadFailure::Kind::ServerError, "https://private.test/x", "HTTP 502"}));
  const auto navigations = app.platform.navigations();
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].url,
            "corvane://localhost/index.html?shell=1&offline=1&reason=refused&detail=refused"
            "&url=https%3A%2F%2Fprivate.test%2Fhome&retry=30");
  // The offline view is an own page: it may call commands like the hub.
  EXPECT_TRUE(app.platform.call(navigations[0].url, "get_settings").ok);

  // Notifications only once the user allowed them, and only for the
  // server's own origin.
  EXPECT_FALSE(hooks.may_notify("https://private.test/home"));
  ASSERT_TRUE(app.state().permissions.remember("https://private.test", platform::Permission::Notifications, true).ok());
  EXPECT_TRUE(hooks.may_notify("https://private.test/home"));
  EXPECT_FALSE(hooks.may_notify("corvane://localhost/index.html"));
  EXPECT_FALSE(hooks.may_notify("https://elsewhere.test/"));
  EXPECT_FALSE(hooks.may_notify("http://private.test/home"));
}

TEST(PageHooks, TheNetworkComingBackRetriesWhatTheOfflineViewStandsFor) {
  HeadlessApp app(Persisted{.server_url = std::string(kServer)});
  const auto hooks = app.platform.page_hooks();
  ASSERT_TRUE(hooks.network_back);
  const auto last_load = [&] { return app.platform.navigations().back().url; };

  // Nothing failed yet: the network coming back changes nothing.
  hooks.network_back();
  EXPECT_TRUE(app.platform.navigations().empty());

  // A page of the server failed: that page again.
  ASSERT_TRUE(hooks.load_failed({LoadFailure::Kind::NameResolution, "https://private.test/cases/7?x=1", "dns"}));
  hooks.network_back();
  EXPECT_EQ(last_load(), "https://private.test/cases/7?x=1");

  // A sign-in host's page failed: the web application's entry, not that host.
  ASSERT_TRUE(hooks.load_failed({LoadFailure::Kind::Refused, "https://sso.elsewhere.test/login", "refused"}));
  hooks.network_back();
  EXPECT_EQ(last_load(), "https://private.test/home");

  // The user left the offline view for the hub: it stays.
  ASSERT_TRUE(hooks.load_failed({LoadFailure::Kind::TimedOut, "https://private.test/inbox", "timeout"}));
  app.platform.finish_load("corvane://localhost/index.html?shell=1");
  const auto before = app.platform.navigations().size();
  hooks.network_back();
  EXPECT_EQ(app.platform.navigations().size(), before);
}

TEST(PageHooks, ZoomIsKeptAcrossStarts) {
  TempDir keep;
  {
    HeadlessApp app;
    EXPECT_DOUBLE_EQ(app.platform.window_config()->zoom, 1.0);
    EXPECT_DOUBLE_EQ(app.platform.page_hooks().zoom(1.0, ZoomStep::In), 1.1);
    EXPECT_DOUBLE_EQ(app.platform.page_hooks().zoom(1.1, ZoomStep::In), 1.25);
    std::filesystem::copy_file(app.dir.path() / zoom_file_name, keep.path() / zoom_file_name);
    EXPECT_FALSE(std::filesystem::exists(app.dir.path() / "settings.json"))
        << "zoom lives in a file of its own";
  }
  platform::HeadlessPlatform platform;
  MemoryVault vault;
  Log log{LogConfig{}};
  Application app(platform, vault, log, ApplicationOptions{keep.path(), 1});
  ASSERT_TRUE(app.run().ok());
  EXPECT_DOUBLE_EQ(platform.window_config()->zoom, 1.25);
}

TEST(PageHooks, TheBridgeNeverLandsOnAPageThatReplacedTheSeededOne) {
  // Nothing listens on port 1: the user request fails at once and the seed
  // follows without one.
  const std::string server = "http://127.0.0.1:1";
  HeadlessApp app(Persisted{.server_url = server});
  app.vault.save_token(server, "secret-token").value();
  // The server's page finished, but before its seed was ready the window
  // moved on to a foreign page (a redirect to a sign-in host).
  ASSERT_TRUE(app.platform.load_url("main", "https://sso.elsewhere.test/login").ok());
  seed_page(app.context(), server + "/home");
  EXPECT_FALSE(app.platform.wait_for_scripts(1, std::chrono::seconds(2)));
  // Still on the seeded page: the bridge arrives.
  ASSERT_TRUE(app.platform.load_url("main", server + "/home#later").ok());
  seed_page(app.context(), server + "/home");
  ASSERT_TRUE(app.platform.wait_for_scripts(1, std::chrono::seconds(10)));
  ASSERT_EQ(app.platform.scripts().size(), 1u);
  EXPECT_NE(app.platform.scripts()[0].script.find("secret-token"), std::string::npos);
}

// What the application's log file holds once everything queued is written.
std::string logged_text(HeadlessApp& app) {
  app.log.flush();
  std::ifstream file(app.log_dir.path() / LogConfig{}.file_name);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(PageHooks, APageNoSandboxCouldConfineGivesWayToTheHub) {
  HeadlessApp app(Persisted{.server_url = std::string(kServer)});
  const auto hooks = app.platform.page_hooks();
  ASSERT_TRUE(hooks.unconfined_refused);
  hooks.unconfined_refused("https://private.test/home?code=secret-code");
  const std::string logged = logged_text(app);
  ASSERT_EQ(app.platform.navigations().size(), 1u);
  EXPECT_EQ(app.platform.navigations()[0].url, "corvane://localhost/index.html?shell=1");
  EXPECT_NE(logged.find("沙箱"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret-code"), std::string::npos) << logged;
}

TEST(PageHooks, HowPagesAreConfinedIsLoggedWithWhatFollows) {
  using Level = platform::PageConfinement::Level;
  struct Case {
    platform::PageConfinement confinement;
    bool allowed;
    const char* line;  // after the time stamp
  };
  const Case cases[] = {
      {{Level::Full, "", 3.4}, false, " INFO 网页进程在沙箱中运行（等待探测 3 ms）\n"},
      {{Level::Partial, "root", 0}, true, " WARN 网页进程没有完整的沙箱保护：root；策略允许这样运行（等待探测 0 ms）\n"},
      {{Level::None, "no userns", 0}, false,
       " WARN 网页进程没有完整的沙箱保护：no userns；只显示本程序自带的页面（等待探测 0 ms）\n"},
  };
  HeadlessApp app;
  for (const Case& c : cases) report_confinement(app.log, c.confinement, c.allowed);
  const std::string text = logged_text(app);
  for (const Case& c : cases) EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "in:\n" << text;
}

TEST(PageHooks, TheHubSaysWhilePagesCannotBeFullyConfined) {
  HeadlessApp app;
  EXPECT_FALSE(app.call("get_settings").value().contains("sandbox_notice"));
  app.platform.set_confinement({platform::PageConfinement::Level::None, "本机不能创建用户命名空间", 0});
  const auto notice = app.call("get_settings").value()["sandbox_notice"];
  EXPECT_EQ(notice["pages_allowed"], false);
  const std::string text = notice["text"].get<std::string>();
  EXPECT_TRUE(text.starts_with("网页进程没有完整的沙箱保护：本机不能创建用户命名空间。")) << text;
  EXPECT_NE(text.find("allow_unconfined_web_process"), std::string::npos) << text;
  EXPECT_EQ(sandbox_notice({platform::PageConfinement::Level::Partial, "root", 0}, true),
            "网页进程没有完整的沙箱保护：root。管理员的策略允许这样打开网页应用，但网页中的漏洞可能危及您的文件和登录信息。");
  EXPECT_EQ(sandbox_notice({}, false), std::nullopt);
}

TEST(PageHooks, ACrashedPageComesBackUntilItKeepsCrashing) {
  HeadlessApp app(Persisted{.server_url = std::string(kServer)});
  ASSERT_TRUE(app.platform.page_hooks().page_crashed);
  const auto last_load = [&] { return app.platform.navigations().back().url; };
  const std::string page = "https://private.test/cases/7?code=secret-code";
  app.platform.finish_load(page);

  // Once and twice: what was shown is loaded again, and each crash is one
  // line on standard error without the address.
  for (const auto reason : {platform::PageCrash::Reason::Crashed, platform::PageCrash::Reason::MemoryLimit}) {
    ::testing::internal::CaptureStderr();
    app.platform.crash_page(reason);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(last_load(), page);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find(reason == platform::PageCrash::Reason::Crashed ? "崩溃" : "内存"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("secret-code"), std::string::npos) << logged;
  }

  // The third within a minute: the crash view, an own page, in its place.
  app.platform.crash_page();
  const std::string view =
      "corvane://localhost/index.html?shell=1&crashed=1"
      "&url=https%3A%2F%2Fprivate.test%2Fcases%2F7%3Fcode%3Dsecret-code";
  EXPECT_EQ(last_load(), view);
  EXPECT_TRUE(app.platform.call(view, "get_settings").ok);

  // The view itself ending was once left as it was, a dead picture that no
  // key brought back. It is shown again in a fresh process: at once, then
  // after waits that double, and never given up.
  const auto loads = app.platform.navigations().size();
  app.platform.crash_page();
  EXPECT_EQ(app.platform.navigations().size(), loads + 1);
  EXPECT_EQ(last_load(), view);
  std::vector<std::chrono::milliseconds> waits;
  for (std::size_t i = 1; i <= 7; ++i) {
    app.platform.crash_page();
    EXPECT_EQ(app.platform.navigations().size(), loads + i) << "shown again before its wait";
    for (const auto wait : app.platform.run_delayed()) waits.push_back(wait);
    EXPECT_EQ(app.platform.navigations().size(), loads + i + 1);
    EXPECT_EQ(last_load(), view);
  }
  using std::chrono::seconds;
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8),
                                                           seconds(16), seconds(30), seconds(30)}));

  // A wait that ends after the user has moved on leaves the window alone.
  app.platform.crash_page();
  app.platform.finish_load(page);
  (void)app.platform.run_delayed();
  EXPECT_EQ(app.platform.current_url("main"), page);

  // Its "重新加载" brings the page back; crashing again soon after shows
  // the view once more rather than reloading without end.
  app.platform.finish_load(page);
  app.platform.crash_page();
  EXPECT_EQ(last_load(), view);
}

TEST(PageHooks, ACrashBeforeAnyPageWasShownOpensTheHub) {
  HeadlessApp app;
  app.platform.finish_load("");
  app.platform.crash_page();
  EXPECT_EQ(app.platform.navigations().back().url, "corvane://localhost/index.html?shell=1");
}

}  // namespace
}  // namespace corvane
