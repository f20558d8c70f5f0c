// What a broken or hostile server, or a page, can send. A value nested far
// past any real need is refused where it is read and takes that entry
// point's ordinary failure path; the program keeps answering. Requests that
// never get an answer hold up only themselves.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/demo_fixture.hpp"
#include "api/silent_server.hpp"
#include "app/headless_app.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/window_state.hpp"
#include "app/window/page_bridge.hpp"
#include "core/json_reader.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using OrderedJson = nlohmann::ordered_json;
using testing_support::HeadlessApp;
using testing_support::kShellPage;

constexpr std::size_t hostile = 200'000;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string unreadable = "无法连接服务器：无法解析服务器回复：JSON 嵌套超过 256 层，已拒绝读取";

class OutsideInputTest : public testing_support::DemoServerTest {
 protected:
  // Points the program at the demo server answering with `fault`, signed in.
  void use_fault(const std::string& fault) {
    const std::string url = fault_base(fault);
    app.state().server_url.set(url);
    app.vault.save_token(url, server.api().issue_token()).value();
  }

  platform::HeadlessPlatform::Reply call(const std::string& command, const OrderedJson& args = OrderedJson::object()) {
    return app.call(command, args);
  }

  HeadlessApp app;
};

TEST_F(OutsideInputTest, ServerRepliesNestedTooDeepFailAsUnreadable) {
  struct Case {
    const char* command;
    OrderedJson args;
    const char* fault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"login", {{"username", "demo"}, {"password", "x"}}, "deep-reply", unreadable},
      {"session", OrderedJson::object(), "deep-reply", unreadable},
      {"list_conversations", OrderedJson::object(), "deep-reply", unreadable},
      {"get_conversation", {{"id", 1}}, "deep-reply", unreadable},
      // An error body too deep to read counts as one without a message.
      {"list_conversations", OrderedJson::object(), "deep-detail", "请求失败（HTTP 400）"},
  };
  for (const Case& c : cases) {
    use_fault(c.fault);
    auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.fault;
    EXPECT_EQ(reply.error(), c.error) << c.command << " " << c.fault;
  }

  // Just within the bound the server's value passes through unchanged.
  use_fault("near-deep-reply");
  auto near = call("get_conversation", {{"id", 1}});
  ASSERT_TRUE(near.ok) << near.json;
  EXPECT_EQ(near.json, R"({"messages":)" + nested_arrays(250) + "}");

  // And the program still answers.
  EXPECT_TRUE(call("get_settings").ok);
}

TEST_F(OutsideInputTest, ChatEventNestedTooDeepIsDroppedAndTheAnswerStillArrives) {
  use_fault("deep-event");
  auto reply = call("chat_send", {{"req", {{"message", "你好"}}}, {"onEvent", {{"__corvane_channel__", 7}}}});
  ASSERT_TRUE(reply.ok) << reply.json;
  std::string answer;
  int events = 0;
  for (const auto& message : app.platform.channel_messages()) {
    ++events;
    const auto value = OrderedJson::parse(message.json);
    ASSERT_LE(message.json.size(), 4096u) << "the deep event reached the page";
    if (value["event"] == "delta") answer += value["data"].value("text", "");
  }
  EXPECT_GT(events, 1);
  EXPECT_EQ(answer, "你好！这是演示服务器的回答。你的问题是：你好");
}

TEST_F(OutsideInputTest, PageCallsAndStateFilesNestedTooDeepTakeTheirFailurePaths) {
  // Page calls: the whole body is refused, the command never runs.
  const std::string deep_call =
      R"({"cmd":"desktop_sync_session","args":{"token":"t","user":)" + nested_arrays(hostile) + "}}";
  EXPECT_EQ(app.platform.call_raw(kShellPage, deep_call).error(), "命令调用格式无效");
  EXPECT_TRUE(app.vault.tokens().empty());
  const std::string near_call =
      R"({"cmd":"desktop_sync_session","args":{"token":"t","user":)" + nested_arrays(250) + "}}";
  EXPECT_TRUE(app.platform.call_raw(kShellPage, near_call).ok);

  // A page that may not call is refused before its body is read: a body no
  // parser would accept still gets the refusal naming its command.
  const std::string unread = R"({"cmd":"get_settings","args":)" + std::string(5'000'000, '[');
  EXPECT_EQ(app.platform.call_raw(testing_support::kForeignPage, unread).error(),
            "命令调用被拒绝：此页面无权调用 get_settings");
  EXPECT_EQ(app.platform.call_raw(testing_support::kForeignPage, "[[[").error(),
            "命令调用被拒绝：此页面无权调用 命令");

  // settings.json and the window-state file read as invalid: defaults.
  const std::string fine_settings = R"({"server_url":"http://127.0.0.1:9","extra":)" + nested_arrays(250) + "}";
  EXPECT_EQ(parse_settings(fine_settings).server_url, "http://127.0.0.1:9");
  const std::string deep_settings = R"({"server_url":"http://127.0.0.1:9","extra":)" + nested_arrays(hostile) + "}";
  EXPECT_FALSE(parse_settings(deep_settings).server_url.has_value());

  const std::string entry =
      R"({"width":800,"height":600,"x":1,"y":2,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  EXPECT_EQ(parse_window_states(R"({"main":)" + entry + R"(,"other":)" + nested_arrays(250) + "}").size(), 1u);
  EXPECT_TRUE(parse_window_states(R"({"main":)" + entry + R"(,"other":)" + nested_arrays(hostile) + "}").empty());
}

TEST_F(OutsideInputTest, RequestsHangingOnASilentServerHoldUpOnlyThemselves) {
  testing_support::SilentServer silent;
  app.state().server_url.set(silent.url());
  app.vault.save_token(silent.url(), "t").value();

  std::vector<platform::HeadlessPlatform::PendingCall> hanging;
  for (int i = 0; i < 100; ++i) hanging.push_back(app.platform.start_call(kShellPage, "list_conversations"));
  // A page of the silent server waits for its user there as well.
  app.platform.finish_load(silent.url() + "/home");
  for (int i = 0; i < 200 && silent.connections() < 101; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(silent.connections(), 101u) << "every request should be waiting on the silent server";

  // Meanwhile a healthy server is answered as usual, and its pages are
  // still given their sign-in.
  app.state().server_url.set(base());
  const std::string token = server.api().issue_token();
  app.vault.save_token(base(), token).value();
  auto user = app.platform.call(kShellPage, "session", OrderedJson::object(), "main", 5s);
  ASSERT_TRUE(user.ok) << user.json;
  EXPECT_EQ(user.value()["username"], "demo");
  const std::size_t scripts = app.platform.scripts().size();
  app.platform.finish_load(base() + "/home");
  ASSERT_TRUE(app.platform.wait_for_scripts(scripts + 1, 5s));
  EXPECT_NE(app.platform.scripts().back().script.find(token), std::string::npos);
  for (const auto& call : hanging) EXPECT_FALSE(call.reply().has_value());

  // When the silent server hangs up, every waiting command is answered.
  silent.hang_up();
  for (const auto& call : hanging) {
    auto reply = app.platform.wait(call, 10s);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error().starts_with("无法连接服务器：")) << reply.error();
  }
}

}  // namespace
}  // namespace corvane
