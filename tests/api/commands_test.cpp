// The account and chat commands, called as the shell page calls them, on the
// headless platform with an in-memory vault, against the demo server.

#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "api/demo_fixture.hpp"
#include "app/headless_app.hpp"
#include "support/process_memory.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using OrderedJson = nlohmann::ordered_json;
using testing_support::HeadlessApp;
using testing_support::kDemoPassword;
using testing_support::refused_address;
using Code = platform::CallFailure::Code;

class CommandsTest : public testing_support::DemoServerTest {
 protected:
  CommandsTest() : app(settings_for(base())) {}

  static Persisted settings_for(const std::string& server_url) {
    Persisted stored;
    stored.server_url = server_url;
    return stored;
  }

  std::string server_url() { return app.state().server_url.get(); }
  void use_server(const std::string& url) { app.state().server_url.set(url); }

  platform::HeadlessPlatform::Reply call(const std::string& command,
                                         const OrderedJson& args = OrderedJson::object()) {
    return app.call(command, args);
  }

  std::string sign_in() {
    auto reply = call("login", {{"username", "demo"}, {"password", kDemoPassword}});
    EXPECT_TRUE(reply.ok) << reply.json;
    return app.vault.tokens()[server_url()];
  }

  std::vector<std::string> channel_texts() {
    std::vector<std::string> texts;
    for (const auto& m : app.platform.channel_messages()) texts.push_back(m.json);
    return texts;
  }

  OrderedJson chat_args(OrderedJson req) {
    return {{"req", std::move(req)}, {"onEvent", {{"__corvane_channel__", 3}}}};
  }

  // How the page learns that nobody is signed in: by the code, beside the
  // text it has always had.
  static testing::AssertionResult signed_out(const platform::HeadlessPlatform::Reply& reply) {
    if (reply.ok) return testing::AssertionFailure() << "resolved with " << reply.json;
    if (reply.code != Code::Unauthorized) {
      return testing::AssertionFailure() << "code " << platform::code_name(reply.code.value_or(Code::Failed))
                                         << ", text " << reply.error();
    }
    if (reply.error() != "UNAUTHORIZED") return testing::AssertionFailure() << "text " << reply.error();
    return testing::AssertionSuccess();
  }

  HeadlessApp app;
};

// --- account ---------------------------------------------------------------

TEST_F(CommandsTest, LoginStoresTheTokenAndReturnsTheUser) {
  auto reply = call("login", {{"username", "\u3000 demo\t"}, {"password", kDemoPassword}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.value(), (OrderedJson{{"id", 1}, {"username", "demo"}, {"display_name", "演示用户"}}));
  EXPECT_EQ(server.api().requests().back().body, R"({"password":" secret pass ","username":"demo"})");
  const auto tokens = app.vault.tokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens.begin()->first, server_url());

  EXPECT_EQ(call("session").value(), reply.value());
}

TEST_F(CommandsTest, RefusedLoginKeepsTheEarlierSignInAndAFailedSaveFails) {
  const std::string token = sign_in();
  const auto refused = call("login", {{"username", "demo"}, {"password", "wrong"}});
  EXPECT_EQ(refused.error(), "用户名或密码错误");
  // A 401 for a wrong password is no expired sign-in.
  EXPECT_EQ(refused.code, Code::Failed);
  EXPECT_EQ(app.vault.tokens()[server_url()], token);

  app.vault.fail_saves("无法写入系统钥匙串：拒绝访问");
  EXPECT_EQ(call("login", {{"username", "demo"}, {"password", kDemoPassword}}).error(),
            "无法写入系统钥匙串：拒绝访问");
  EXPECT_EQ(app.vault.tokens()[server_url()], token);

  EXPECT_EQ(call("login", {{"username", "demo"}}).error(), "命令 login 的参数 password 无效：缺少必填参数");
}

TEST_F(CommandsTest, SessionWithoutATokenAsksNobody) {
  use_server(refused_address());
  auto reply = call("session");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_TRUE(reply.value().is_null());
}

TEST_F(CommandsTest, SessionDropsARejectedTokenAndKeepsItOnOtherFailures) {
  app.vault.save_token(server_url(), "stale").value();
  EXPECT_TRUE(call("session").value().is_null());
  EXPECT_TRUE(app.vault.tokens().empty());
  const auto asked = server.api().count_requests("/auth/me");
  EXPECT_TRUE(call("session").value().is_null());
  EXPECT_EQ(server.api().count_requests("/auth/me"), asked);

  use_server(fault_base("html-500"));
  app.vault.save_token(server_url(), "kept").value();
  EXPECT_EQ(call("session").error(), "请求失败（HTTP 500）");
  EXPECT_EQ(app.vault.tokens()[server_url()], "kept");

  const std::string unreachable = refused_address();
  use_server(unreachable);
  app.vault.save_token(unreachable, "kept").value();
  EXPECT_TRUE(call("session").error().starts_with("无法连接服务器：")) << call("session").error();
}

TEST_F(CommandsTest, EachServerAddressHasItsOwnSignIn) {
  sign_in();
  const std::string first = server_url();
  devserver::DemoServer other(testing_support::quick_demo_config());
  use_server(other.base_url());
  EXPECT_TRUE(call("session").value().is_null());
  use_server(first);
  EXPECT_EQ(call("session").value()["username"], "demo");
}

TEST_F(CommandsTest, LogoutWorksWithAnyAddress) {
  sign_in();
  EXPECT_TRUE(call("logout").value().is_null());
  EXPECT_TRUE(app.vault.tokens().empty());
  use_server("");
  EXPECT_TRUE(call("logout").value().is_null());
  EXPECT_EQ(call("session").error(), "服务器地址不能为空");
  EXPECT_EQ(call("login", {{"username", "a"}, {"password", "b"}}).error(), "服务器地址不能为空");
  EXPECT_EQ(call("list_conversations").error(), "服务器地址不能为空");
}

// A locked keyring is never a sign-out: the commands that would answer
// "nobody signed in" say what is wrong instead, and the token stays.
TEST_F(CommandsTest, ALockedKeyringIsReportedAndKeepsTheToken) {
  const std::string token = sign_in();
  const auto asked_before = server.api().requests().size();
  app.vault.set_unavailable(true);  // and every unlock is dismissed
  const struct {
    const char* command;
    OrderedJson args;
    const char* starts;
  } cases[] = {
      {"session", OrderedJson::object(), "无法读取系统钥匙串：系统钥匙串仍处于锁定状态"},
      {"list_conversations", OrderedJson::object(), "无法读取系统钥匙串：系统钥匙串仍处于锁定状态"},
      {"get_conversation", {{"id", 1}}, "无法读取系统钥匙串：系统钥匙串仍处于锁定状态"},
      {"login", {{"username", "demo"}, {"password", kDemoPassword}}, "无法写入系统钥匙串：系统钥匙串仍处于锁定状态"},
      {"logout", OrderedJson::object(), "无法从系统钥匙串删除登录：系统钥匙串已锁定"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok) << c.command << ": " << reply.json;
    EXPECT_TRUE(reply.error().starts_with(c.starts)) << c.command << ": " << reply.error();
    EXPECT_EQ(reply.code, Code::Failed) << c.command;
  }
  EXPECT_EQ(server.api().requests().size(), asked_before + 1) << "only login reached the server";
  // Each worker command asked once; logout, on the main thread, had a worker ask.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (app.vault.unlock_asks() < 5 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app.vault.unlock_asks(), 5);

  // The user unlocks when asked: the sign-in is there as before.
  app.vault.set_unavailable(true, /*unlockable=*/true);
  EXPECT_EQ(call("session").value()["username"], "demo");
  EXPECT_EQ(app.vault.tokens()[server_url()], token);
}

// --- conversations -----------------------------------------------------------

TEST_F(CommandsTest, ConversationsNeedAStoredToken) {
  EXPECT_TRUE(signed_out(call("list_conversations")));
  EXPECT_TRUE(signed_out(call("get_conversation", {{"id", 1}})));
  EXPECT_EQ(server.api().requests().size(), 0u);
}

TEST_F(CommandsTest, ConversationsPassTheServersReplyThrough) {
  sign_in();
  auto list = call("list_conversations");
  ASSERT_TRUE(list.ok) << list.json;
  EXPECT_EQ(list.value()[0]["title"], "欢迎使用演示服务器");
  auto one = call("get_conversation", {{"id", 1}});
  ASSERT_TRUE(one.ok) << one.json;
  EXPECT_EQ(one.value()["messages"][0], (OrderedJson{{"role", "user"}, {"content", "你好"}}));
  EXPECT_EQ(call("get_conversation", {{"id", 77}}).error(), "会话不存在");
}

// A list just under the 32 MiB bound once cost twenty times its size and
// kept most of it: a value was built of it, copied and written out again.
// Passed on as the text it came as, it costs a few times its size while it
// travels (the body, the page's copy) and is given back once answered.
TEST_F(CommandsTest, ALargeListCostsAFewTimesItsSizeAndIsGivenBackOnceAnswered) {
  const std::string token = sign_in();
  use_server(fault_base("large-list"));
  app.vault.save_token(server_url(), token).value();
  auto list = [&] { return app.platform.call(testing_support::kShellPage, "list_conversations", {}, "main", 120s); };

  // The first call settles what every call needs once (the server's copy of
  // the list, the transfer thread, libcurl's state).
  const std::size_t at_start = testing_support::resident_bytes();
  std::size_t reply_bytes = 0;
  {
    const auto first = list();
    ASSERT_TRUE(first.ok) << first.json.substr(0, 200);
    reply_bytes = first.json.size();
    // Checked without a value of it, which would weigh on the figures below.
    EXPECT_TRUE(OrderedJson::accept(first.json));
    EXPECT_TRUE(first.json.starts_with(R"([{"id":1,"title":"第 1 个对话：关于合同审查与案件检索的讨论记录"},)"))
        << first.json.substr(0, 200);
  }
  ASSERT_GT(reply_bytes, std::size_t{29} << 20);
  ASSERT_LT(reply_bytes, std::size_t{32} << 20);

  if (!testing_support::own_allocator) GTEST_SKIP() << "a sanitizer's allocator: no figures to compare";
  const std::size_t baseline = testing_support::resident_bytes();
  if (!testing_support::reset_peak()) GTEST_SKIP() << "no peak-memory reset in this kernel";
  std::size_t held = 0;
  {
    const auto again = list();
    ASSERT_TRUE(again.ok);
    ASSERT_EQ(again.json.size(), reply_bytes);
    held = testing_support::resident_bytes();
  }
  const std::size_t peak = testing_support::peak_resident_bytes();
  const std::size_t after = testing_support::resident_bytes();
  const auto mib = [baseline](std::size_t bytes) {
    return (static_cast<double>(bytes) - static_cast<double>(baseline)) / (1 << 20);
  };
  std::cout << "reply " << static_cast<double>(reply_bytes) / (1 << 20) << " MiB; against the baseline of "
            << static_cast<double>(baseline) / (1 << 20) << " MiB: before the first call " << mib(at_start)
            << " MiB, peak " << mib(peak) << " MiB, answered " << mib(held) << " MiB, after " << mib(after)
            << " MiB\n";
  EXPECT_LT(peak - baseline, 4 * reply_bytes);
  // Answered, the page's copy (the test's here) is all that is left of it.
  EXPECT_LT(held, baseline + reply_bytes + (std::size_t{24} << 20));
  EXPECT_LT(after, baseline + (std::size_t{24} << 20));
}

TEST_F(CommandsTest, ConversationIdsOutsideSigned64BitsAreRefusedBeforeAnyRequest) {
  sign_in();
  const auto before = server.api().requests().size();
  for (const OrderedJson& id : {OrderedJson("1"), OrderedJson(1.5), OrderedJson(9223372036854775808ull),
                                OrderedJson(nullptr)}) {
    EXPECT_TRUE(call("get_conversation", {{"id", id}}).error().starts_with("命令 get_conversation 的参数 id 无效："))
        << id.dump();
  }
  EXPECT_EQ(server.api().requests().size(), before);
  (void)call("get_conversation", {{"id", INT64_MIN}});
  EXPECT_EQ(server.api().requests().back().path, "/api/v1/conversations/-9223372036854775808");
}

TEST_F(CommandsTest, AnExpiredTokenIsDeletedAndLaterCallsAskNobody) {
  app.vault.save_token(server_url(), "stale").value();
  EXPECT_TRUE(signed_out(call("list_conversations")));
  EXPECT_TRUE(app.vault.tokens().empty());
  const auto before = server.api().requests().size();
  EXPECT_TRUE(signed_out(call("get_conversation", {{"id", 1}})));
  EXPECT_EQ(server.api().requests().size(), before);
}

// --- chat ------------------------------------------------------------------

TEST_F(CommandsTest, ChatStreamsEventsToTheChannelInOrder) {
  sign_in();
  auto reply = call("chat_send", chat_args({{"message", "你好"}, {"agent_mode", true}, {"extra", 1}}));
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_TRUE(reply.value().is_null());
  EXPECT_EQ(server.api().requests().back().body, R"({"message":"你好","regenerate":false,"agent_mode":true})");

  const auto texts = channel_texts();
  ASSERT_GE(texts.size(), 3u);
  // Members of data objects in name order; event before data.
  EXPECT_EQ(texts[0], R"({"event":"meta","data":{"conversation_id":2,"model":"demo-model"}})");
  EXPECT_EQ(texts[1],
            R"({"event":"tool_call","data":{"arguments":{"query":"你好"},"name":"search_cases"}})");
  EXPECT_EQ(texts[2], R"({"event":"delta","data":{"text":"你好！这是演"}})");
  for (std::size_t i = 0; i < app.platform.channel_messages().size(); ++i) {
    EXPECT_EQ(app.platform.channel_messages()[i].index, i);
  }
}

TEST_F(CommandsTest, AnAnswerNeverOvertakesTheMessagesOfItsChannel) {
  // The page falls behind while the server finishes its answer: the call's
  // answer must wait until the page has the whole stream, or the page would
  // end the view (and drop the channel) before the last pieces arrive.
  sign_in();
  app.platform.hold_channel_messages(true);
  auto chat = app.platform.start_call(testing_support::kShellPage, "chat_send", chat_args({{"message", "x"}}));
  // The first hand-over comes after the chat has taken its cancel slot,
  // which it empties when it ends.
  ASSERT_TRUE(app.platform.wait_for_channel_messages(1, 30s));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (app.state().chat_cancel.get() != nullptr) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the chat never ends";
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(chat.reply().has_value()) << "answered while the page still held messages";

  app.platform.hold_channel_messages(false);
  auto reply = app.platform.wait(chat, 30s);
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto messages = app.platform.channel_messages();
  ASSERT_GE(messages.size(), 3u);
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].index, i);
}

TEST_F(CommandsTest, EventsWithoutJsonDataAreSkipped) {
  sign_in();
  use_server(fault_base("mixed"));
  app.vault.save_token(server_url(), app.vault.tokens().begin()->second).value();
  ASSERT_TRUE(call("chat_send", chat_args({{"message", "x"}})).ok);
  const std::vector<std::string> expected = {
      R"({"event":"meta","data":{"conversation_id":1}})",
      R"({"event":"message","data":{"content":"unnamed"}})",
      R"({"event":"delta","data":{"a":2,"z":1}})",
      R"({"event":"delta","data":{"content":"last"}})",
  };
  EXPECT_EQ(channel_texts(), expected);
}

TEST_F(CommandsTest, ChatFailures) {
  // No token: nothing sent, no request.
  EXPECT_TRUE(signed_out(call("chat_send", chat_args({{"message", "x"}}))));
  EXPECT_TRUE(app.platform.channel_messages().empty());
  EXPECT_EQ(server.api().count_requests("/chat"), 0u);

  // A body that breaks off: what came stays delivered.
  const std::string token = sign_in();
  use_server(fault_base("break"));
  app.vault.save_token(server_url(), token).value();
  const auto broken = call("chat_send", chat_args({{"message", "x"}}));
  EXPECT_EQ(broken.error(), "无法连接服务器：对话流中断");
  EXPECT_EQ(broken.code, Code::Failed);
  EXPECT_EQ(app.platform.channel_messages().size(), 3u);

  // 401: the token goes, later calls ask nobody.
  use_server(fault_base("unauthorized"));
  app.vault.save_token(server_url(), token).value();
  EXPECT_TRUE(signed_out(call("chat_send", chat_args({{"message", "x"}}))));
  EXPECT_FALSE(app.vault.tokens().contains(server_url()));
  EXPECT_TRUE(signed_out(call("list_conversations")));
  EXPECT_TRUE(app.state().chat_cancel.get() == nullptr);
}

TEST_F(CommandsTest, ChatRequestDecoding) {
  sign_in();
  struct Case {
    OrderedJson req;
    std::string error;
  };
  const Case cases[] = {
      {{{"message", "x"}, {"regenerate", nullptr}}, "命令 chat_send 的参数 regenerate 无效：应为布尔值"},
      {{{"message", "x"}, {"agent_mode", "yes"}}, "命令 chat_send 的参数 agent_mode 无效：应为布尔值"},
      {{{"message", "x"}, {"conversation_id", 1.5}}, "命令 chat_send 的参数 conversation_id 无效：应为 64 位整数"},
      {{{"message", 5}}, "命令 chat_send 的参数 message 无效：应为字符串"},
      {{{"model", "m"}}, "命令 chat_send 的参数 message 无效：缺少必填参数"},
      {"text", "命令 chat_send 的参数 req 无效：应为对象"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("chat_send", chat_args(c.req)).error(), c.error) << c.req.dump();
  EXPECT_EQ(server.api().count_requests("/chat"), 0u);

  ASSERT_TRUE(call("chat_send", chat_args({{"message", " x "}, {"conversation_id", 1}, {"model", nullptr},
                                           {"regenerate", true}})).ok);
  EXPECT_EQ(server.api().requests().back().body,
            R"({"message":" x ","conversation_id":1,"regenerate":true,"agent_mode":false})");
}

TEST_F(CommandsTest, CancelWithNothingRunningChangesNothing) {
  auto reply = call("chat_cancel");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value().is_null());
}

TEST_F(CommandsTest, CancelEndsTheStreamWithAborted) {
  const std::string token = sign_in();
  use_server(fault_base("slow"));
  app.vault.save_token(server_url(), token).value();
  auto chat = std::async(std::launch::async, [&] { return call("chat_send", chat_args({{"message", "x"}})); });
  ASSERT_TRUE(app.platform.wait_for_channel_messages(1, 10s));

  auto cancelled = call("chat_cancel");
  ASSERT_TRUE(cancelled.ok);
  auto reply = chat.get();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_TRUE(reply.value().is_null());
  const auto texts = channel_texts();
  EXPECT_EQ(texts.back(), R"({"event":"aborted","data":{}})");
  EXPECT_LT(texts.size(), 10u);  // the slow answer was far from done
  EXPECT_TRUE(app.state().chat_cancel.get() == nullptr);
}

TEST_F(CommandsTest, ACancelBeforeTheStreamStartsIsNotLost) {
  // Slot filled but the stream not yet listening: the permit waits for it.
  const std::string token = sign_in();
  use_server(fault_base("no-head"));
  app.vault.save_token(server_url(), token).value();
  auto chat = std::async(std::launch::async, [&] { return call("chat_send", chat_args({{"message", "x"}})); });
  while (app.state().chat_cancel.get() == nullptr) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(call("chat_cancel").ok);
  auto reply = chat.get();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(channel_texts(), std::vector<std::string>{R"({"event":"aborted","data":{}})"});
}

TEST_F(CommandsTest, AFloodIsReadNoFasterThanThePageTakesItAndStopsAtOnce) {
  // The server writes numbered deltas as fast as it can; the page takes
  // nothing until the test lets it.
  const std::string token = sign_in();
  use_server(fault_base("flood"));
  app.vault.save_token(server_url(), token).value();
  app.platform.hold_channel_messages(true);
  auto chat = app.platform.start_call(testing_support::kShellPage, "chat_send", chat_args({{"message", "x"}}));
  ASSERT_TRUE(app.platform.wait_for_channel_messages(1, 10s));

  // The stream comes to rest: the server is held back by the connection, a
  // bounded backlog waits in the channel, and the page got one hand-over.
  std::uint64_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    std::this_thread::sleep_for(500ms);
    const std::uint64_t now = server.api().flooded_bytes();
    if (now == written) break;
    written = now;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server is never held back";
  }
  EXPECT_LT(written, 64u << 20);  // socket buffers and the backlog, not the flood
  const std::size_t first = app.platform.channel_messages().size();
  EXPECT_LE(first, 256u);

  // As the page takes hand-overs, the stream goes on, far beyond the
  // backlog: the server is let go again each time the page has caught up.
  while (server.api().flooded_bytes() < written + (1u << 20)) {
    const std::size_t before = app.platform.channel_messages().size();
    app.platform.release_channel_messages();
    ASSERT_TRUE(app.platform.wait_for_channel_messages(before + 1, 10s))
        << before << " messages; the server wrote " << server.api().flooded_bytes() << " bytes, "
        << server.api().dropped_streams() << " dropped";
  }

  // Stop: the server sees the client leave while the page is still behind.
  ASSERT_TRUE(call("chat_cancel").ok);
  for (int i = 0; i < 500 && server.api().dropped_streams() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.api().dropped_streams(), 1u);

  app.platform.hold_channel_messages(false);
  auto reply = app.platform.wait(chat, 60s);
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto messages = app.platform.channel_messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back().json, R"({"event":"aborted","data":{}})");
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i].index, i);
    ASSERT_EQ(messages[i].json, R"({"event":"delta","data":{"text":")" + std::to_string(i) + R"( "}})");
  }
}

}  // namespace
}  // namespace corvane
