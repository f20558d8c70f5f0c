/*
 * Runs ApiClient against local servers and checks both sides of each exchange: the request as the
 * demo server recorded it, and the value or ApiError that the client returned. The fixtures build
 * on DemoServerTest, whose base() leads to normal answers and whose fault_base() selects a named
 * misbehaviour. Plain replies are covered first, then address, connection and certificate
 * failures, then the chat stream with its events, cancellation, time-outs and flow gate. Error
 * texts are compared literally, so a change of wording in the client has to be repeated here. The
 * cancellation, time-out and gate tests depend on real elapsed time.
 */
#include "core/api_client.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "api/demo_fixture.hpp"
#include "api/silent_server.hpp"
#include "core/cancel_notifier.hpp"
#include "core/flow_gate.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing_support::client_for;
using testing_support::DemoServerTest;
using Kind = ApiError::Kind;
using OrderedJson = nlohmann::ordered_json;

class ApiClientTest : public DemoServerTest {
 protected:
  // Signs in through a client of its own. A failed sign-in is recorded as a test failure and gives
  // an empty token, so the calling test runs on instead of dereferencing an error.
  std::string sign_in_token() {
    auto client = client_for(base());
    auto login = client.sign_in("demo", testing_support::kDemoPassword);
    EXPECT_TRUE(login.ok());
    return login ? login->access_token : std::string();
  }

  // Copies the server's request list into the fixture, because the returned reference must outlive
  // the call. The next call replaces that copy, so a reference obtained earlier must not be used
  // after it.
  const devserver::RecordedRequest& last_request() {
    recorded = server.api().requests();
    if (recorded.empty()) throw std::runtime_error("no request reached the server");
    return recorded.back();
  }

  std::vector<devserver::RecordedRequest> recorded;
};

ChatRequest ask(std::string message) {
  ChatRequest request;
  request.message = std::move(message);
  return request;
}

// Runs a chat to its end on the calling thread. Each view is turned into a StreamEvent of its own
// so that the events can be examined after the callback has returned; the outcome goes through
// `end`, overwriting what was there.
std::vector<StreamEvent> collect_chat(ApiClient& client, const std::string& token,
                                      const ChatRequest& request, Result<ChatEnd, ApiError>* end) {
  std::vector<StreamEvent> events;
  *end = client.stream_chat(token, request, [&](const StreamEventView& e) { events.push_back(e.to_event()); });
  return events;
}

TEST(ApiClientAddress, RejectedAddressFailsAtConstructionWithItsText) {
  // An address made only of blanks counts as empty, not as malformed.
  auto empty = ApiClient::create("   ", testing_support::test_engine());
  ASSERT_FALSE(empty.ok());
  // The extra parentheses keep the preprocessor from splitting the braced initialiser at its comma
  // into two macro arguments.
  EXPECT_EQ(empty.error(), (ApiError{Kind::Address, "服务器地址不能为空"}));
  auto scheme = ApiClient::create("ftp://example.com", testing_support::test_engine());
  ASSERT_FALSE(scheme.ok());
  EXPECT_EQ(to_command_text(scheme.error()), "仅支持 http/https 协议");
}

// An address that already ends in the API prefix does not get it twice, while one with another
// path, such as "/tenant", has the prefix added after it. server_url() returns the text as given,
// trailing slash included.
TEST(ApiClientAddress, UrlsCarryOneApiPrefixAndKeepTheStoredText) {
  auto client = client_for("https://corvane.example/api/v1/");
  EXPECT_EQ(client.url_for("/auth/me"), "https://corvane.example/api/v1/auth/me");
  EXPECT_EQ(client.server_url(), "https://corvane.example/api/v1/");
  EXPECT_EQ(client_for("http://10.0.0.5:8000/tenant").url_for("/chat"),
            "http://10.0.0.5:8000/tenant/api/v1/chat");
}

// Address and Server texts pass through unchanged, even when empty. Only Network texts get the
// "cannot reach the server" lead-in, and Unauthorized becomes a fixed word whatever its text.
TEST(ApiErrorText, EachKindBecomesItsCommandText) {
  EXPECT_EQ(to_command_text({Kind::Unauthorized, ""}), "UNAUTHORIZED");
  EXPECT_EQ(to_command_text({Kind::Address, "服务器地址无效：x"}), "服务器地址无效：x");
  EXPECT_EQ(to_command_text({Kind::Server, ""}), "");
  EXPECT_EQ(to_command_text({Kind::Network, "对话流中断"}), "无法连接服务器：对话流中断");
}

// The unset conversation and model are left out of the body altogether rather than sent as null,
// whereas the two flags are written even when false. The blanks around the second message must
// survive.
TEST(ChatRequestBody, MembersInOrderAndOptionalOnesOnlyWhenSet) {
  EXPECT_EQ((ChatRequest{"hi", {}, {}, false, false}.to_json_text()),
            R"({"message":"hi","regenerate":false,"agent_mode":false})");
  EXPECT_EQ((ChatRequest{" 你好 ", -7, "m1", true, true}.to_json_text()),
            R"({"message":" 你好 ","conversation_id":-7,"model":"m1","regenerate":true,"agent_mode":true})");
}

TEST_F(ApiClientTest, SignInTrimsTheUserNameOnlyAndSendsNoAuthorization) {
  auto client = client_for(base());
  // The blanks around the name mix ASCII white space with U+3000, the ideographic space, so
  // trimming ASCII alone would not pass.
  auto login = client.sign_in(" \t\u3000demo\u3000\n", testing_support::kDemoPassword);
  ASSERT_TRUE(login.ok()) << login.error().text;
  EXPECT_FALSE(login->access_token.empty());
  EXPECT_EQ(login->user["username"], "demo");

  const auto& request = last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v1/auth/login");
  // The password keeps its outer blanks, since they may be part of it; only the name arrives
  // trimmed.
  EXPECT_EQ(request.body, R"({"password":" secret pass ","username":"demo"})");
  EXPECT_EQ(request.header("User-Agent"), "Corvane-Desktop/0.1.0");
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_FALSE(request.headers.contains("Authorization"));
}

TEST_F(ApiClientTest, AuthorisedReadsSendTheBearerTokenToTheirPaths) {
  const std::string token = sign_in_token();
  auto client = client_for(base());

  auto me = client.current_user(token);
  ASSERT_TRUE(me.ok()) << me.error().text;
  EXPECT_EQ(*me, (OrderedJson{{"id", 1}, {"username", "demo"}, {"display_name", "演示用户"}}));
  EXPECT_EQ(last_request().header("Authorization"), "Bearer " + token);
  EXPECT_EQ(last_request().header("Accept"), "*/*");
  EXPECT_EQ(last_request().method, "GET");

  auto list = client.conversations(token);
  ASSERT_TRUE(list.ok());
  // A conversation list is handed over as the server's raw JSON text, so the test parses it
  // itself; current_user() above returns parsed JSON.
  const auto entries = OrderedJson::parse(list->text());
  ASSERT_TRUE(entries.is_array());
  EXPECT_EQ(entries[0]["title"], "欢迎使用演示服务器");
  EXPECT_EQ(last_request().path, "/api/v1/conversations");

  auto one = client.conversation(token, 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(OrderedJson::parse(one->text())["messages"][1]["role"], "assistant");

  // An error reply to a valid token surfaces as a Server error with the server's own text.
  EXPECT_EQ(client.conversation(token, 42).error(), (ApiError{Kind::Server, "会话不存在"}));
  EXPECT_EQ(last_request().path, "/api/v1/conversations/42");
  (void)client.conversation(token, -1);
  // The outcome is discarded above because only the path matters here: a negative id is written
  // with its sign.
  EXPECT_EQ(last_request().path, "/api/v1/conversations/-1");
}

TEST_F(ApiClientTest, CredentialAndTokenRejections) {
  auto client = client_for(base());
  // A refused sign-in keeps the server's own message.
  EXPECT_EQ(client.sign_in("demo", "secret pass").error(), (ApiError{Kind::Server, "用户名或密码错误"}));
  // On these reads a rejected token becomes Unauthorized, the kind that callers can tell apart
  // from an ordinary server message.
  EXPECT_EQ(client.current_user("not-a-token").error().kind, Kind::Unauthorized);
  EXPECT_EQ(client.conversations("").error().kind, Kind::Unauthorized);
  // A token that would break the header line is never sent.
  const auto asked = server.api().requests().size();
  EXPECT_EQ(client.current_user("t\r\nX-Injected: 1").error().kind, Kind::Network);
  EXPECT_EQ(client.stream_chat("t\n", ChatRequest{"x", {}, {}, false, false}, [](const StreamEventView&) {}).error().kind,
            Kind::Network);
  // Both calls with a line break in the token failed before anything went out, so the count taken
  // before them still holds.
  EXPECT_EQ(server.api().requests().size(), asked);
}

// One fault of the demo server, the operation that meets it and the outcome.
struct FaultCase {
  const char* fault;
  // The operation matters as well as the fault: the same reply may mean different things to a
  // sign-in and to an authorised read.
  enum class Op { SignIn, CurrentUser, Conversations } op;
  Kind kind;
  std::string text;  // exact, or the prefix for Network texts
};

// Joins the demo server with a table row, so each row runs as a separate test with its own fixture
// object.
class ApiClientFaults : public DemoServerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ApiClientFaults, StatusAndBodyGiveTheRightError) {
  const FaultCase& c = GetParam();
  auto client = client_for(fault_base(c.fault));
  // Starts out as a success. The operations whose value has another type copy only their error
  // into it, so an unexpected success stays visible and fails the ASSERT below.
  Result<OrderedJson, ApiError> outcome = OrderedJson();
  switch (c.op) {
    case FaultCase::Op::SignIn: {
      auto login = client.sign_in("demo", testing_support::kDemoPassword);
      if (!login) outcome = fail(login.error());
      break;
    }
    case FaultCase::Op::CurrentUser:
      outcome = client.current_user("whatever");
      break;
    case FaultCase::Op::Conversations: {
      auto list = client.conversations("whatever");
      if (!list) outcome = fail(list.error());
      break;
    }
  }
  ASSERT_FALSE(outcome.ok()) << c.fault;
  EXPECT_EQ(outcome.error().kind, c.kind) << c.fault << ": " << outcome.error().text;
  // Network texts may end in details such as the parser's position, so only their beginning is
  // fixed; the other kinds must match in full.
  if (c.kind == Kind::Network) {
    EXPECT_TRUE(outcome.error().text.starts_with(c.text)) << c.fault << ": " << outcome.error().text;
  } else {
    EXPECT_EQ(outcome.error().text, c.text) << c.fault;
  }
}

using Op = FaultCase::Op;
// "unauthorized" appears twice on purpose: a sign-in keeps the server's message as a Server error,
// while an authorised read gives Unauthorized with no text. The "detail" rows pin the odd values:
// an empty detail stays empty and a null one becomes "null", and neither falls back to the HTTP
// status text that the 500 rows expect.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiClientFaults,
    ::testing::Values(
        FaultCase{"unauthorized", Op::SignIn, Kind::Server, "登录已失效，请重新登录"},
        FaultCase{"unauthorized", Op::CurrentUser, Kind::Unauthorized, ""},
        FaultCase{"invalid", Op::Conversations, Kind::Server,
                  R"([{"loc":["body","username"],"msg":"field required","type":"value_error.missing"}])"},
        FaultCase{"html-500", Op::CurrentUser, Kind::Server, "请求失败（HTTP 500）"},
        FaultCase{"empty-500", Op::SignIn, Kind::Server, "请求失败（HTTP 500）"},
        FaultCase{"json-500", Op::Conversations, Kind::Server, "请求失败（HTTP 500）"},
        FaultCase{"detail-empty", Op::CurrentUser, Kind::Server, ""},
        FaultCase{"detail-null", Op::CurrentUser, Kind::Server, "null"},
        FaultCase{"bad-utf8-400", Op::CurrentUser, Kind::Server, "bad \uFFFD byte"},
        FaultCase{"not-json", Op::CurrentUser, Kind::Network, "无法解析服务器回复："},
        FaultCase{"two-values", Op::Conversations, Kind::Network, "无法解析服务器回复："},
        FaultCase{"login-no-user", Op::SignIn, Kind::Network, "无法解析服务器回复：登录回复缺少 user"},
        FaultCase{"login-numeric-token", Op::SignIn, Kind::Network,
                  "无法解析服务器回复：登录回复的 access_token 应为字符串"},
        FaultCase{"huge", Op::CurrentUser, Kind::Network, "服务器回复过大（超过 32 MiB）"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and requires them
      // to be unique. The operation's number separates rows that share a fault: "unauthorized_0"
      // for the sign-in, "unauthorized_1" for the read.
      std::string name = std::string(info.param.fault) + "_" + std::to_string(static_cast<int>(info.param.op));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(ApiClientNetwork, RefusedConnectionNamesTheCauseInPlainWords) {
  // A port that was free a moment ago and has nobody listening.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes bind() pick a free one; getsockname()
  // then reads back which one it was. The socket never listens and is closed before the client
  // connects.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);

  auto client = client_for("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  auto outcome = client.current_user("t");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, Kind::Network);
  const std::string text = to_command_text(outcome.error());
  // The client's plain-language cause has to come first, directly after the general lead-in.
  EXPECT_TRUE(text.starts_with("无法连接服务器：服务器拒绝连接或无法到达")) << text;
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;  // libcurl's detail follows
}

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
class TlsTest : public ::testing::Test {
 protected:
  // Makes a fresh key and certificate for each test. The process id and the test name in the
  // directory keep parallel runs from overwriting each other's files.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("corvane-tls-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    // "-nodes" leaves the key without a passphrase, so nothing prompts during the run. The address
    // is also given as an IP subjectAltName, the entry that a numeric host is matched against.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir / "key.pem").string() +
        "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    // Without a usable openssl tool the test is skipped rather than failed. A skip in SetUp() also
    // keeps the test body from running.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
  }
  // Runs after a skipped test too, so the directory does not stay behind.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// Two clients ask the same server with the same token, and the extra CA file is the only
// difference between them. The refusal of the second can therefore only come from certificate
// verification.
TEST_F(TlsTest, TrustedThroughTheExtraCaOnlyAndNeverUnverified) {
  devserver::DemoServer server(testing_support::quick_demo_config(), 0,
                               devserver::TlsFiles{dir / "cert.pem", dir / "key.pem"});
  ASSERT_TRUE(server.ok());
  const std::string token = server.api().issue_token();

  // Being self-signed, the certificate is its own issuer and can serve directly as the CA file.
  auto trusting = client_for(server.base_url(), ApiClientOptions{dir / "cert.pem", {}});
  auto me = trusting.current_user(token);
  ASSERT_TRUE(me.ok()) << me.error().text;
  EXPECT_EQ((*me)["username"], "demo");

  auto plain = client_for(server.base_url());
  auto refused = plain.current_user(token);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, Kind::Network);
  EXPECT_TRUE(refused.error().text.starts_with("服务器证书未通过验证")) << refused.error().text;
}

// The chat stream.

class StreamChatTest : public ApiClientTest {
 protected:
  // The base classes are constructed first, so the server already exists when the token is issued.
  // Taking the token from the server directly leaves no sign-in among the recorded requests.
  StreamChatTest() : token(server.api().issue_token()) {}
  std::string token;
};

// Puts the answer together from the "delta" events and skips the others. Each delta must hold a
// JSON object with a string "text"; anything else throws and fails the test.
std::string joined_content(const std::vector<StreamEvent>& events) {
  std::string text;
  for (const auto& e : events) {
    if (e.event == "delta") text += OrderedJson::parse(e.data)["text"].get<std::string>();
  }
  return text;
}

TEST_F(StreamChatTest, EventsArriveInOrderAndTheRequestIsComposed) {
  auto client = client_for(base());
  Result<ChatEnd, ApiError> end = ChatEnd::Finished;
  auto events = collect_chat(client, token, ChatRequest{"讲个故事", {}, "m2", false, true}, &end);
  ASSERT_TRUE(end.ok()) << end.error().text;
  EXPECT_EQ(*end, ChatEnd::Finished);
  // Has to be an ASSERT, because the lines below index the first events without a check of their
  // own.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].event, "meta");
  EXPECT_EQ(OrderedJson::parse(events[0].data)["model"], "m2");
  EXPECT_EQ(events[1].event, "tool_call");
  EXPECT_EQ(joined_content(events), "你好！这是演示服务器的回答。你的问题是：讲个故事");

  const auto& request = last_request();
  EXPECT_EQ(request.path, "/api/v1/chat");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(request.body, R"({"message":"讲个故事","model":"m2","regenerate":false,"agent_mode":true})");
}

// Takes the undisturbed server's events as the reference, so the test does not depend on the
// wording of the answer. Equal counts are asserted first, since the loop indexes both lists.
TEST_F(StreamChatTest, CrlfAndSplitCharactersGiveTheSameEvents) {
  auto plain = client_for(base());
  auto split = client_for(fault_base("crlf-split"));
  Result<ChatEnd, ApiError> end1 = ChatEnd::Finished, end2 = ChatEnd::Finished;
  auto expected = collect_chat(plain, token, ask("多字节字符"), &end1);
  auto events = collect_chat(split, token, ask("多字节字符"), &end2);
  ASSERT_TRUE(end2.ok()) << end2.error().text;
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, expected[i].event);
    if (i > 0) {  // meta names a new conversation
      EXPECT_EQ(events[i].data, expected[i].data);
    }
  }
}

TEST_F(StreamChatTest, PassesEveryParsedEventThroughIncludingTheUnterminatedLast) {
  auto client = client_for(fault_base("mixed"));
  Result<ChatEnd, ApiError> end = ChatEnd::Finished;
  auto events = collect_chat(client, token, ask("x"), &end);
  ASSERT_TRUE(end.ok());
  // Event data is passed on as text and not validated: "not json" and "{} {}" arrive as they are.
  // "message" is the name that server-sent events give to an event without one, and a line feed
  // inside the data comes from joining several data lines.
  const std::vector<StreamEvent> expected = {
      {"meta", R"({"conversation_id":1})"}, {"delta", "not json"},
      {"message", R"({"content":"unnamed"})"}, {"delta", "{} {}"},
      {"delta", "{\"z\":1,\n\"a\":2}"},       {"delta", R"({"content":"last"})"},
  };
  EXPECT_EQ(events, expected);
}

TEST_F(StreamChatTest, BrokenOrEndlessBodiesEndAsABrokenStream) {
  for (const char* fault : {"break", "endless-line"}) {
    auto client = client_for(fault_base(fault));
    Result<ChatEnd, ApiError> end = ChatEnd::Finished;
    auto events = collect_chat(client, token, ask("x"), &end);
    ASSERT_FALSE(end.ok()) << fault;
    // Both faults must end in the same text, so a user cannot tell a dropped connection from a
    // line that never ends.
    EXPECT_EQ(to_command_text(end.error()), "无法连接服务器：对话流中断") << fault;
    if (std::string_view(fault) == "break") {
      // Events delivered before the break remain with the caller; the error does not take them
      // back.
      EXPECT_EQ(events.size(), 3u);
    }
  }
}

TEST_F(StreamChatTest, StatusFailuresAndNonStreamReplies) {
  auto client = client_for(base());
  Result<ChatEnd, ApiError> end = ChatEnd::Finished;
  // Only the outcome matters here, so the events are dropped. `end` is reused for all three calls,
  // each of which overwrites it.
  collect_chat(client, "stale", ask("x"), &end);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().kind, Kind::Unauthorized);

  auto invalid = client_for(fault_base("invalid"));
  collect_chat(invalid, token, ask("x"), &end);
  ASSERT_FALSE(end.ok());
  // An HTTP failure on the chat path keeps its own kind and is not reported as a broken stream.
  EXPECT_EQ(end.error().kind, Kind::Server);

  // A plain JSON reply has no data lines: no events, a normal end.
  auto json_body = client_for(fault_base("json-body"));
  auto events = collect_chat(json_body, token, ask("x"), &end);
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(events.empty());
}

// A cancellation is a normal end and not an error: the result is ok and holds Cancelled. The
// server's count shows that no chat request arrived, and the callback fails the test if any event
// is delivered.
TEST_F(StreamChatTest, CancelGivenBeforeTheStartSendsNothing) {
  auto client = client_for(base());
  CancelNotifier cancel;
  cancel.notify();
  auto end = client.stream_chat(token, ask("x"), [](const StreamEventView&) { ADD_FAILURE(); }, &cancel);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, ChatEnd::Cancelled);
  EXPECT_EQ(server.api().count_requests("/chat"), 0u);
}

// Signals `cancel` once `ready` is true, and measures from then to the end
// of the stream. Without a wake-up the poll would sleep on (the stalled
// reply sends a comment only every five seconds, the silent one nothing).
std::chrono::milliseconds cancel_latency(ApiClient& client, const std::string& token,
                                         std::vector<StreamEvent>& events, bool wait_for_event,
                                         Result<ChatEnd, ApiError>& end) {
  CancelNotifier cancel;
  // A promise can be set only once and throws the second time, hence the `announced` flag for the
  // events that follow the first.
  std::promise<void> first_event;
  bool announced = false;
  std::chrono::steady_clock::time_point signalled;
  // The blocking call needs a thread of its own so that this one can signal it. The lambda uses
  // the caller's `events` and the locals here by reference, so the task has to finish before this
  // function returns.
  auto task = std::async(std::launch::async, [&] {
    return client.stream_chat(token, ask("x"), [&](const StreamEventView& e) {
      events.push_back(e.to_event());
      if (!announced) {
        announced = true;
        first_event.set_value();
      }
    }, &cancel);
  });
  // Waiting for an event requires a fault that delivers at least one. Without it, the pause below
  // is all that gives the transfer time to get under way.
  if (wait_for_event) {
    first_event.get_future().wait();
  }
  std::this_thread::sleep_for(300ms);
  signalled = std::chrono::steady_clock::now();
  cancel.notify();
  // get() returns only after the stream has ended, so neither `events` nor `end` is written by the
  // other thread from here on.
  end = task.get();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
}

// Covers the stage where no response head has come, so there is no incoming data to wake the
// transfer. The one-second bound allows for a busy machine.
TEST_F(StreamChatTest, CancelWakesTheTransferAtOnceBeforeTheHead) {
  auto client = client_for(fault_base("no-head"));
  std::vector<StreamEvent> events;
  Result<ChatEnd, ApiError> end = ChatEnd::Finished;
  auto latency = cancel_latency(client, token, events, false, end);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, ChatEnd::Cancelled);
  EXPECT_TRUE(events.empty());
  EXPECT_LT(latency, 1000ms);
}

TEST_F(StreamChatTest, CancelWakesTheTransferAtOnceMidStream) {
  // "stall" sends the head, then a comment only every five seconds; "slow"
  // drips the answer byte by byte.
  auto client = client_for(fault_base("stall"));
  std::vector<StreamEvent> events;
  Result<ChatEnd, ApiError> end = ChatEnd::Finished;
  auto latency = cancel_latency(client, token, events, false, end);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, ChatEnd::Cancelled);
  EXPECT_LT(latency, 1000ms);

  auto slow = client_for(fault_base("slow"));
  // cancel_latency() appends to the list, so what the first stream left must go before the second
  // is judged.
  events.clear();
  cancel_latency(slow, token, events, true, end);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, ChatEnd::Cancelled);
  EXPECT_GE(events.size(), 1u);
  // Receiving fewer bytes than the full answer for the question "x" shows that the stream was cut
  // off midway and had not simply finished.
  EXPECT_LT(joined_content(events).size(), std::string("你好！这是演示服务器的回答。你的问题是：x").size());
}

// Time-outs, with small limits standing in for the real ones.

ApiClientOptions quick_limits() {
  // The total for a plain reply is longer than the silence limit, so that the two can be told
  // apart: a server that sends nothing fails after 1 s, one that keeps dripping after 3 s. For the
  // stream only a silence limit is set here.
  ApiClientOptions options;
  options.timeouts.reply_silence = 1s;
  options.timeouts.reply_total = 3s;
  options.timeouts.stream_silence = 1s;
  return options;
}

TEST_F(StreamChatTest, SilentAndDrippingServersEndWithATimeOut) {
  testing_support::SilentServer silent;
  // The "1" in this text is the silence limit from quick_limits(), and the "3" in the drip case is
  // its total; changing a limit there changes the expected texts.
  const std::string silence = "服务器没有响应：连接已建立，但 1 秒内没有收到任何数据";
  struct Case {
    std::string base;
    bool chat;
    std::string error;  // empty: the request ends normally
  };
  const std::vector<Case> cases = {
      {silent.url(), false, silence},             // accepts, never answers
      {silent.url(), true, silence},
      {fault_base("mute"), true, silence},        // the head, then nothing
      {fault_base("drip"), false, "连接服务器超时：服务器回复太慢，3 秒内没有收完"},
      {fault_base("slow"), true, ""},             // slow but never silent for long
  };
  for (const Case& c : cases) {
    // Names the server and the kind of request in any failure inside the loop, as the assertions
    // are shared by all cases.
    SCOPED_TRACE(c.base + (c.chat ? " chat" : " list"));
    auto client = client_for(c.base, quick_limits());
    std::optional<ApiError> error;
    if (c.chat) {
      auto end = client.stream_chat(token, ask("x"), [](const StreamEventView&) {});
      if (!end) error = end.error();
    } else {
      auto reply = client.conversations(token);
      if (!reply) error = reply.error();
    }
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, and then `error` does hold
      // a value.
      EXPECT_FALSE(error.has_value()) << error->text;
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Kind::Network);
    EXPECT_EQ(to_command_text(*error), "无法连接服务器：" + c.error);
  }
}

// A connection left open by an answered request has no connect time of its
// own; a server silent on it was once reported as one never reached, and
// only after libcurl's averaging had added up to six seconds to the limit.
TEST_F(StreamChatTest, ASilentServerOnAReusedConnectionIsReportedAsSilentWhenTheLimitSays) {
  testing_support::AnswerOnceServer server;
  auto client = client_for(server.url(), quick_limits());
  for (const bool chat : {false, true}) {
    SCOPED_TRACE(chat ? "chat" : "list");
    // A time-out closes its connection: each round opens one and answers.
    const auto first = client.conversations(token);
    // This answered request leaves an open connection behind for the silent one that follows.
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_EQ(first->text(), "[]");
    // The clock starts after the answered request, so only the wait on the reused connection is
    // measured.
    const auto started = std::chrono::steady_clock::now();
    std::optional<ApiError> error;
    if (chat) {
      auto end = client.stream_chat(token, ask("x"), [](const StreamEventView&) {});
      if (!end) error = end.error();
    } else {
      auto reply = client.conversations(token);
      if (!reply) error = reply.error();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(to_command_text(*error), "无法连接服务器：服务器没有响应：连接已建立，但 1 秒内没有收到任何数据");
    // The lower bound shows that the client really waited out its limit and did not give up at
    // once on the reused connection.
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 4s);  // the limit and a loaded machine's lateness; libcurl's own took 6 s
  }
  // The silent requests went over the connections the answered ones left.
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(StreamChatTest, AStreamHeldBackByItsGateReadsNothingAndIsNotSilent) {
  auto client = client_for(fault_base("flood"), quick_limits());
  auto gate = std::make_shared<FlowGate>();
  auto cancel = std::make_shared<CancelNotifier>();
  // Counted in the stream's callback while this thread polls it, hence atomic.
  std::atomic<std::uint64_t> events{0};
  std::promise<Result<ChatEnd, ApiError>> done;
  // This overload takes a completion callback and does not block, which lets the test work the
  // gate while the stream runs.
  client.stream_chat(
      token, ask("x"), [&](const StreamEventView&) {
        // Closes the gate at the first event only, so that events arriving after it is reopened do
        // not shut it again.
        if (++events == 1) gate->close();
      },
      cancel, gate, [&](Result<ChatEnd, ApiError> end) { done.set_value(std::move(end)); });
  // Polls for at most 500 times 20 ms, that is 10 s, so a stream that never starts fails the test
  // instead of hanging it.
  for (int i = 0; i < 500 && events.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(events.load(), 0u);
  // The piece under way is finished; after it nothing is read, and the
  // closed gate is not taken for a silent server (limit: 1 s).
  std::this_thread::sleep_for(500ms);
  const std::uint64_t held = events.load();
  // Well over the 1 s silence limit: a silence timer still running behind the closed gate would
  // end the stream here.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(events.load(), held);

  gate->open();
  for (int i = 0; i < 500 && events.load() < held + 1000; ++i) std::this_thread::sleep_for(20ms);
  // A thousand further events show that the transfer really resumed and did not just hand over a
  // leftover piece.
  EXPECT_GE(events.load(), held + 1000);
  cancel->notify();
  // Waits for the completion callback, which together with the event callback refers to locals of
  // this test. Cancelled also shows that the hold did not end the stream with a time-out.
  auto end = done.get_future().get();
  ASSERT_TRUE(end.ok()) << end.error().text;
  EXPECT_EQ(*end, ChatEnd::Cancelled);
}

TEST_F(ApiClientTest, UnreadableRepliesNeverEchoTheServersBytes) {
  auto client = client_for(fault_base("not-json"));
  auto reply = client.current_user("t");
  ASSERT_FALSE(reply.ok());
  // The text names the position of the fault but quotes nothing from the reply. Comparing the
  // whole text, not just its beginning, is what would expose an added excerpt.
  EXPECT_EQ(to_command_text(reply.error()), "无法连接服务器：无法解析服务器回复：不是有效的 JSON（第 1 个字节处）");
}

}  // namespace
}  // namespace corvane
