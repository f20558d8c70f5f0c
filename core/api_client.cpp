/*
 * Turns each server operation into an HTTP request and reduces its end to one value or one
 * ApiError. A request method builds the request and starts it with a reply handler that gathers
 * head and body; when the transfer ends, the completion gives that handler to a judge function,
 * which weighs transfer failure, status and body in a fixed order. Replies read whole travel as
 * checked JSON text and are parsed into values only where a method returns values, while the chat
 * reply is fed to a sink event by event. The blocking overloads start the completion forms and
 * wait on a future.
 */
#include "core/api_client.hpp"

#include <future>

#include "core/address_rules.hpp"
#include "core/cancel_notifier.hpp"
#include "core/flow_gate.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view stream_broken = "对话流中断";

// Writes compact JSON with non-ASCII characters left unescaped. The replace handler matters: the
// default strict one makes dump throw on a string that is not valid UTF-8, whereas here the bad
// bytes become U+FFFD.
std::string json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string too_large_text() {
  // Derived from the bound so that the text follows it: 32 << 20 bytes, shifted right by 20,
  // prints 32.
  return "服务器回复过大（超过 " + std::to_string(ApiClient::max_reply_bytes >> 20) + " MiB），已停止读取";
}

ApiError network(std::string description) {
  return ApiError{ApiError::Kind::Network, std::move(description)};
}

ApiError unreadable(const std::string& reason) { return network("无法解析服务器回复：" + reason); }

ApiError server(std::string message) {
  return ApiError{ApiError::Kind::Server, std::move(message)};
}

// Collects a body up to the reply bound.
struct BoundedBody {
  std::string bytes;
  bool too_large = false;

  // Room for an announced body, taken at once rather than by doubling: a
  // 30 MiB reply then costs 30 MiB, not the 48 MiB of its last growth step.
  // Pages not yet written cost nothing, so a length that is never sent
  // does not either.
  void expect(std::uint64_t announced) {
    // A larger announcement reserves nothing but is not refused here; append ends the reply once
    // the bytes really pass the bound.
    if (announced <= ApiClient::max_reply_bytes) bytes.reserve(static_cast<std::size_t>(announced));
  }

  bool append(std::string_view chunk) {
    // The subtraction cannot wrap, because bytes never grows past the bound. With 31 MiB held, a
    // chunk of exactly 1 MiB still fits and one byte more is refused.
    if (chunk.size() > ApiClient::max_reply_bytes - bytes.size()) {
      too_large = true;
      // A failed reply with an oversized body is therefore judged with an empty text and gets the
      // generic status message.
      bytes.clear();
      return false;
    }
    bytes.append(chunk);
    return true;
  }
};

// A reply read whole: the status is checked at the head, so a 401 that is not
// passed through is dropped before its body.
class WholeReply : public http::ReplyHandler {
 public:
  explicit WholeReply(bool pass_401) : pass_401_(pass_401) {}

  bool on_head(long status) override {
    status_ = status;
    check_ = check_status(status, pass_401_);
    head_seen_ = true;
    // A Failed status reads on, since its body may hold the server's message.
    return check_ != StatusCheck::Unauthorized;
  }
  void on_announced_length(std::uint64_t bytes) override { body_.expect(bytes); }
  bool on_body(std::string_view chunk) override { return body_.append(chunk); }

  long status_ = 0;
  // Starts as Failed so that nothing counts as passed before a head was judged; head_seen_ tells
  // this start value from a real failure.
  StatusCheck check_ = StatusCheck::Failed;
  bool head_seen_ = false;
  BoundedBody body_;

 private:
  bool pass_401_;
};

// The chat reply: a passing head switches to the event-stream reader, a
// failing one collects the body for its message.
class ChatReply : public http::ReplyHandler {
 public:
  ChatReply(ApiClient::EventSink sink, std::shared_ptr<FlowGate> gate)
      : sink_(std::move(sink)), gate_(std::move(gate)) {}

  std::shared_ptr<FlowGate> flow_gate() override { return gate_; }

  bool on_head(long status) override {
    status_ = status;
    check_ = check_status(status, false);
    head_seen_ = true;
    return check_ != StatusCheck::Unauthorized;
  }
  bool on_body(std::string_view chunk) override {
    // Only a passing reply is an event stream. An error body is kept whole instead, because
    // server_message has to parse it as JSON.
    if (check_ != StatusCheck::Pass) return body_.append(chunk);
    // The reader returns false once its unfinished line and block outgrow its limit. The flag is
    // kept for judge_chat, which must tell a stream stopped here from one that ended by itself.
    overflowed_ = !reader_.feed(chunk, sink_);
    return !overflowed_;
  }
  // Hands over a last event that no blank line closed. Called by judge_chat only after a normal
  // end, so the unfinished tail of a broken, cancelled or overflowed stream never reaches the
  // sink.
  void finish() {
    reader_.finish(sink_);
  }

  long status_ = 0;
  StatusCheck check_ = StatusCheck::Failed;
  bool head_seen_ = false;
  bool overflowed_ = false;
  BoundedBody body_;

 private:
  ApiClient::EventSink sink_;
  std::shared_ptr<FlowGate> gate_;
  EventStreamReader reader_;
};

// The authorization header line. A token that cannot stand in a header line
// (a line break would start a header of its own) is not sent at all.
Result<std::string, ApiError> bearer_header(const std::string& token) {
  // The length 3 is spelled out because a view made from the literal alone would end at the NUL
  // and leave that character out of the search.
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return fail(network("访问令牌含有不能放进请求头的字符（换行或空字符），请重新登录"));
  }
  return "Authorization: Bearer " + token;
}

// Checks the shape member by member, so that a malformed reply gives a text naming what is wrong
// instead of a JSON type exception. The reply is taken by value so that user can be moved out;
// user must be present but may be any JSON value.
Result<LoginResponse, ApiError> decode_login(OrderedJson reply) {
  const std::string prefix = "无法解析服务器回复：";
  if (!reply.is_object()) return fail(network(prefix + "登录回复应为 JSON 对象"));
  auto token = reply.find("access_token");
  if (token == reply.end()) return fail(network(prefix + "登录回复缺少 access_token"));
  if (!token->is_string()) return fail(network(prefix + "登录回复的 access_token 应为字符串"));
  auto user = reply.find("user");
  if (user == reply.end()) return fail(network(prefix + "登录回复缺少 user"));
  return LoginResponse{token->get<std::string>(), std::move(*user)};
}

// What a whole reply amounts to once its transfer has ended: its body's text,
// checked to be JSON.
Result<JsonText, ApiError> judge_whole(WholeReply& reply, const http::Outcome& end) {
  if (!end) {
    // Without a head there is no status, and check_ still holds its start value, so this test has
    // to come before the one for Failed.
    if (!reply.head_seen_) return fail(network(end.error().description));
    // A failure reply whose body cannot be read counts as one with no body.
    if (reply.check_ == StatusCheck::Failed) return fail(server(server_message(reply.status_, {})));
    return fail(network(end.error().description));
  }
  if (reply.check_ == StatusCheck::Unauthorized) return fail(ApiError{ApiError::Kind::Unauthorized, {}});
  // Judged before the size: a 500 with an oversized body is reported as a server failure, not as a
  // reply that was too large.
  if (reply.check_ == StatusCheck::Failed) {
    return fail(server(server_message(reply.status_, reply.body_.bytes)));
  }
  if (reply.body_.too_large) return fail(network(too_large_text()));
  auto text = check_json(std::move(reply.body_.bytes));
  if (!text) return fail(unreadable(text.error()));
  return std::move(*text);
}

// What the chat amounts to once its transfer has ended.
Result<ChatEnd, ApiError> judge_chat(ChatReply& reply, const http::Outcome& end) {
  if (!end) {
    if (!reply.head_seen_) return fail(network(end.error().description));
    if (reply.check_ == StatusCheck::Failed) return fail(server(server_message(reply.status_, {})));
    // A stream gone silent is not one that broke: say which.
    if (end.error().timed_out) return fail(network(end.error().description));
    return fail(network(std::string(stream_broken)));
  }
  // Comes before the status checks because a cancel may arrive before the head. check_ would then
  // still be Failed with status 0, and the user's own stop would be reported as a server error.
  if (*end == http::TransferEnd::Cancelled) return ChatEnd::Cancelled;
  if (reply.check_ == StatusCheck::Unauthorized) return fail(ApiError{ApiError::Kind::Unauthorized, {}});
  if (reply.check_ == StatusCheck::Failed) {
    return fail(server(server_message(reply.status_, reply.body_.bytes)));
  }
  // Must precede finish, so that an overflowed stream is not reported as Finished.
  if (reply.overflowed_) return fail(network(std::string(stream_broken)));
  reply.finish();
  return ChatEnd::Finished;
}

// A completion for a reply's text that hands `done` the value read from it.
Completion<Result<JsonText, ApiError>> read_value(Completion<Result<OrderedJson, ApiError>> done) {
  return [done = std::move(done)](Result<JsonText, ApiError> text) {
    if (!text) return done(fail(std::move(text.error())));
    auto value = read_json<OrderedJson>(text->text());
    if (!value) return done(fail(unreadable(value.error())));
    done(std::move(*value));
  };
}

// Waits on the calling thread for an operation that reports through a
// completion.
template <class T, class Start>
T wait_for(Start&& start) {
  std::promise<T> promise;
  auto result = promise.get_future();
  // `start` may report before it returns, as it does when the token is refused; the future then
  // already holds the value and get does not block.
  start([&promise](T value) { promise.set_value(std::move(value)); });
  return result.get();
}

}  // namespace

std::string to_command_text(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Unauthorized:
      return "UNAUTHORIZED";
    case ApiError::Kind::Network:
      // Only network failures get the prefix; address and server texts are already complete and
      // leave through the return below.
      return "无法连接服务器：" + error.text;
    case ApiError::Kind::Address:
    case ApiError::Kind::Server:
      break;
  }
  return error.text;
}

std::string ChatRequest::to_json_text() const {
  // ordered_json keeps members in insertion order, so the assignments below fix the order on the
  // wire. With only message "hi" set, the body holds message, regenerate and agent_mode, and the
  // unset optionals are left out rather than sent as null.
  OrderedJson body = OrderedJson::object();
  body["message"] = message;
  if (conversation_id) body["conversation_id"] = *conversation_id;
  if (model) body["model"] = *model;
  body["regenerate"] = regenerate;
  body["agent_mode"] = agent_mode;
  return json_text(body);
}

// With pass_401 false, 204 passes, 401 is Unauthorized, and 302 or 500 is Failed. With pass_401
// true, 401 is Failed too, which is what gets its body read.
StatusCheck check_status(long status, bool pass_401) {
  if (status >= 200 && status <= 299) return StatusCheck::Pass;
  if (status == 401 && !pass_401) return StatusCheck::Unauthorized;
  return StatusCheck::Failed;
}

std::string server_message(long status, std::string_view body) {
  const auto parsed = read_json<OrderedJson>(utf8_lossy(body));
  if (parsed.ok() && parsed->is_object()) {
    auto detail = parsed->find("detail");
    if (detail != parsed->end()) {
      // A detail that is a list or object is shown as its JSON text. An empty body, one that is no
      // JSON object, or one without detail falls through to the status text, such as HTTP 502.
      return detail->is_string() ? detail->get<std::string>() : json_text(*detail);
    }
  }
  return "请求失败（HTTP " + std::to_string(status) + "）";
}

Result<ApiClient, ApiError> ApiClient::create(std::string server_url, http::Engine& engine,
                                             ApiClientOptions options) {
  auto base = normalize_server_url(server_url);
  // The address is judged first, so a bad one fails as Address before any HTTP client is made; a
  // client that cannot be set up fails as Network.
  if (!base) return fail(ApiError{ApiError::Kind::Address, base.error().message()});
  auto client = http::Client::create(
      http::ClientOptions{std::string(user_agent), std::move(options.extra_ca_file)}, engine);
  if (!client) return fail(network(std::move(client.error())));
  return ApiClient(std::move(*base), std::move(server_url), std::move(*client), options.timeouts);
}

ApiClient::ApiClient(std::string base, std::string server_url, http::Client client, ApiTimeouts timeouts)
    : base_(std::move(base)),
      server_url_(std::move(server_url)),
      client_(std::move(client)),
      timeouts_(timeouts) {}

http::Request ApiClient::whole_reply_request(http::Request::Method method, std::string_view path,
                                             std::vector<std::string> headers,
                                             std::optional<std::string> body) const {
  http::Request request{method, url_for(path), std::move(headers), std::move(body)};
  request.connect_limit = timeouts_.connect;
  // Two limits work together: by default 30 s without a byte ends the request, and a server that
  // keeps sending a little at a time is still ended after 120 s in all.
  request.stall_limit = timeouts_.reply_silence;
  request.time_limit = timeouts_.reply_total;
  return request;
}

// normalize_server_url has removed an "/api/v1" or "/api" ending from the base, so the prefix is
// not doubled. The path must begin with "/", as nothing is put between.
std::string ApiClient::url_for(std::string_view path) const {
  std::string url = base_;
  url += "/api/v1";
  url += path;
  return url;
}

void ApiClient::sign_in(std::string_view username, std::string_view password,
                        Completion<Result<LoginResponse, ApiError>> done) const {
  OrderedJson body = OrderedJson::object();
  body["password"] = std::string(password);
  body["username"] = std::string(trim(username));
  const http::Request request = whole_reply_request(http::Request::Method::Post, "/auth/login",
                                                    {"Content-Type: application/json"}, json_text(body));
  // Passing true makes a 401 an ordinary failure: here it means refused credentials, and the
  // server's detail should reach the user instead of the expired sign-in error.
  fetch_json(request, true, [done = std::move(done)](Result<OrderedJson, ApiError> reply) {
    if (!reply) return done(fail(std::move(reply.error())));
    done(decode_login(std::move(*reply)));
  });
}

void ApiClient::current_user(const std::string& token,
                             Completion<Result<OrderedJson, ApiError>> done) const {
  get_text("/auth/me", token, read_value(std::move(done)));
}

void ApiClient::conversations(const std::string& token, Completion<Result<JsonText, ApiError>> done) const {
  get_text("/conversations", token, std::move(done));
}

void ApiClient::conversation(const std::string& token, std::int64_t id,
                             Completion<Result<JsonText, ApiError>> done) const {
  get_text("/conversations/" + std::to_string(id), token, std::move(done));
}

void ApiClient::get_text(std::string_view path, const std::string& token,
                         Completion<Result<JsonText, ApiError>> done) const {
  // The token is sent as given; libcurl writes headers nowhere unless asked.
  auto authorization = bearer_header(token);
  // A refused token starts no request, and `done` runs on the calling thread before this method
  // returns.
  if (!authorization) return done(fail(std::move(authorization.error())));
  const http::Request request =
      whole_reply_request(http::Request::Method::Get, path, {std::move(*authorization)}, {});
  fetch_text(request, false, std::move(done));
}

void ApiClient::fetch_text(const http::Request& request, bool pass_401,
                           Completion<Result<JsonText, ApiError>> done) const {
  // Shared between the transfer, which fills it, and the completion, which judges it, so it lives
  // until both are done with it. The null argument after it means that these requests have no
  // cancel signal.
  auto reply = std::make_shared<WholeReply>(pass_401);
  client_.start(request, reply, nullptr, [reply, done = std::move(done)](http::Outcome end) {
    done(judge_whole(*reply, end));
  });
}

void ApiClient::fetch_json(const http::Request& request, bool pass_401,
                           Completion<Result<OrderedJson, ApiError>> done) const {
  fetch_text(request, pass_401, read_value(std::move(done)));
}

void ApiClient::stream_chat(const std::string& token, const ChatRequest& chat, EventSink sink,
                            std::shared_ptr<CancelNotifier> cancel, std::shared_ptr<FlowGate> gate,
                            Completion<Result<ChatEnd, ApiError>> done) const {
  auto authorization = bearer_header(token);
  // As in get_text, `done` runs at once here, and the sink is never called.
  if (!authorization) return done(fail(std::move(authorization.error())));
  http::Request request{http::Request::Method::Post,
                        url_for("/chat"),
                        {std::move(*authorization), "Accept: text/event-stream",
                         "Content-Type: application/json"},
                        chat.to_json_text()};
  // No bound on the whole: an answer may stream for as long as it needs.
  request.connect_limit = timeouts_.connect;
  // Silence is measured against the longer stream limit, 120 s by default instead of 30 s, as an
  // answer may pause between events.
  request.stall_limit = timeouts_.stream_silence;
  auto reply = std::make_shared<ChatReply>(std::move(sink), std::move(gate));
  client_.start(request, reply, std::move(cancel), [reply, done = std::move(done)](http::Outcome end) {
    done(judge_chat(*reply, end));
  });
}

Result<LoginResponse, ApiError> ApiClient::sign_in(std::string_view username,
                                                   std::string_view password) const {
  // The third argument selects the completion overload; with two, the call would come back to this
  // method.
  return wait_for<Result<LoginResponse, ApiError>>([&](auto done) { sign_in(username, password, done); });
}

Result<OrderedJson, ApiError> ApiClient::current_user(const std::string& token) const {
  return wait_for<Result<OrderedJson, ApiError>>([&](auto done) { current_user(token, done); });
}

Result<JsonText, ApiError> ApiClient::conversations(const std::string& token) const {
  return wait_for<Result<JsonText, ApiError>>([&](auto done) { conversations(token, done); });
}

Result<JsonText, ApiError> ApiClient::conversation(const std::string& token, std::int64_t id) const {
  return wait_for<Result<JsonText, ApiError>>([&](auto done) { conversation(token, id, done); });
}

Result<ChatEnd, ApiError> ApiClient::stream_chat(const std::string& token, const ChatRequest& request,
                                                 EventSink sink, CancelNotifier* cancel) const {
  // Borrowed for the call: the caller's notifier outlives the wait.
  std::shared_ptr<CancelNotifier> borrowed(cancel, [](CancelNotifier*) {});
  return wait_for<Result<ChatEnd, ApiError>>([&](auto done) {
    // Without a notifier a null pointer is passed on, and no gate is given, so nothing holds the
    // stream back while the caller waits. Moving the sink is fine because wait_for runs this
    // function once.
    stream_chat(token, request, std::move(sink), cancel != nullptr ? borrowed : nullptr, nullptr, done);
  });
}

}  // namespace corvane
