#pragma once

// A small HTTP client over libcurl: one request at a time, the reply handed
// over as it arrives (head first, then the body chunk by chunk), and a cancel
// notifier that drops the connection the moment it is signalled.
//
// Certificate verification is libcurl's default (on) and is never relaxed.
// No proxy, redirect or connection option is set: libcurl's defaults apply
// (it does not follow redirects; its connect phase gives up after its own
// built-in limit). A request has no time limit unless it asks for one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane {

class CancelNotifier;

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
  // The transfer fails when no byte arrives for this long (zero: no limit).
  std::chrono::seconds stall_limit{0};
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
};

class Client {
 public:
  // Fails with a description when libcurl cannot give a handle.
  static Result<Client, std::string> create(ClientOptions options);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Runs one request to its end. Not thread-safe: one request at a time.
  // With `cancel`, a signal (even one given before the call) ends the
  // transfer at once as Cancelled, wherever it is.
  Result<TransferEnd, TransferError> perform(const Request& request, ReplyHandler& handler,
                                             CancelNotifier* cancel = nullptr);

 private:
  struct Handles;
  Client(ClientOptions options, std::unique_ptr<Handles> handles);
  ClientOptions options_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace http
}  // namespace corvane
