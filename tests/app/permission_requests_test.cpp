// What pages may use: the rule (only the configured server's exact origin
// asks; everyone else is refused without a word), one prompt per origin and
// permission, the answer remembered in permissions.json, revoked from the
// settings, and what a page's permission query is told.

#include "app/window/permission_rule.hpp"

#include <gtest/gtest.h>

#include "app/state/file_io.hpp"
#include "app/window/permission_requests.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using platform::Permission;
using platform::PermissionRequest;
using testing_support::HeadlessApp;
using testing_support::TempDir;

// Checks how page permission requests are decided, from the bare rule up to a running headless
// app. The rule takes a request, the configured server address and the store of earlier decisions,
// and gives Ask, Allow or Deny. The app tests start with kServer stored as the server address,
// call the page hooks as a page would, and answer prompts through app.platform. The outcome is
// then read back from the hooks, the saved file and the settings commands. Answers collects
// callback results in order of arrival, so its length shows how many requests have been settled.
constexpr char kServer[] = "https://private.test:8443/app/";
constexpr char kPage[] = "https://private.test:8443/app/home";

TEST(PermissionRule, OnlyTheServersOriginMayAsk) {
  TempDir dir;
  PermissionStore store(dir.path() / "permissions.json");
  // Decisions are stored under the bare origin while the rows pass full page addresses, so the
  // "allowed before" row needs the page cut down to its origin first. The rows with another scheme
  // or port have no stored decision and must still give Deny, not Ask: the origin check comes on
  // top of the lookup.
  ASSERT_TRUE(store.remember("https://private.test:8443", Permission::Geolocation, true).ok());
  ASSERT_TRUE(store.remember("https://private.test:8443", Permission::Microphone, false).ok());
  struct Case {
    std::vector<Permission> wanted;
    const char* page;
    bool top_frame;
    PermissionVerdict verdict;
    const char* why;
  };
  // One refusal outweighs the rest of a request: the camera alone gives Ask, but together with the
  // refused microphone it gives Deny. Pointer lock and full screen are allowed to the server's
  // page with nothing stored. An empty list has no refused part either, so it needs its own Deny.
  const Case cases[] = {
      {{Permission::Camera}, kPage, true, PermissionVerdict::Ask, "not decided yet"},
      {{Permission::Geolocation}, kPage, true, PermissionVerdict::Allow, "allowed before"},
      {{Permission::Microphone}, kPage, true, PermissionVerdict::Deny, "refused before"},
      {{Permission::Camera, Permission::Microphone}, kPage, true, PermissionVerdict::Deny, "one part refused"},
      {{Permission::Camera}, "https://evil.test/", true, PermissionVerdict::Deny, "a foreign page"},
      {{Permission::Geolocation}, "http://private.test:8443/", true, PermissionVerdict::Deny, "another scheme"},
      {{Permission::Geolocation}, "https://private.test:9443/", true, PermissionVerdict::Deny, "another port"},
      {{Permission::Notifications}, "https://a.private.test:8443/", true, PermissionVerdict::Deny, "a subdomain"},
      {{Permission::Notifications}, "corvane://localhost/index.html", true, PermissionVerdict::Deny, "the shell"},
      {{Permission::Notifications}, "about:blank", true, PermissionVerdict::Deny, "no origin"},
      {{Permission::PointerLock}, kPage, true, PermissionVerdict::Allow, "pointer lock for the page"},
      {{Permission::PointerLock}, kPage, false, PermissionVerdict::Deny, "pointer lock for a frame"},
      {{Permission::Fullscreen}, kPage, true, PermissionVerdict::Allow, "full screen for the page"},
      {{Permission::Fullscreen}, "https://evil.test/", true, PermissionVerdict::Deny, "full screen elsewhere"},
      {{}, kPage, true, PermissionVerdict::Deny, "nothing named"},
  };
  for (const Case& c : cases) {
    // One store serves every row, so the rows stay independent only while asking for a verdict
    // records nothing.
    EXPECT_EQ(permission_verdict({c.wanted, c.page, c.top_frame}, kServer, store), c.verdict) << c.why;
  }
}

TEST(PermissionRule, TheQuestionNamesTheOrigin) {
  const std::string origin = "https://private.test:8443";
  EXPECT_EQ(permission_question(origin, {Permission::Camera}), origin + " 想要使用你的摄像头");
  // Two devices asked for together share one sentence, joined by 和, so the user gets a single
  // question.
  EXPECT_EQ(permission_question(origin, {Permission::Camera, Permission::Microphone}),
            origin + " 想要使用你的摄像头和麦克风");
  EXPECT_EQ(permission_question(origin, {Permission::Geolocation}), origin + " 想要获取你的位置信息");
  EXPECT_EQ(permission_question(origin, {Permission::Notifications}), origin + " 想要向你显示通知");
}

TEST(PermissionStore, KeepsDecisionsAcrossRunsAndIgnoresWhatItCannotRead) {
  TempDir dir;
  const auto path = dir.path() / "permissions.json";
  {
    // The inner scope ends this store before another opens the same path, so what the second one
    // reports comes from the file.
    PermissionStore store(path);
    ASSERT_TRUE(store.remember("https://a.test", Permission::Camera, true).ok());
    ASSERT_TRUE(store.remember("https://a.test", Permission::Notifications, false).ok());
    ASSERT_TRUE(store.remember("https://b.test", Permission::ScreenShare, true).ok());
    // Forgetting is not refusing: afterwards the decision is nullopt, not false. Forgetting
    // something that was never stored, as in the next line, also succeeds.
    ASSERT_TRUE(store.forget("https://b.test", Permission::ScreenShare).ok());
    ASSERT_TRUE(store.forget("https://nowhere.test", Permission::Camera).ok());
  }
  PermissionStore again(path);
  EXPECT_EQ(again.decision("https://a.test", Permission::Camera), true);
  EXPECT_EQ(again.decision("https://a.test", Permission::Notifications), false);
  EXPECT_EQ(again.decision("https://b.test", Permission::ScreenShare), std::nullopt);
  // Both entries belong to a.test. The origin whose only decision was forgotten adds none.
  ASSERT_EQ(again.list().size(), 2u);

  // Values of another kind are no decision: nothing is granted by mistake.
  for (const char* text : {"", "[]", "{\"origins\": []}", "{\"origins\": {\"https://a.test\": {\"camera\": true}}}",
                           "{\"origins\": {\"https://a.test\": {\"camera\": \"yes\", \"teleport\": \"allow\"}}}"}) {
    dir.write("odd.json", text);
    PermissionStore odd(dir.path() / "odd.json");
    // A JSON true and the string "yes" both look like consent, but neither counts; the app itself
    // writes "allow".
    EXPECT_EQ(odd.decision("https://a.test", Permission::Camera), std::nullopt) << text;
    // The list must be empty too, which covers "teleport": a usable value under an unknown
    // permission name.
    EXPECT_TRUE(odd.list().empty()) << text;
  }
}

// Every app test relies on this: kPage may ask only because its origin is that of the stored
// server address.
Persisted on_server() {
  Persisted stored;
  stored.server_url = kServer;
  return stored;
}

struct Answers {
  std::vector<bool> given;
  std::function<void(bool)> next() {
    // The callback keeps a pointer to this object, so the object must stay in place for as long as
    // a request may still be answered.
    return [this](bool allowed) { given.push_back(allowed); };
  }
};

TEST(PermissionRequests, AskedOnceRememberedAndRevoked) {
  HeadlessApp app(on_server());
  auto hooks = app.platform.page_hooks();
  Answers answers;
  // The query reports the state without opening a dialog; the count below is still one after the
  // requests.
  EXPECT_EQ(hooks.permission_state(kPage, Permission::Geolocation), "prompt");
  // Two requests while the prompt is open share it.
  hooks.permission({{Permission::Geolocation}, kPage, true}, answers.next());
  hooks.permission({{Permission::Geolocation}, kPage, true}, answers.next());
  ASSERT_EQ(app.platform.dialogs().size(), 1u);
  const auto prompt = app.platform.dialogs().front();
  EXPECT_EQ(prompt.message, "https://private.test:8443 想要获取你的位置信息");
  EXPECT_EQ(prompt.ok_label, "允许");
  EXPECT_EQ(prompt.cancel_label, "拒绝");
  app.platform.answer_dialog(true);
  // One answer settles both waiting requests, so two results arrive from a single dialog.
  EXPECT_EQ(answers.given, (std::vector<bool>{true, true}));

  // Remembered: no second prompt, the query says so, the file holds it.
  hooks.permission({{Permission::Geolocation}, kPage, true}, answers.next());
  EXPECT_EQ(app.platform.dialogs().size(), 1u);
  EXPECT_EQ(answers.given.back(), true);
  EXPECT_EQ(hooks.permission_state(kPage, Permission::Geolocation), "granted");
  auto file = read_whole_file(app.dir.path() / "permissions.json");
  ASSERT_TRUE(file);
  // The search text has a space after the colon, so it also depends on how the file is formatted.
  EXPECT_NE(file->find("\"geolocation\": \"allow\""), std::string::npos) << *file;

  // Refused notifications stay refused, and no notification is shown.
  hooks.permission({{Permission::Notifications}, kPage, true}, answers.next());
  app.platform.answer_dialog(false);
  EXPECT_EQ(answers.given.back(), false);
  EXPECT_EQ(hooks.permission_state(kPage, Permission::Notifications), "denied");
  EXPECT_FALSE(hooks.may_notify(kPage));

  auto listed = app.call("list_permissions");
  ASSERT_TRUE(listed.ok) << listed.json;
  // Both the entries and the members inside them are compared in order, because ordered_json keeps
  // members as they were inserted.
  EXPECT_EQ(listed.value(), nlohmann::ordered_json::parse(R"([
    {"origin": "https://private.test:8443", "permission": "geolocation", "label": "位置信息", "allowed": true},
    {"origin": "https://private.test:8443", "permission": "notifications", "label": "通知", "allowed": false}])"));

  auto revoked = app.call("revoke_permission", {{"origin", "https://private.test:8443"}, {"permission", "geolocation"}});
  ASSERT_TRUE(revoked.ok) << revoked.json;
  // Of the two decisions listed before, one is left after the revocation. Geolocation then goes
  // back to "prompt", not "denied".
  EXPECT_EQ(revoked.value().size(), 1u);
  EXPECT_EQ(hooks.permission_state(kPage, Permission::Geolocation), "prompt");
  hooks.permission({{Permission::Geolocation}, kPage, true}, answers.next());
  // The three dialogs are geolocation, notifications and geolocation again; answered ones stay in
  // the count.
  EXPECT_EQ(app.platform.dialogs().size(), 3u);  // asked again

  // An unknown permission name is an error even with a known origin, so a misspelt name does not
  // pass for a revocation.
  auto unknown = app.call("revoke_permission", {{"origin", "https://private.test:8443"}, {"permission", "teleport"}});
  EXPECT_FALSE(unknown.ok);
}

TEST(PermissionRequests, OtherOriginsAreRefusedWithoutAPrompt) {
  HeadlessApp app(on_server());
  auto hooks = app.platform.page_hooks();
  Answers answers;
  for (const char* page : {"https://evil.test/", "http://127.0.0.1:9000/", "corvane://localhost/index.html"}) {
    hooks.permission({{Permission::Camera, Permission::Microphone}, page, true}, answers.next());
    EXPECT_EQ(hooks.permission_state(page, Permission::Notifications), "denied") << page;
    EXPECT_FALSE(hooks.may_notify(page)) << page;
  }
  // One refusal for each page has arrived although no dialog was answered.
  EXPECT_EQ(answers.given, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(app.platform.dialogs().empty());
}

TEST(PermissionRequests, ScreenSharingIsAskedEachTime) {
  HeadlessApp app(on_server());
  auto hooks = app.platform.page_hooks();
  Answers answers;
  hooks.permission({{Permission::ScreenShare}, kPage, true}, answers.next());
  app.platform.answer_dialog(true);
  hooks.permission({{Permission::ScreenShare}, kPage, true}, answers.next());
  EXPECT_EQ(app.platform.dialogs().size(), 2u);
  // Only the first request has its result. The second waits on its own dialog, which shows that
  // the earlier consent was not reused.
  EXPECT_EQ(answers.given, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace corvane
