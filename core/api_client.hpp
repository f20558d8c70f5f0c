#pragma once

// Client of the server's REST API, version 1. One client per command: it is
// built from the current server address, used for one or two requests and
// dropped, so nothing outlives a command and a changed address takes effect
// with the next one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_stream.hpp"
#include "core/http.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace corvane {

class CancelNotifier;
class FlowGate;

struct ApiError {
  enum class Kind {
    Address,       // text: the address rule's display text
    Unauthorized,  // text: empty
    Server,        // text: the server's message or the generic status text
    Network,       // text: what went wrong on the way
  };
  Kind kind;
  std::string text;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The text a command fails with: "UNAUTHORIZED" for an expired sign-in,
// "无法连接服务器：" + description for network failures, the text otherwise.
std::string to_command_text(const ApiError& error);

struct LoginResponse {
  std::string access_token;
  nlohmann::ordered_json user;  // passed on unchanged, never inspected
};

// The question of a chat, as the page sends it and as the server gets it.
struct ChatRequest {
  std::string message;
  std::optional<std::int64_t> conversation_id;
  std::optional<std::string> model;
  bool regenerate = false;
  bool agent_mode = false;

  // The request body: message, conversation_id, model, regenerate,
  // agent_mode, in that order; the two optional members only when set.
  std::string to_json_text() const;
};

// How a reply status is judged before its body is used.
enum class StatusCheck {
  Pass,          // 2xx
  Unauthorized,  // 401 on an authorised request: the body is not read
  Failed,        // anything else: the body carries the message
};
StatusCheck check_status(long status, bool pass_401);

// The message of a failed reply: its "detail" (a string as it is, any other
// JSON value as compact JSON text), else "请求失败（HTTP <status>）". Invalid
// UTF-8 in the body is replaced before parsing.
std::string server_message(long status, std::string_view body);

// How long the client waits for a server. A server that accepts a request
// and then says nothing, or drips its reply, ends the request instead of
// holding it for good; an answer stream may pause longer between events
// (keep-alive comments count as bytes), but its length is open.
struct ApiTimeouts {
  std::chrono::milliseconds connect{20'000};   // the connection, TLS included
  std::chrono::seconds reply_silence{30};      // no byte of a reply read whole
  std::chrono::milliseconds reply_total{120'000};  // a reply read whole, start to end
  std::chrono::seconds stream_silence{120};    // no byte of the answer stream
};

struct ApiClientOptions {
  // Trusted beside the system roots; only tests set it.
  std::optional<std::filesystem::path> extra_ca_file;
  ApiTimeouts timeouts;
};

enum class ChatEnd { Finished, Cancelled };

// Network calls come in two forms. The first takes a completion that runs
// once, on the transfer thread, when the request has ended: commands use it
// so that a request waiting on the server holds no thread. The second waits
// for that completion on the calling thread; tools and tests use it (never
// call it on the transfer thread).
template <class T>
using Completion = std::function<void(T)>;

class ApiClient {
 public:
  static constexpr std::string_view user_agent = "Corvane-Desktop/0.1.0";
  // Replies read whole (all but the chat stream) are refused beyond this.
  static constexpr std::size_t max_reply_bytes = std::size_t{32} << 20;

  // `server_url` is the stored address text; it is normalised again here
  // and kept as read for use as the secret-store account. Requests run on
  // `engine`, which must outlive them.
  static Result<ApiClient, ApiError> create(std::string server_url, http::Engine& engine,
                                            ApiClientOptions options = {});

  const std::string& server_url() const { return server_url_; }

  // base + "/api/v1" + path.
  std::string url_for(std::string_view path) const;

  // POST /auth/login. The user name is trimmed of white space, the password
  // sent as given. A 401 is reported with the server's own message.
  void sign_in(std::string_view username, std::string_view password,
               Completion<Result<LoginResponse, ApiError>> done) const;
  // GET /auth/me: the reply unchanged.
  void current_user(const std::string& token, Completion<Result<nlohmann::ordered_json, ApiError>> done) const;
  // GET /conversations, /conversations/<id>: the reply's text, checked to be
  // JSON and otherwise unchanged. These are the large replies, and their
  // callers only pass them on: as text a reply costs its size once.
  void conversations(const std::string& token, Completion<Result<JsonText, ApiError>> done) const;
  void conversation(const std::string& token, std::int64_t id,
                    Completion<Result<JsonText, ApiError>> done) const;

  // POST /chat and read the event stream as it arrives, handing every event
  // to `sink` in order, on the transfer thread. A body that breaks off (or a
  // line that never ends) gives Network "对话流中断"; a stream silent for
  // longer than its time-out fails with the time-out's text. A signal on
  // `cancel` drops the connection at once and ends with Cancelled. While
  // `gate` (when given) is closed the stream is not read on: whoever takes
  // the events holds the server back through it. The event's texts are
  // valid only during the call.
  using EventSink = std::function<void(const StreamEventView&)>;
  void stream_chat(const std::string& token, const ChatRequest& request, EventSink sink,
                   std::shared_ptr<CancelNotifier> cancel, std::shared_ptr<FlowGate> gate,
                   Completion<Result<ChatEnd, ApiError>> done) const;

  // The same, waiting on the calling thread.
  Result<LoginResponse, ApiError> sign_in(std::string_view username, std::string_view password) const;
  Result<nlohmann::ordered_json, ApiError> current_user(const std::string& token) const;
  Result<JsonText, ApiError> conversations(const std::string& token) const;
  Result<JsonText, ApiError> conversation(const std::string& token, std::int64_t id) const;
  Result<ChatEnd, ApiError> stream_chat(const std::string& token, const ChatRequest& request,
                                        EventSink sink, CancelNotifier* cancel = nullptr) const;

 private:
  ApiClient(std::string base, std::string server_url, http::Client client, ApiTimeouts timeouts);
  http::Request whole_reply_request(http::Request::Method method, std::string_view path,
                                    std::vector<std::string> headers,
                                    std::optional<std::string> body) const;
  void get_text(std::string_view path, const std::string& token,
                Completion<Result<JsonText, ApiError>> done) const;
  void fetch_text(const http::Request& request, bool pass_401,
                  Completion<Result<JsonText, ApiError>> done) const;
  void fetch_json(const http::Request& request, bool pass_401,
                  Completion<Result<nlohmann::ordered_json, ApiError>> done) const;

  std::string base_;
  std::string server_url_;
  http::Client client_;
  ApiTimeouts timeouts_;
};

}  // namespace corvane
