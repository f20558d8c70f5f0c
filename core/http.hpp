#pragma once

// A small HTTP client over libcurl: the reply handed over as it arrives
// (head first, then the body chunk by chunk), a completion call when the
// transfer ends, and a cancel notifier that drops the connection the moment
// it is signalled.
//
// Certificate verification is libcurl's default (on) and is never relaxed:
// servers are checked against the system trust store, so a private CA an
// administrator adds there is trusted here as in the web view. A refused
// certificate fails with its cause (expired, unknown issuer, another name).
// An engine given a proxy lookup sends each request the way the system's
// proxy settings say for its address (core/proxy_route.hpp), the
// certificate checks of the server unchanged through a proxy's tunnel;
// without one, libcurl reads the proxy environment variables itself.
// Redirects are not followed. A request has no time limit unless it asks
// for one.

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

#include "core/proxy_route.hpp"
#include "core/result.hpp"

namespace corvane {

class CancelNotifier;
class FlowGate;

namespace http {

struct ClientOptions {
  std::string user_agent;
  // Trusted in addition to the system roots. Only tests set it.
  std::optional<std::filesystem::path> extra_ca_file;
};

struct Request {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  // Complete header lines, "Name: value". An "Accept" line replaces the
  // default "*/*".
  std::vector<std::string> headers;
  std::optional<std::string> body;
  // The whole transfer fails after this long (zero: no limit).
  std::chrono::milliseconds time_limit{0};
  // The transfer fails when no byte goes either way for this long (zero: no
  // limit), on a fresh connection or on one an earlier request left open.
  // A transfer held back by its handler's flow gate is not stalled.
  std::chrono::seconds stall_limit{0};
  // The transfer fails when the connection (TLS included) is not up after
  // this long (zero: libcurl's own limit of five minutes).
  std::chrono::milliseconds connect_limit{0};
  // Bytes read from the connection at a time (zero: libcurl's 16 KiB). Large
  // downloads take fewer wake-ups with a larger one.
  std::size_t receive_buffer_bytes = 0;
};

// Receives one reply. Returning false from either call drops the connection;
// the transfer then ends as Stopped.
class ReplyHandler {
 public:
  virtual ~ReplyHandler() = default;
  // The final response head has arrived (interim 1xx heads are skipped).
  virtual bool on_head(long status) = 0;
  // One piece of the body, in order.
  virtual bool on_body(std::string_view chunk) = 0;
  // The body's length as the final head announced it (Content-Length), when
  // it announced one; called just before on_head.
  virtual void on_announced_length(std::uint64_t bytes) { (void)bytes; }
  // While this gate is closed the body is not read from the connection; it
  // goes on when the gate opens. Asked once, before the transfer starts.
  virtual std::shared_ptr<FlowGate> flow_gate() { return nullptr; }
};

enum class TransferEnd {
  Completed,  // the whole reply was received
  Stopped,    // the handler asked to stop
  Cancelled,  // the cancel notifier was signalled
};

struct TransferError {
  // A sentence the user can act on, with libcurl's own detail after it.
  std::string description;
  // Whether the failure came after the response head (the body broke off).
  bool after_head = false;
  // Whether one of the request's time limits ended it.
  bool timed_out = false;
};

using Outcome = Result<TransferEnd, TransferError>;
using Done = std::function<void(Outcome)>;

// One thread that drives every transfer of the process through one libcurl
// multi handle. A request waiting on a slow or silent server costs a socket
// and a little memory, never a thread: any number may hang while the others
// go on. Started on first use, so a program that never makes a request never
// loads libcurl or starts the thread.
class Engine {
 public:
  // Without a lookup, libcurl reads the proxy environment variables itself.
  // `proxy_lookup` is asked for every request, on the thread that starts it.
  Engine();
  explicit Engine(ProxyLookup proxy_lookup);
  ~Engine();  // shutdown()
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads libcurl and starts the thread, once. Fails with a description
  // when libcurl cannot give a handle. Thread-safe.
  Status<std::string> start_up();

  // Ends every unfinished transfer as Cancelled (their `done` runs on this
  // thread) and stops the thread. Idempotent; later transfers end as
  // Cancelled at once.
  void shutdown();

  // Whether the calling thread is the transfer thread.
  bool on_engine_thread() const;

  // Defined where they are used, in http.cpp.
  struct Loop;
  struct Transfer;

 private:
  friend class Client;
  void submit(std::unique_ptr<Transfer> transfer);

  std::unique_ptr<Loop> loop_;
  const ProxyLookup proxy_lookup_;
};

// Requests with one set of options, run on an engine.
class Client {
 public:
  // Fails with a description when libcurl cannot give a handle.
  static Result<Client, std::string> create(ClientOptions options, Engine& engine);

  // Starts `request`. The handler's calls and then `done`, exactly once,
  // run on the engine's thread: they must be quick and must not wait for
  // another transfer. A transfer that ends before it reaches the engine (a
  // signal on `cancel` given before the call, no libcurl handle, an engine
  // that is shut down) runs `done` on the calling thread instead, before
  // start() returns: a caller that holds a lock `done` takes must not call
  // start() under it. A signal on `cancel` ends the transfer at once as
  // Cancelled, wherever it is. The engine's proxy lookup runs here, on the
  // calling thread, and may block it: never start a request on the GUI
  // thread or the engine's. A lookup that fails, or names no proxy libcurl
  // can use, fails the transfer here with the reason.
  void start(const Request& request, std::shared_ptr<ReplyHandler> handler,
             std::shared_ptr<CancelNotifier> cancel, Done done) const;

  // Runs one request to its end and returns its outcome, blocking the
  // calling thread; for tools and tests. Never call it on the engine thread.
  Outcome perform(const Request& request, ReplyHandler& handler, CancelNotifier* cancel = nullptr) const;

 private:
  Client(ClientOptions options, Engine& engine) : options_(std::move(options)), engine_(&engine) {}
  ClientOptions options_;
  Engine* engine_;
};

}  // namespace http
}  // namespace corvane
