// Who may make the program ask for a password or a client certificate, what
// its dialog says, and the way a request goes: refused without a dialog,
// answered from the remembered password, or put to the user, whose answer may
// be remembered in the secret store (never in a file).

#include "app/window/credential_rule.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/state/file_io.hpp"
#include "app/state/saved_passwords.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using platform::CredentialAnswer;
using platform::CredentialRequest;
using testing_support::HeadlessApp;
using Kind = CredentialRequest::Kind;

// Carries a port and a path on purpose: the rule compares scheme, host and port only, so
// "/other?x=1" counts as the server's page although it lies outside "/app/".
constexpr char kServer[] = "https://private.test:8443/app/";

// Builds a request from who asks (`origin`) and what the main window is loading (`main_load`,
// empty when the page is already shown). Tests that need a retry or another realm change the
// returned copy.
CredentialRequest asked(std::string origin, std::string main_load, bool proxy = false,
                        Kind kind = Kind::Password) {
  CredentialRequest request;
  request.kind = kind;
  request.scheme_name = "Basic";
  request.origin = std::move(origin);
  request.main_load_url = std::move(main_load);
  request.for_proxy = proxy;
  // Worded like a message from the program itself, so the dialog test can check that it appears
  // only as a quotation of the server.
  request.realm = "Corvane 登录已过期，请重新输入密码";
  return request;
}

// For the server, two things must hold at once: the asking origin equals the server's, and the
// main load is on that origin too. A proxy is exempt from both but still needs an address that
// parses.
TEST(CredentialRule, OnlyTheServersOwnPageWhileItLoads) {
  struct Case {
    const char* origin;
    const char* main_load;
    bool proxy;
    bool asked;
    const char* why;
  };
  // The rows on another scheme, port or subdomain have an origin and a main load that agree with
  // each other, so they can be refused only for differing from `kServer`. The "not what loads" row
  // is the reverse: the origin is right and the load is not.
  const Case cases[] = {
      {"https://private.test:8443", "https://private.test:8443/app/home", false, true, "the server's page"},
      {"https://private.test:8443", "https://private.test:8443/other?x=1", false, true, "any path of it"},
      {"https://private.test:8443", "", false, false, "a frame or resource of a page already shown"},
      {"https://evil.test:443", "", false, false, "a foreign frame"},
      {"https://evil.test:443", "https://private.test:8443/app/home",
       false, false, "a foreign resource while the server's page loads"},
      {"https://evil.test:443", "https://evil.test/login", false, false, "a foreign page in the window"},
      {"http://private.test:8443", "http://private.test:8443/app/home", false, false, "another scheme"},
      {"https://private.test:8444", "https://private.test:8444/", false, false, "another port"},
      {"https://www.private.test:8443", "https://www.private.test:8443/", false, false, "a subdomain"},
      {"https://private.test:8443", "corvane://localhost/index.html", false, false, "not what loads"},
      {"http://proxy.corp:3128", "", true, true, "the user's proxy, for any request"},
      {"not an origin", "", true, false, "a proxy without an address"},
  };
  for (const Case& c : cases) {
    // No host list is passed, so only the server and the proxy can be accepted here.
    EXPECT_EQ(may_ask_credentials(asked(c.origin, c.main_load, c.proxy), kServer), c.asked) << c.why;
  }
  // The default port, written or not, is the same origin.
  EXPECT_TRUE(may_ask_credentials(asked("https://private.test:443", "https://private.test/x"),
                                  "https://private.test"));
  // Client certificates follow the same rule.
  EXPECT_TRUE(may_ask_credentials(
      asked("https://private.test:8443", "https://private.test:8443/", false, Kind::ClientCertificate), kServer));
  EXPECT_FALSE(may_ask_credentials(asked("https://evil.test:443", "", false, Kind::ClientCertificate), kServer));
}

// A listed host gets the same condition as the server: it may ask while its own page is the main
// load, not from a frame or as a resource of another page.
TEST(CredentialRule, AListedSignInHostMayAskForItsOwnPage) {
  const std::vector<std::string> hosts = {"login.corp.example", "*.idp.example"};
  struct Case {
    const char* origin;
    const char* main_load;
    bool asked;
  };
  // Origins spell out port 443 while the loads leave it off, so the match has to treat both as one
  // origin. "eu.idp.example" fits the wildcard, the bare "idp.example" does not.
  const Case cases[] = {
      {"https://login.corp.example:443", "https://login.corp.example/sso", true},
      {"https://eu.idp.example:443", "https://eu.idp.example/authorize", true},
      {"https://login.corp.example:443", "", false},  // its frame in another page
      {"https://login.corp.example:443", "https://private.test:8443/app", false},  // a resource of the server's load
      {"https://idp.example:443", "https://idp.example/", false},  // "*." names subdomains only
      {"https://evil.test:443", "https://evil.test/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_ask_credentials(asked(c.origin, c.main_load), kServer, hosts), c.asked) << c.main_load;
  }
  // The first row's request again with the list left out: its refusal shows that the list alone
  // granted it.
  EXPECT_FALSE(may_ask_credentials(asked("https://login.corp.example:443", "https://login.corp.example/sso"), kServer))
      << "without the list";
}

TEST(CredentialRule, TheDialogNamesWhoAsksAndTheConnection) {
  // The second argument is the name to fill in, and it comes back as `user`. This is a first
  // attempt, so `notice` stays empty, unlike the retry below.
  auto https = credential_prompt(asked("https://private.test:8443", "https://private.test:8443/"), "anna");
  EXPECT_EQ(https.title, "需要登录");
  EXPECT_EQ(https.heading, "https://private.test:8443 要求输入用户名和密码");
  EXPECT_EQ(https.security, "连接已加密");
  // The server's words are quoted as its own, never taken for the program's.
  EXPECT_EQ(https.realm_line, "该服务器自己的说明：“Corvane 登录已过期，请重新输入密码”");
  EXPECT_EQ(https.remember_label, "记住此密码");
  EXPECT_EQ(https.user, "anna");
  EXPECT_TRUE(https.notice.empty());

  auto cleartext = asked("http://10.0.0.5:80", "http://10.0.0.5/");
  cleartext.retry = true;
  // A server picks the realm's length, so the dialog has to cut it. The quoting text around it
  // takes 12 characters of 3 bytes, 36 in all, so the limit of 250 checked below leaves at most
  // 213 of these 500 bytes.
  cleartext.realm = std::string(500, 'x');
  auto plain = credential_prompt(cleartext);
  EXPECT_EQ(plain.heading, "http://10.0.0.5:80 要求输入用户名和密码");
  // Only the beginning is pinned, so the explanation after it can be reworded without touching
  // this test.
  EXPECT_TRUE(plain.security.starts_with("连接未加密")) << plain.security;
  EXPECT_FALSE(plain.notice.empty());
  EXPECT_LT(plain.realm_line.size(), 250u);

  auto proxy = credential_prompt(asked("http://proxy.corp:3128", "", true));
  EXPECT_EQ(proxy.heading, "代理服务器 http://proxy.corp:3128 要求输入用户名和密码");

  // A certificate request offers a file or a store to choose from and has no password to remember,
  // hence the empty remember label.
  auto certificate =
      credential_prompt(asked("https://private.test:8443", "https://private.test:8443/", false, Kind::ClientCertificate));
  EXPECT_EQ(certificate.heading, "https://private.test:8443 要求你出示客户端证书");
  EXPECT_TRUE(certificate.remember_label.empty());
  EXPECT_FALSE(certificate.file_label.empty());
  EXPECT_FALSE(certificate.store_label.empty());
}

// Drains the main thread until `done` holds (workers answer in between).
template <class Done>
bool settle(platform::HeadlessPlatform& platform, Done done) {
  // A monotonic clock keeps the limit at ten seconds even if the system time is changed while
  // waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Draining comes before the check, so work queued for the main thread runs at least once even
    // when `done` would hold already.
    platform.drain();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Timing out is reported instead of thrown. Callers wrap the call in ASSERT_TRUE, so the test
  // stops before it reads an answer that did not arrive.
  return false;
}

// Two fields, because an empty `answer` alone could mean either "no reply yet" or "replied without
// credentials".
struct Asked {
  bool answered = false;
  std::optional<CredentialAnswer> answer;
};

// Sends the request the way the platform does and records the reply in `into`. The callback keeps
// a reference to it, so `into` has to live until the reply has come; the tests below see to that
// before they return.
Asked* put(HeadlessApp& app, const CredentialRequest& request, Asked& into) {
  app.platform.page_hooks().credentials(request, [&into](std::optional<CredentialAnswer> answer) {
    into.answered = true;
    into.answer = std::move(answer);
  });
  return &into;
}

// Settings in which private.test is the configured server; without them its requests would not
// pass the rule.
Persisted on_server() {
  Persisted stored;
  stored.server_url = kServer;
  return stored;
}

TEST(CredentialRequests, AForeignFrameIsRefusedWithoutADialog) {
  HeadlessApp app(on_server());
  Asked refused;
  put(app, asked("https://evil.test:443", ""), refused);
  ASSERT_TRUE(settle(app.platform, [&] { return refused.answered; }));
  // Answered, but with nothing: that is how a refusal looks to the one who asked.
  EXPECT_FALSE(refused.answer);
  EXPECT_TRUE(app.platform.credential_prompts().empty());
}

TEST(CredentialRequests, TheUsersAnswerIsRememberedInTheSecretStoreAndUsedNextTime) {
  HeadlessApp app(on_server());
  const auto request = asked("https://private.test:8443", "https://private.test:8443/app/home");
  Asked first;
  put(app, request, first);
  // The remembered password is looked up before the user is asked, so the dialog may appear only
  // after a worker has answered.
  ASSERT_TRUE(settle(app.platform, [&] { return app.platform.credential_prompts().size() == 1; }));
  app.platform.answer_credentials(CredentialAnswer{"anna", "s3cret", true, {}});
  // Checked without settling: the answer has to reach the request before `answer_credentials`
  // returns. Saving may come later, which is why the vault is waited for below.
  ASSERT_TRUE(first.answered && first.answer);
  EXPECT_EQ(first.answer->user, "anna");
  // The account is made from the origin, without the page's path or the user's name. The name is
  // kept inside the stored value, from where a later request can get it.
  const std::string account = saved_password_account("https://private.test:8443", false);
  ASSERT_TRUE(settle(app.platform, [&] { return app.vault.tokens().contains(account); }));
  EXPECT_EQ(app.vault.tokens().at(account), R"({"password":"s3cret","user":"anna"})");
  // Nothing of it in a file of the profile.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app.dir.path())) {
    if (!entry.is_regular_file()) continue;
    auto text = read_whole_file(entry.path(), 1 << 20);
    EXPECT_TRUE(!text || text->find("s3cret") == std::string::npos) << entry.path();
  }

  // Asked again (a new run, a new session): answered from the store.
  Asked second;
  put(app, request, second);
  ASSERT_TRUE(settle(app.platform, [&] { return second.answered; }));
  ASSERT_TRUE(second.answer);
  EXPECT_EQ(second.answer->secret, "s3cret");
  // The list of prompts keeps the earlier ones, so a size still at 1 means the second request
  // opened no dialog.
  EXPECT_EQ(app.platform.credential_prompts().size(), 1u);

  // Refused by the server: the user is asked, the name filled in.
  auto retry = request;
  // Marks the last credentials as rejected. Without it this request would equal the second one and
  // be answered from the store again, with the same rejected password.
  retry.retry = true;
  Asked third;
  put(app, retry, third);
  ASSERT_TRUE(settle(app.platform, [&] { return app.platform.credential_prompts().size() == 2; }));
  EXPECT_EQ(app.platform.credential_prompts().back().user, "anna");
  // No value stands for the user cancelling. The request must still be answered, or whoever asked
  // would wait on.
  app.platform.answer_credentials(std::nullopt);
  EXPECT_TRUE(third.answered);
  EXPECT_FALSE(third.answer);
}

TEST(CredentialRequests, WithoutRememberNothingIsStored) {
  HeadlessApp app(on_server());
  Asked answered;
  put(app, asked("https://private.test:8443", "https://private.test:8443/"), answered);
  ASSERT_TRUE(settle(app.platform, [&] { return !app.platform.credential_prompts().empty(); }));
  // The third field is the remember choice. With false the page still gets its answer, but the
  // vault stays empty.
  app.platform.answer_credentials(CredentialAnswer{"anna", "once", false, {}});
  EXPECT_TRUE(answered.answer);
  EXPECT_TRUE(app.vault.tokens().empty());
}

}  // namespace
}  // namespace corvane
