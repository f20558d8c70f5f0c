#pragma once

// A stand-in for the real server, for development and tests: the REST API
// under "/api/v1" with one demo account, in-memory conversations and a chat
// that streams its answer as server-sent events at a steady pace.
//
// With faults enabled, a request whose path starts with "/faults/<name>"
// gets a broken reply of that kind instead (see fault_names()); the rest of
// the path is the ordinary one, so a client pointed at
// "http://127.0.0.1:<port>/faults/<name>" meets the fault on every call.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace corvane::devserver {

struct DemoConfig {
  std::string username = "demo";
  std::string password;  // required: there is no built-in password
  std::string display_name = "演示用户";
  // Pause between two events of a chat answer.
  std::chrono::milliseconds event_delay{60};
  bool faults = false;
  // Static files served under "/home"; empty: none.
  std::filesystem::path webapp_dir;
};

// One request as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const;  // "" when absent
};

// The fault kinds a request may ask for.
std::vector<std::string> fault_names();

// Routes and state of the demo API. Thread-safe.
class DemoApi {
 public:
  explicit DemoApi(DemoConfig config);
  ~DemoApi();
  DemoApi(const DemoApi&) = delete;
  DemoApi& operator=(const DemoApi&) = delete;

  void install(httplib::Server& server);

  // Ends every pause and every endless reply at once; call before stopping
  // the server so that its threads can finish.
  void wind_down();

  // A fresh valid token, as if the demo user had signed in.
  std::string issue_token();
  std::vector<RecordedRequest> requests() const;
  // Requests seen so far whose path ends with `suffix`.
  std::size_t count_requests(std::string_view suffix) const;
  // Chat replies that ended because their client went away.
  std::size_t dropped_streams() const;
  // Bytes of "flood" and "flood-text" answers written so far.
  std::uint64_t flooded_bytes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// The demo API listening on 127.0.0.1 in a thread of its own, for tests and
// for the program. Port 0 picks a free port.
class DemoServer {
 public:
  DemoServer(DemoConfig config, std::uint16_t port = 0, std::optional<TlsFiles> tls = std::nullopt);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string base_url() const;
  DemoApi& api() { return api_; }

  // Blocks until stop() from another thread (or a signal handler's caller).
  void wait();
  void stop();

 private:
  DemoApi api_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::devserver
