#pragma once

// The named commands that page scripts may call. Each command declares an
// argument type whose `decode` runs before the body, on the calling thread:
// a call whose arguments do not decode is rejected without running any
// command code. Bodies run on the main thread or on the worker pool.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/call_failure.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace corvane {

using platform::CallFailure;

class FlowGate;  // core/flow_gate.hpp

// Results keep the member order they are built in.
using Json = nlohmann::ordered_json;

// A command's answer. `fail(text)` is a failure with the code Failed; a
// failure the page acts on (an expired sign-in) carries its own code.
using CommandOutcome = Result<Json, CallFailure>;

// JSON text of `value`; invalid UTF-8 in strings becomes U+FFFD instead of
// failing, since server texts pass through unchecked.
std::string to_json_text(const Json& value);

// A page-created ordered channel. Thread-safe; messages arrive in send order.
class Channel {
 public:
  virtual ~Channel() = default;
  // False when the message could not be handed over (the page is gone).
  virtual bool send(const Json& message) = 0;
  // Closed while the page is behind with this channel's messages; a sender
  // that can wait (one reading from a server) holds back until it opens.
  virtual std::shared_ptr<FlowGate> flow_gate() { return nullptr; }
  // Runs `done` once every message sent so far has reached the page (at
  // once when nothing is under way). A call's answer waits for this, so the
  // page never sees the answer before the messages that came before it.
  virtual void when_drained(std::function<void()> done) { done(); }
  // The bytes sent that the page has not taken yet.
  virtual std::size_t backlog_bytes() const { return 0; }
};

// Thrown by Args while decoding; its text names the argument.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed access to the arguments object of one call.
class Args {
 public:
  Args(std::string command, const Json& object,
       std::function<std::shared_ptr<Channel>(std::uint64_t id)> make_channel);

  std::string string(std::string_view name) const;                    // required
  std::optional<std::string> optional_string(std::string_view name) const;  // absent/null -> none
  std::optional<bool> optional_bool(std::string_view name) const;
  std::int64_t int64(std::string_view name) const;                     // integral, in range
  const Json* any(std::string_view name) const;                        // absent -> nullptr
  std::vector<std::string> names() const;                              // every member's, in order
  const Json& object(std::string_view name) const;                     // required JSON object
  std::shared_ptr<Channel> channel(std::string_view name) const;       // required channel
  [[noreturn]] void reject(std::string_view name, std::string_view expected) const;

 private:
  std::string command_;
  const Json& object_;
  std::function<std::shared_ptr<Channel>(std::uint64_t)> make_channel_;
};

struct NoArgs {
  static NoArgs decode(const Args&) { return {}; }
};

enum class Runs { MainThread, Worker };

// Who may call a command, beyond the rule every page call passes: any page
// that may call commands at all, or only the program's own embedded pages
// (for what no remote page has any business asking, such as probing an
// address it names).
enum class Callers { AllowedPages, EmbeddedPages };

class AppContext;  // app/app_context.hpp

// Answers one call. Copies share one answer: the first outcome given goes to
// the page, later ones are dropped. Thread-safe.
class Responder {
 public:
  // `send` gets the answer as the page receives it: the result's JSON text
  // or the failure.
  explicit Responder(std::function<void(platform::CallAnswer)> send);
  void operator()(const CommandOutcome& outcome) const;
  // Answers with `result` as it is, for a command that only passes on what
  // it was given: no value of it is built, and no copy made.
  void relay(JsonText result) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class CommandTable {
 public:
  // Runs the command; it answers through the responder, now or later.
  using Body = std::function<void(AppContext&, const Responder&)>;
  // Decodes the arguments and returns the bound body, or throws ArgumentError.
  using Decoder = std::function<Body(const Args&)>;

  // A command whose body's result is its answer.
  template <class A>
  void add(std::string name, Runs runs, std::function<CommandOutcome(AppContext&, A)> body) {
    add_raw(std::move(name), runs, [body = std::move(body)](const Args& args) -> Body {
      return [body, a = A::decode(args)](AppContext& ctx, const Responder& answer) { answer(body(ctx, a)); };
    });
  }

  // A command that waits on the network. Its body runs on a worker, starts
  // the request and returns; whatever finishes the work answers. A request
  // that never ends then holds no thread, only its own answer.
  template <class A>
  void add_waiting(std::string name, std::function<void(AppContext&, A, Responder)> body,
                   Callers callers = Callers::AllowedPages) {
    add_raw(
        std::move(name), Runs::Worker,
        [body = std::move(body)](const Args& args) -> Body {
          return [body, a = A::decode(args)](AppContext& ctx, const Responder& answer) { body(ctx, a, answer); };
        },
        callers);
  }

  void add_raw(std::string name, Runs runs, Decoder decoder, Callers callers = Callers::AllowedPages);

  struct Entry {
    Runs runs;
    Decoder decode;
    Callers callers = Callers::AllowedPages;
  };
  const Entry* find(std::string_view name) const;  // exact, case-sensitive
  std::vector<std::string> names() const;          // in byte order

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvane
