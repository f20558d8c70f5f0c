/*
 * Follows a page's call through the dispatcher: is the caller allowed, is the body well formed, is
 * the command known, do its arguments decode, and only then does the command run, on the main
 * thread or on a worker. The reply carries JSON text, or an error text with a code. The fixture
 * registers small commands that succeed, fail, throw or stream, and connects the headless
 * platform's calls to the dispatcher. Its counter `ran` lets tests prove that a rejected call did
 * not reach a command's body.
 */
#include "app/surface/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/platform/headless/headless_platform.hpp"
#include "core/log.hpp"
#include "app/platform/headless/memory_vault.hpp"
#include "app/surface/worker_pool.hpp"
#include "core/http.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessPlatform;

// A page of the application itself, which may call commands. The tests of refused callers use
// other addresses.
const std::string kPage = "corvane://localhost/index.html";

// `decode` turns the raw arguments into this type before the command's body runs. A missing or
// non-string `text` therefore becomes an error naming the argument, and the body is not entered.
struct TextArgs {
  std::string text;
  static TextArgs decode(const Args& args) { return {args.string("text")}; }
};

// The page passes a channel as an object holding its number under "__corvane_channel__"; a bare
// number is rejected as an argument.
struct StreamArgs {
  std::int64_t count;
  std::shared_ptr<Channel> channel;
  static StreamArgs decode(const Args& args) {
    return {args.int64("count"), args.channel("onEvent")};
  }
};

// One dispatcher with its real worker pool and a headless platform, built anew for each test.
// Tests either go through `platform.call`, which waits for the reply, or hand a call to
// `dispatcher.handle` with a reply function of their own.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    table.add<TextArgs>("echo", Runs::MainThread, [this](AppContext&, TextArgs a) -> CommandOutcome {
      ++ran;
      // Recorded so that a test can compare it with its own thread.
      body_thread = std::this_thread::get_id();
      return Json{{"text", a.text}};
    });
    table.add<NoArgs>("fails", Runs::MainThread, [this](AppContext&, NoArgs) -> CommandOutcome {
      ++ran;
      return fail(std::string("出错了"));
    });
    table.add<NoArgs>("expired", Runs::Worker, [](AppContext&, NoArgs) -> CommandOutcome {
      // Fails with a code of its own, where a plain text as in "fails" gets the general code
      // Failed.
      return fail(CallFailure(CallFailure::Code::Unauthorized, "UNAUTHORIZED"));
    });
    table.add<NoArgs>("fails_bad_utf8", Runs::MainThread, [](AppContext&, NoArgs) -> CommandOutcome {
      // The literal is split because a hex escape takes in every hex digit that follows, and "b"
      // is one.
      return fail(std::string("a\xFF" "b"));
    });
    table.add<NoArgs>("throws", Runs::Worker, [](AppContext&, NoArgs) -> CommandOutcome {
      throw std::runtime_error("boom");
    });
    table.add<NoArgs>("throws_main", Runs::MainThread, [](AppContext&, NoArgs) -> CommandOutcome {
      // Not derived from std::exception, so there is no message to pass on: the reply names the
      // command and ends there.
      throw 42;
    });
    table.add<NoArgs>("bad_utf8", Runs::MainThread, [](AppContext&, NoArgs) -> CommandOutcome {
      return Json(std::string("a\xFF" "b"));
    });
    table.add<NoArgs>("rendezvous", Runs::Worker, [this](AppContext&, NoArgs) -> CommandOutcome {
      // Each run counts down once and the latch starts at 2, so one test can hold one pair of
      // calls. A third would take it below zero, which std::latch does not permit.
      meeting.count_down();
      // Both calls must be running at once to get past this point in time.
      auto deadline = std::chrono::steady_clock::now() + 5s;
      // Polls against a deadline instead of blocking, so a pool that runs one job at a time
      // produces the failure "alone" and not a hang.
      while (!meeting.try_wait()) {
        if (std::chrono::steady_clock::now() > deadline) return fail(std::string("alone"));
        std::this_thread::sleep_for(1ms);
      }
      return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()) != 0);
    });
    table.add<StreamArgs>("stream", Runs::Worker, [](AppContext&, StreamArgs a) -> CommandOutcome {
      for (std::int64_t i = 0; i < a.count; ++i) a.channel->send(Json{{"n", i}});
      return Json(nullptr);
    });
    platform.set_call_handler([this](platform::PageCall call) { dispatcher.handle(std::move(call)); });
    // Until a state is installed, calls are answered as not ready; a later test uses a context
    // without one to show this.
    ctx.install_state(std::make_unique<AppState>("settings.json", derive_initial_values({})));
  }
  // Members are destroyed in reverse order, so the dispatcher, the table, the latch and the
  // context would go before the pool. Stopping the workers first keeps a running job from using
  // them afterwards.
  ~DispatcherTest() override { workers.shutdown(); }

  HeadlessPlatform platform;
  MemoryVault vault;
  // The rendezvous test needs at least two workers at the same time.
  WorkerPool workers{3};
  http::Engine network;
  Log log{LogConfig{}};
  // Built from the five members above it, so it has to be declared after them.
  AppContext ctx{platform, vault, workers, network, log};
  CommandTable table;
  Dispatcher dispatcher{ctx, table};
  // Counts the bodies of "echo" and "fails" only; the other commands leave it alone.
  std::atomic<int> ran{0};
  std::thread::id body_thread;
  std::latch meeting{2};
};

TEST_F(DispatcherTest, AnswersResultsAndFailures) {
  // The extra argument is not an error: decoding reads the names it knows and passes over the
  // rest.
  auto reply = platform.call(kPage, "echo", {{"text", "你好"}, {"ignored", 1}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value(), (Json{{"text", "你好"}}));

  reply = platform.call(kPage, "fails");
  EXPECT_FALSE(reply.ok);
  // A failure travels as JSON too, so the raw text includes the quotation marks.
  EXPECT_EQ(reply.json, "\"出错了\"");
}

TEST_F(DispatcherTest, RefusedCallersRunNoCommandCode) {
  for (const char* page : {"https://private.test/", "http://corvane.example/", "about:blank"}) {
    auto reply = platform.call(page, "echo", {{"text", "x"}});
    EXPECT_EQ(reply.error(), "命令调用被拒绝：此页面无权调用 echo") << page;
    // Refused before the arguments are looked at.
    EXPECT_EQ(platform.call(page, "echo").error(), "命令调用被拒绝：此页面无权调用 echo");
    // The check covers the window commands as well as those in the table; the drag count at the
    // end shows that no drag was started.
    EXPECT_EQ(platform.call(page, "window.start_dragging").error(),
              "命令调用被拒绝：此页面无权调用 window.start_dragging");
  }
  // The page is the right one here, but the call comes from a window labelled "other", and that
  // alone is enough for a refusal.
  EXPECT_EQ(platform.call(kPage, "echo", {{"text", "x"}}, "other").error(),
            "命令调用被拒绝：此页面无权调用 echo");
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(platform.drag_count(), 0);
}

TEST_F(DispatcherTest, RejectsMalformedBodiesUnknownNamesAndBadArguments) {
  // The last body begins with a complete, valid call; the text after it still makes the whole body
  // invalid.
  for (const char* body : {"", "not json", "[]", "{}", R"({"args": {}})", R"({"cmd": 5})",
                           R"({"cmd": "echo", "args": [1]})", R"({"cmd": "echo", "args": "x"})",
                           R"({"cmd": "echo", "args": {"text": "x"}} trailing)"}) {
    EXPECT_EQ(platform.call_raw(kPage, body).error(), "命令调用格式无效") << body;
  }
  // Command names are compared with regard to case.
  EXPECT_EQ(platform.call(kPage, "Echo").error(), "未知命令：Echo");
  EXPECT_EQ(platform.call(kPage, "window.close").error(), "未知命令：window.close");
  EXPECT_EQ(platform.call(kPage, "echo", {{"text", 5}}).error(),
            "命令 echo 的参数 text 无效：应为字符串");
  EXPECT_EQ(platform.call_raw(kPage, R"({"cmd": "echo"})").error(),
            "命令 echo 的参数 text 无效：缺少必填参数");
  // Has to stand before the last call, because "fails" does reach its body and raises the counter.
  EXPECT_EQ(ran, 0);
  // A missing or null arguments object stands for {}.
  EXPECT_TRUE(platform.call_raw(kPage, R"({"cmd": "fails", "args": null})").error() == "出错了");
}

TEST_F(DispatcherTest, EveryFailureCarriesItsCodeBesideTheText) {
  using Code = CallFailure::Code;
  const std::string other = "https://private.test/";
  struct Case {
    std::string page;
    std::string body;
    Code code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {other, R"({"cmd":"echo","args":{"text":"x"}})", Code::Refused, "命令调用被拒绝：此页面无权调用 echo"},
      {kPage, "not json", Code::InvalidCall, "命令调用格式无效"},
      {kPage, R"({"cmd": "echo", "args": [1]})", Code::InvalidCall, "命令调用格式无效"},
      {kPage, R"({"cmd": "Echo"})", Code::UnknownCommand, "未知命令：Echo"},
      {kPage, R"({"cmd": "echo", "args": {"text": 5}})", Code::InvalidArguments, "命令 echo 的参数 text 无效：应为字符串"},
      {kPage, R"({"cmd": "fails"})", Code::Failed, "出错了"},
      {kPage, R"({"cmd": "throws"})", Code::Failed, "命令 throws 执行失败：boom"},
      // A command's own code comes through a worker unchanged.
      {kPage, R"({"cmd": "expired"})", Code::Unauthorized, "UNAUTHORIZED"},
      // The text reaches the page as a string: bad bytes are replaced.
      {kPage, R"({"cmd": "fails_bad_utf8"})", Code::Failed, "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    const auto reply = platform.call_raw(c.page, c.body);
    ASSERT_FALSE(reply.ok) << c.body;
    EXPECT_EQ(reply.code, c.code) << c.body;
    EXPECT_EQ(reply.error(), c.text) << c.body;
  }
  // A successful reply has no code at all.
  EXPECT_EQ(platform.call(kPage, "echo", {{"text", "x"}}).code, std::nullopt);

  // What the platform's reply gets, without the headless backend between.
  std::promise<platform::CallAnswer> answered;
  // "expired" runs on a worker, and nothing drains the main thread here, so the reply has to
  // arrive without its help. The promise carries it across threads.
  dispatcher.handle({"main", kPage, R"({"cmd": "expired"})",
                     [&answered](platform::CallAnswer a) { answered.set_value(std::move(a)); }});
  auto future = answered.get_future();
  // A bounded wait before `get`, which would otherwise block for ever if no reply came.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto answer = future.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), CallFailure(Code::Unauthorized, "UNAUTHORIZED"));
  EXPECT_EQ(platform::code_name(answer.error().code), "unauthorized");
}

TEST_F(DispatcherTest, CommandsBeforeStartUpAreNotReady) {
  // Shares the fixture's parts but has no state installed, as during start-up.
  AppContext fresh(platform, vault, workers, network, log);
  Dispatcher early(fresh, table);
  // Takes the place of the fixture's handler and refers to the local `early`, so no call may come
  // through the platform once this test has returned.
  platform.set_call_handler([&](platform::PageCall call) { early.handle(std::move(call)); });
  EXPECT_EQ(platform.call(kPage, "echo", {{"text", "x"}}).error(), "应用尚未就绪");
  EXPECT_EQ(platform.call(kPage, "echo", {{"text", "x"}}).code, CallFailure::Code::NotReady);
  EXPECT_EQ(ran, 0);
}

TEST_F(DispatcherTest, MainThreadCommandsAnswerBeforeTheHandlerReturns) {
  std::optional<std::string> answer;
  // The answer is read straight after `handle` with no waiting, so a command moved to a worker
  // would leave it empty or set it too late.
  dispatcher.handle({"main", kPage, R"({"cmd": "echo", "args": {"text": "now"}})",
                     [&](platform::CallAnswer a) { answer = a ? "ok " + *a : "err " + a.error().text; }});
  EXPECT_EQ(answer, R"(ok {"text":"now"})");
  EXPECT_EQ(body_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, WorkerCommandsRunConcurrently) {
  std::promise<std::string> first, second;
  auto reply_to = [](std::promise<std::string>& p) {
    return [&p](platform::CallAnswer a) { p.set_value(a ? "ok " + *a : "err " + a.error().text); };
  };
  // Both calls are handed over before either is waited for. Waiting after the first would leave it
  // alone at the latch until its five seconds ran out.
  dispatcher.handle({"main", kPage, R"({"cmd": "rendezvous"})", reply_to(first)});
  dispatcher.handle({"main", kPage, R"({"cmd": "rendezvous"})", reply_to(second)});
  auto a = first.get_future(), b = second.get_future();
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(a.get(), "ok true");
  EXPECT_EQ(b.get(), "ok true");
}

TEST_F(DispatcherTest, ExceptionsBecomeRejections) {
  EXPECT_EQ(platform.call(kPage, "throws").error(), "命令 throws 执行失败：boom");
  // Thrown on the main thread as a plain int; it has to be caught there, or it would leave through
  // the platform's call.
  EXPECT_EQ(platform.call(kPage, "throws_main").error(), "命令 throws_main 执行失败");
  // The process and the pool survive.
  EXPECT_TRUE(platform.call(kPage, "echo", {{"text", "still here"}}).ok);
}

TEST_F(DispatcherTest, InvalidUtf8InResultsIsReplacedNotFatal) {
  auto reply = platform.call(kPage, "bad_utf8");
  ASSERT_TRUE(reply.ok);
  // EF BF BD is U+FFFD, the replacement character, in place of the single bad byte; the letters
  // around it survive.
  EXPECT_EQ(reply.value(), "a\xEF\xBF\xBD" "b");
}

TEST_F(DispatcherTest, ChannelMessagesAreNumberedInSendOrder) {
  auto reply = platform.call(kPage, "stream", {{"count", 200}, {"onEvent", {{"__corvane_channel__", 7}}}});
  ASSERT_TRUE(reply.ok) << reply.json;
  auto messages = platform.channel_messages();
  // The messages are counted right after the reply, so all 200 have to be delivered by the time
  // the call is answered.
  ASSERT_EQ(messages.size(), 200u);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].label, "main");
    EXPECT_EQ(messages[i].channel_id, 7u);
    // Numbering starts at 0 and has no gaps, which gives the page a way to restore the order of
    // sending.
    EXPECT_EQ(messages[i].index, i);
    EXPECT_EQ(messages[i].json, "{\"n\":" + std::to_string(i) + "}");
  }
  EXPECT_EQ(platform.call(kPage, "stream", {{"count", 1}, {"onEvent", 7}}).error(),
            "命令 stream 的参数 onEvent 无效：应为通道");
}

}  // namespace
}  // namespace corvane
