#include "tools/devserver/demo_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

namespace corvane::devserver {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Replies that are the same on every endpoint.
struct CannedFault {
  std::string_view name;
  int status;
  std::string_view content_type;
  std::string_view body;
};

constexpr CannedFault canned_faults[] = {
    {"unauthorized", 401, "application/json", R"({"detail":"登录已失效，请重新登录"})"},
    {"invalid", 422, "application/json",
     R"({"detail":[{"loc":["body","username"],"msg":"field required","type":"value_error.missing"}]})"},
    {"html-500", 500, "text/html", "<html><body><h1>Internal Server Error</h1></body></html>"},
    {"empty-500", 500, "text/plain", ""},
    {"json-500", 500, "application/json", R"({"error":"boom"})"},
    {"detail-empty", 400, "application/json", R"({"detail":""})"},
    {"detail-null", 400, "application/json", R"({"detail":null})"},
    {"bad-utf8-400", 400, "application/json", "{\"detail\":\"bad \xff byte\"}"},
    {"not-json", 200, "text/plain", "hello"},
    {"two-values", 200, "application/json", "{} {}"},
    {"login-no-user", 200, "application/json", R"({"access_token":"t"})"},
    {"login-numeric-token", 200, "application/json", R"({"access_token":5,"user":{}})"},
};

// Replies that need a body written over time.
constexpr std::string_view streamed_faults[] = {
    "huge",          // an endless JSON body on any endpoint
    "drip",          // any endpoint: a JSON body that never ends, one byte per 100 ms
    "flood",         // chat: numbered deltas without end, as fast as the client reads
    "flood-text",    // chat: the same with about a kilobyte of text in each delta
    "mute",          // chat: the head, then nothing at all
    "break",         // chat: a few events, then the connection drops
    "crlf-split",    // chat: CRLF line ends, written in pieces that split characters
    "endless-line",  // chat: one data line that never ends
    "slow",          // chat: the answer one byte at a time
    "stall",         // chat: the head, then only keep-alive comments
    "no-head",       // chat: nothing at all until the server stops
    "mixed",         // chat: events without JSON data, without a name, comments
    "json-body",     // chat: a plain JSON reply instead of an event stream
    "large-list",    // any endpoint: a valid list of conversations of about 30 MiB
    "deep-reply",    // any endpoint: {"messages": <an array nested 200,000 deep>}
    "near-deep-reply",  // any endpoint: the same nested 250 deep, which is fine
    "deep-detail",   // any endpoint: a 400 whose "detail" is nested 200,000 deep
    "deep-event",    // chat: one event with data nested 200,000 deep, then the answer
};

// Far deeper than any reader should follow, and just within what it must.
constexpr std::size_t hostile_depth = 200'000;
constexpr std::size_t fine_depth = 250;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string random_token() {
  std::random_device device;
  std::string token;
  constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 40; ++i) token += digits[device() % 16];
  return token;
}

// Just under the clients' bound for a reply read whole (32 MiB), in the
// shape of a real list: objects with an id and a Chinese title.
std::string make_large_list() {
  constexpr std::size_t wanted = std::size_t{30} << 20;
  std::string text = "[";
  text.reserve(wanted + 256);
  for (std::int64_t id = 1; text.size() < wanted; ++id) {
    if (id > 1) text += ',';
    text += R"({"id":)" + std::to_string(id) + R"(,"title":"第 )" + std::to_string(id) +
            R"( 个对话：关于合同审查与案件检索的讨论记录"})";
  }
  text += ']';
  return text;
}

std::string sse(std::string_view event, const Json& data) {
  std::string block = "event: ";
  block += event;
  block += "\ndata: ";
  block += data.dump();
  block += "\n\n";
  return block;
}

// Cuts UTF-8 text into pieces of about `size` characters.
std::vector<std::string> utf8_pieces(std::string_view text, std::size_t size) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t characters = 0;
  for (char c : text) {
    const bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (lead && characters == size) {
      pieces.push_back(std::move(piece));
      piece.clear();
      characters = 0;
    }
    if (lead) ++characters;
    piece += c;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::vector<std::string> fault_names() {
  std::vector<std::string> names;
  for (const auto& fault : canned_faults) names.emplace_back(fault.name);
  for (auto name : streamed_faults) names.emplace_back(name);
  return names;
}

struct DemoApi::State {
  explicit State(DemoConfig config) : config(std::move(config)) {}

  const DemoConfig config;
  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::set<std::string> tokens;
  std::vector<RecordedRequest> requests;
  struct Conversation {
    std::string title;
    Json messages = Json::array();
  };
  std::map<std::int64_t, Conversation> conversations;
  std::int64_t next_conversation = 1;
  std::size_t dropped = 0;
  std::uint64_t flooded = 0;  // bytes of "flood" and "flood-text" answers written
  std::shared_ptr<const std::string> large_list;  // made on first use

  // The "large-list" reply, made once: every call sends the same bytes and
  // the server holds one copy of them, however many calls there are.
  std::shared_ptr<const std::string> large_list_text() {
    std::lock_guard lock(mutex);
    if (!large_list) large_list = std::make_shared<const std::string>(make_large_list());
    return large_list;
  }

  // False when the server is winding down.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !stop_signal.wait_for(lock, duration, [this] { return stopping; });
  }
  bool stopped() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    requests.push_back({req.method, req.path, req.headers, req.body});
  }

  Json user() const {
    return Json{{"id", 1}, {"username", config.username}, {"display_name", config.display_name}};
  }

  bool authorized(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    if (!header.starts_with(scheme)) return false;
    std::lock_guard lock(mutex);
    return tokens.contains(header.substr(scheme.size()));
  }

  std::string issue_token() {
    std::string token = random_token();
    std::lock_guard lock(mutex);
    tokens.insert(token);
    return token;
  }

  void note_dropped() {
    std::lock_guard lock(mutex);
    ++dropped;
  }
};

namespace {

using State = DemoApi::State;

void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void reply_unauthorized(httplib::Response& res) {
  reply_json(res, 401, Json{{"detail", "未登录或登录已过期"}});
}

Json validation_error(std::string_view field, std::string_view message) {
  return Json{{"detail", Json::array({Json{{"loc", Json::array({"body", field})},
                                           {"msg", message},
                                           {"type", "value_error"}}})}};
}

// Writes `pieces` with `gap` between them; ends early (false) when the client
// has gone or the server winds down.
bool write_pieces(State& state, httplib::DataSink& sink, const std::vector<std::string>& pieces,
                  std::chrono::milliseconds gap) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !state.pause(gap)) return false;
    if (!sink.write(pieces[i].data(), pieces[i].size())) {
      state.note_dropped();
      return false;
    }
  }
  return true;
}

// Writes `block` over and over until the client stops reading.
bool write_endlessly(State& state, httplib::DataSink& sink, std::string_view head,
                     std::string_view block) {
  if (!sink.write(head.data(), head.size())) return false;
  for (std::size_t written = 0; written < (std::size_t{1} << 30); written += block.size()) {
    if (state.stopped()) return false;
    if (!sink.write(block.data(), block.size())) {
      state.note_dropped();
      return false;
    }
  }
  return false;
}

std::string fault_of(const httplib::Request& req) {
  return req.matches.size() > 1 ? req.matches[1].str() : std::string();
}

// Answers a canned or endless-body fault. True when the request is handled.
bool answer_common_fault(const std::shared_ptr<State>& state, const std::string& fault,
                         httplib::Response& res) {
  for (const auto& canned : canned_faults) {
    if (canned.name == fault) {
      res.status = canned.status;
      res.set_content(std::string(canned.body), std::string(canned.content_type));
      return true;
    }
  }
  if (fault == "deep-reply" || fault == "near-deep-reply") {
    const std::size_t depth = fault == "deep-reply" ? hostile_depth : fine_depth;
    res.set_content(R"({"messages":)" + nested_arrays(depth) + "}", "application/json");
    return true;
  }
  if (fault == "large-list") {
    // Sent from the one copy, with its length announced as a real server's.
    auto text = state->large_list_text();
    res.set_content_provider(text->size(), "application/json",
                             [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(text->data() + offset, std::min(length, text->size() - offset));
                             });
    return true;
  }
  if (fault == "deep-detail") {
    res.status = 400;
    res.set_content(R"({"detail":)" + nested_arrays(hostile_depth) + "}", "application/json");
    return true;
  }
  if (fault == "drip") {
    res.set_chunked_content_provider("application/json", [state](std::size_t, httplib::DataSink& sink) {
      if (!sink.write("[", 1)) return false;
      while (state->pause(100ms)) {
        if (!sink.write("0", 1) || !sink.write(",", 1)) {
          state->note_dropped();
          return false;
        }
      }
      return false;
    });
    return true;
  }
  if (fault == "huge") {
    res.set_chunked_content_provider("application/json", [state](std::size_t, httplib::DataSink& sink) {
      std::string block;
      for (int i = 0; i < 32 * 1024; ++i) block += "0,";
      return write_endlessly(*state, sink, "[", block);
    });
    return true;
  }
  return false;
}

// The events of an ordinary answer.
std::vector<std::string> answer_events(State& state, const Json& request) {
  const std::string message = request["message"].get<std::string>();
  std::int64_t id = 0;
  {
    std::lock_guard lock(state.mutex);
    auto wanted = request.find("conversation_id");
    if (wanted != request.end() && wanted->is_number_integer() &&
        state.conversations.contains(wanted->get<std::int64_t>())) {
      id = wanted->get<std::int64_t>();
    } else {
      id = state.next_conversation++;
      auto title = utf8_pieces(message, 20);
      state.conversations[id].title = title.empty() ? "新对话" : title.front();
    }
  }
  const std::string answer = "你好！这是演示服务器的回答。你的问题是：" + message;
  const bool agent = request.value("agent_mode", false);
  std::string model = "demo-model";
  if (auto m = request.find("model"); m != request.end() && m->is_string()) model = *m;

  std::vector<std::string> events;
  events.push_back(sse("meta", Json{{"conversation_id", id}, {"model", model}}));
  if (agent) {
    events.push_back(sse("tool_call", Json{{"name", "search_cases"}, {"arguments", Json{{"query", message}}}}));
  }
  for (const std::string& piece : utf8_pieces(answer, 6)) {
    events.push_back(sse("delta", Json{{"text", piece}}));
  }
  std::lock_guard lock(state.mutex);
  auto& messages = state.conversations[id].messages;
  messages.push_back(Json{{"role", "user"}, {"content", message}});
  messages.push_back(Json{{"role", "assistant"}, {"content", answer}});
  return events;
}

void handle_chat(const std::shared_ptr<State>& state, const httplib::Request& req,
                 httplib::Response& res) {
  const std::string fault = fault_of(req);
  if (answer_common_fault(state, fault, res)) return;
  if (!state->authorized(req)) return reply_unauthorized(res);
  const Json request = Json::parse(req.body, nullptr, false);
  if (!request.is_object() || !request.contains("message") || !request["message"].is_string()) {
    return reply_json(res, 422, validation_error("message", "field required"));
  }
  if (fault == "json-body") return reply_json(res, 200, Json{{"answer", "not a stream"}});
  if (fault == "no-head") {
    state->pause(60s);
    return reply_json(res, 504, Json{{"detail", "演示服务器已停止"}});
  }

  const auto delay = state->config.event_delay;
  std::vector<std::string> events = answer_events(*state, request);
  using Provider = std::function<bool(httplib::DataSink&)>;
  Provider provider;
  if (fault == "break") {
    events.resize(std::min<std::size_t>(events.size(), 3));
    provider = [state, events, delay](httplib::DataSink& sink) {
      write_pieces(*state, sink, events, delay);
      return false;  // drops the connection without ending the body
    };
  } else if (fault == "crlf-split") {
    std::string text;
    for (const auto& event : events) text += event;
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < crlf.size(); i += 7) pieces.push_back(crlf.substr(i, 7));
    provider = [state, pieces, delay](httplib::DataSink& sink) {
      return write_pieces(*state, sink, pieces, delay / 4);
    };
  } else if (fault == "slow") {
    std::string text;
    for (const auto& event : events) text += event;
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    provider = [state, bytes](httplib::DataSink& sink) { return write_pieces(*state, sink, bytes, 5ms); };
  } else if (fault == "endless-line") {
    provider = [state](httplib::DataSink& sink) {
      return write_endlessly(*state, sink, "data: ", std::string(64 * 1024, 'x'));
    };
  } else if (fault == "flood" || fault == "flood-text") {
    std::string filler;
    if (fault == "flood-text") {
      while (filler.size() < 1000) filler += "回答内容 lorem ipsum dolor sit amet ";
      filler += "\\n";  // an escaped line end: the text has lines, as answers do
    }
    provider = [state, filler](httplib::DataSink& sink) {
      std::string block;
      for (std::uint64_t n = 0; !state->stopped(); ++n) {
        block = "event: delta\ndata: {\"text\":\"" + std::to_string(n) + " " + filler + "\"}\n\n";
        if (!sink.write(block.data(), block.size())) {
          state->note_dropped();
          return false;
        }
        std::lock_guard lock(state->mutex);
        state->flooded += block.size();
      }
      return false;
    };
  } else if (fault == "mute") {
    provider = [state](httplib::DataSink&) {
      while (state->pause(5s)) {
      }
      return false;
    };
  } else if (fault == "stall") {
    provider = [state](httplib::DataSink& sink) {
      const std::string ping = ": keep-alive\n\n";
      while (state->pause(5s)) {
        if (!sink.write(ping.data(), ping.size())) {
          state->note_dropped();
          return false;
        }
      }
      return false;
    };
  } else if (fault == "deep-event") {
    events.insert(events.begin(), "event: delta\ndata: " + nested_arrays(hostile_depth) + "\n\n");
    provider = [state, events, delay](httplib::DataSink& sink) {
      return write_pieces(*state, sink, events, delay);
    };
  } else if (fault == "mixed") {
    const std::vector<std::string> blocks = {
        sse("meta", Json{{"conversation_id", 1}}),
        "event: delta\ndata: not json\n\n",
        ": a comment\n\n",
        "data: {\"content\":\"unnamed\"}\n\n",
        "event: delta\ndata: {} {}\n\n",
        "event: delta\ndata: {\"z\":1,\n",
        "data: \"a\":2}\n\n",
        "event: only-a-name\n\n",
        "event: delta\ndata: {\"content\":\"last\"}",  // no closing blank line
    };
    provider = [state, blocks, delay](httplib::DataSink& sink) {
      return write_pieces(*state, sink, blocks, delay);
    };
  } else {
    provider = [state, events, delay](httplib::DataSink& sink) {
      return write_pieces(*state, sink, events, delay);
    };
  }
  res.set_chunked_content_provider("text/event-stream",
                                   [provider = std::move(provider)](std::size_t, httplib::DataSink& sink) {
                                     // false drops the connection mid-body
                                     if (!provider(sink)) return false;
                                     sink.done();
                                     return true;
                                   });
}

}  // namespace

DemoApi::DemoApi(DemoConfig config) : state_(std::make_shared<State>(std::move(config))) {
  std::lock_guard lock(state_->mutex);
  auto& welcome = state_->conversations[state_->next_conversation++];
  welcome.title = "欢迎使用演示服务器";
  welcome.messages.push_back(Json{{"role", "user"}, {"content", "你好"}});
  welcome.messages.push_back(Json{{"role", "assistant"}, {"content", "你好！我是演示服务器。"}});
}

DemoApi::~DemoApi() { wind_down(); }

void DemoApi::wind_down() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->stop_signal.notify_all();
}

std::string DemoApi::issue_token() { return state_->issue_token(); }

std::vector<RecordedRequest> DemoApi::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t DemoApi::count_requests(std::string_view suffix) const {
  std::lock_guard lock(state_->mutex);
  return std::count_if(state_->requests.begin(), state_->requests.end(),
                       [suffix](const RecordedRequest& r) { return r.path.ends_with(suffix); });
}

std::uint64_t DemoApi::flooded_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->flooded;
}

std::size_t DemoApi::dropped_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

void DemoApi::install(httplib::Server& server) {
  auto state = state_;
  const std::string prefix = state->config.faults ? "(?:/faults/([a-z0-9-]+))?/api/v1" : "()/api/v1";
  // Every API handler records its request, then honours a fault if asked.
  auto api = [state](auto body) {
    return [state, body](const httplib::Request& req, httplib::Response& res) {
      state->record(req);
      body(req, res);
    };
  };
  auto common = [state](const httplib::Request& req, httplib::Response& res) {
    return answer_common_fault(state, fault_of(req), res);
  };

  server.Post(prefix + "/auth/login", api([state, common](const httplib::Request& req, httplib::Response& res) {
    if (common(req, res)) return;
    const Json body = Json::parse(req.body, nullptr, false);
    for (const char* field : {"username", "password"}) {
      if (!body.is_object() || !body.contains(field) || !body[field].is_string()) {
        return reply_json(res, 422, validation_error(field, "field required"));
      }
    }
    if (body["username"] != state->config.username || body["password"] != state->config.password) {
      return reply_json(res, 401, Json{{"detail", "用户名或密码错误"}});
    }
    reply_json(res, 200, Json{{"access_token", state->issue_token()}, {"token_type", "bearer"}, {"user", state->user()}});
  }));

  server.Get(prefix + "/auth/me", api([state, common](const httplib::Request& req, httplib::Response& res) {
    if (common(req, res)) return;
    if (!state->authorized(req)) return reply_unauthorized(res);
    reply_json(res, 200, state->user());
  }));

  server.Get(prefix + "/conversations", api([state, common](const httplib::Request& req, httplib::Response& res) {
    if (common(req, res)) return;
    if (!state->authorized(req)) return reply_unauthorized(res);
    Json list = Json::array();
    std::lock_guard lock(state->mutex);
    for (auto it = state->conversations.rbegin(); it != state->conversations.rend(); ++it) {
      list.push_back(Json{{"id", it->first}, {"title", it->second.title}});
    }
    reply_json(res, 200, list);
  }));

  server.Get(prefix + R"(/conversations/(-?\d+))",
             api([state, common](const httplib::Request& req, httplib::Response& res) {
               if (common(req, res)) return;
               if (!state->authorized(req)) return reply_unauthorized(res);
               std::int64_t id = 0;
               try {
                 id = std::stoll(req.matches[2].str());
               } catch (const std::exception&) {
                 return reply_json(res, 404, Json{{"detail", "会话不存在"}});
               }
               std::lock_guard lock(state->mutex);
               auto found = state->conversations.find(id);
               if (found == state->conversations.end()) {
                 return reply_json(res, 404, Json{{"detail", "会话不存在"}});
               }
               reply_json(res, 200, Json{{"id", id}, {"title", found->second.title}, {"messages", found->second.messages}});
             }));

  server.Post(prefix + "/chat", api([state](const httplib::Request& req, httplib::Response& res) {
    handle_chat(state, req, res);
  }));

  if (!state->config.webapp_dir.empty()) {
    server.set_mount_point("/home", state->config.webapp_dir.string());
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/home/"); });
  }
}

DemoServer::DemoServer(DemoConfig config, std::uint16_t port, std::optional<TlsFiles> tls)
    : api_(std::move(config)), tls_(tls.has_value()) {
  if (tls) {
    auto secure = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
    if (!secure->is_valid()) return;
    server_ = std::move(secure);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // A reply goes out as head and body in two writes; with Nagle's algorithm
  // the body would wait for the client's delayed acknowledgement (about
  // 40 ms) on every reused connection, as no real server lets it.
  server_->set_tcp_nodelay(true);
  // Stopping waits for idle kept-alive connections to time out; clients
  // keep theirs open for reuse, so keep that wait short.
  server_->set_keep_alive_timeout(1);
  api_.install(*server_);
  int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                        : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return;
  port_ = static_cast<std::uint16_t>(bound);
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

DemoServer::~DemoServer() { stop(); }

std::string DemoServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void DemoServer::wait() {
  if (thread_.joinable()) thread_.join();
}

void DemoServer::stop() {
  api_.wind_down();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace corvane::devserver
