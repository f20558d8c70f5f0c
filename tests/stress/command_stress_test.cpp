// The command layer under load: well over a thousand calls in flight
// together, mixing the settings commands, the account and chat commands and
// chat cancels, against the demo server. The test thread is the main loop, as
// the window system's loop is in the program: it delivers every page call
// and runs main-thread work only while it drains, while the worker pool, the
// transfer thread and the server's threads run beside it. Built with
// ThreadSanitizer (build-tsan/), this is where a data race between them
// shows; in any build it checks that the state is whole afterwards.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/demo_fixture.hpp"
#include "app/headless_app.hpp"
#include "app/state/app_state.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using OrderedJson = nlohmann::ordered_json;
using platform::HeadlessPlatform;
using testing_support::HeadlessApp;
using testing_support::kDemoPassword;
using testing_support::refused_address;

constexpr std::size_t kCalls = 1200;
// Calls started before the oldest is waited for: enough to keep both
// workers, the transfer thread and the server busy at once.
constexpr std::size_t kInFlight = 48;
// Generous: under ThreadSanitizer everything runs several times slower.
constexpr auto kReplyTimeout = 60s;

struct Issued {
  std::string command;
  OrderedJson args;
  HeadlessPlatform::PendingCall pending;
};

class CommandStressTest : public testing_support::DemoServerTest {
 protected:
  // Any key turns checking on; the checks then go out to the update address
  // and fail there, through the whole network path.
  CommandStressTest() : app(settings_for(base()), UpdateSetup{.public_key = std::string("stress-test-key")}) {}

  static Persisted settings_for(const std::string& server_url) {
    Persisted stored;
    stored.server_url = server_url;
    return stored;
  }

  HeadlessApp app;
};

TEST_F(CommandStressTest, ConcurrentMixedCommandsLeaveTheStateWhole) {
  const std::string signed_in_server = base();
  // The address as the program keeps it, and so the account a token is saved under.
  const std::string signed_in_account = app.state().server_url.get();
  const std::string dead_server = refused_address();
  // Update checks, once in the mix, fail at once here instead of waiting on a
  // name lookup.
  const std::string update_url = "https" + refused_address().substr(4) + "/manifest.json";
  std::mt19937 random(20261215);
  auto pick = [&random](const std::vector<OrderedJson>& choices) {
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
  };
  std::uint64_t next_channel = 1;

  // The mix: each kind of call with its share and the arguments of one call.
  // The working server comes up more often than the dead one and sign-ins
  // mostly succeed, so that signed-in chats run into logouts, sign-ins and
  // cancels.
  struct Kind {
    std::string command;
    double share;
    std::function<OrderedJson()> args;
  };
  const auto none = [] { return OrderedJson::object(); };
  const std::vector<Kind> mix = {
      {"set_server_url", 1,
       [&] { return pick({{{"url", signed_in_server}}, {{"url", signed_in_server}}, {{"url", dead_server}},
                          {{"url", "not an address"}}}); }},
      {"set_web_entry_path", 1, [&] { return pick({{{"path", "/home"}}, {{"path", "/workspace"}}, {{"path", "/chat"}}}); }},
      {"set_shell_theme", 1, [&] { return pick({{{"theme", "dark"}}, {{"theme", "system"}}, {{"theme", "default"}}}); }},
      {"set_startup_mode", 1, [&] { return pick({{{"mode", "hub"}}, {{"mode", "classic"}}, {{"mode", "web"}}}); }},
      {"set_update_config", 1,
       [&] { return pick({{{"url", update_url}, {"enabled", true}}, {{"enabled", false}},
                          OrderedJson::object(), {{"url", "ftp://mirror.example/m.json"}}}); }},
      {"get_settings", 1, none},
      {"login", 3,
       [&] {
         return pick({{{"username", "demo"}, {"password", kDemoPassword}},
                      {{"username", "demo"}, {"password", kDemoPassword}},
                      {{"username", "demo"}, {"password", "wrong"}}});
       }},
      {"session", 1, none},
      {"logout", 1, none},
      {"list_conversations", 1, none},
      {"chat_send", 2,
       [&] {
         return OrderedJson{{"req", {{"message", "并发压力"}}},
                            {"onEvent", {{"__corvane_channel__", next_channel++}}}};
       }},
      {"chat_cancel", 2, none},
      {"check_update", 1, none},
  };
  std::vector<double> shares;
  for (const Kind& kind : mix) shares.push_back(kind.share);
  std::discrete_distribution<std::size_t> next_kind(shares.begin(), shares.end());

  std::vector<Issued> issued;
  issued.reserve(kCalls);
  std::deque<std::size_t> in_flight;
  while (issued.size() < kCalls || !in_flight.empty()) {
    if (issued.size() < kCalls && in_flight.size() < kInFlight) {
      const Kind& kind = mix[next_kind(random)];
      OrderedJson args = kind.args();
      auto pending = app.platform.start_call(testing_support::kShellPage, kind.command, args);
      issued.push_back({kind.command, std::move(args), std::move(pending)});
      in_flight.push_back(issued.size() - 1);
      continue;
    }
    // Waiting drains the main-thread queue, as the loop would.
    app.platform.wait(issued[in_flight.front()].pending, kReplyTimeout);
    in_flight.pop_front();
  }

  // Late second answers would come from work still finishing: give it time.
  const auto settle_until = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < settle_until) {
    app.platform.drain();
    std::this_thread::sleep_for(5ms);
  }

  // Every call answered, once; the settings commands never fail on valid
  // input, and the last one of each kind that succeeded decides the value
  // (main-thread commands run in the order they were called).
  std::map<std::string, OrderedJson> last_accepted;
  std::string last_server_url;
  bool signed_in_once = false;
  bool chatted_once = false;
  for (const Issued& call : issued) {
    std::optional<HeadlessPlatform::Reply> reply;
    ASSERT_NO_THROW(reply = call.pending.reply()) << call.command;
    ASSERT_TRUE(reply.has_value()) << call.command;
    if (call.command.starts_with("set_") && reply->ok) last_accepted[call.command] = call.args;
    if (call.command == "set_server_url" && reply->ok) last_server_url = reply->value()["server_url"];
    if (call.command == "login" && reply->ok) signed_in_once = true;
    if (call.command == "chat_send" && reply->ok) chatted_once = true;
    if (call.command == "get_settings" || call.command == "logout" || call.command == "chat_cancel") {
      EXPECT_TRUE(reply->ok) << call.command << ": " << reply->json;
    }
    const bool may_fail = (call.command == "set_server_url" && call.args["url"] == "not an address") ||
                          (call.command == "set_update_config" && call.args.contains("url") &&
                           call.args["url"] != update_url);
    if (call.command.starts_with("set_")) {
      EXPECT_EQ(reply->ok, !may_fail) << call.args.dump() << reply->json;
    }
  }
  // Without these the run proved little: the mix must really have overlapped.
  EXPECT_TRUE(signed_in_once);
  EXPECT_TRUE(chatted_once);

  const AppState& state = app.state();
  ASSERT_EQ(last_accepted.size(), 5u);
  EXPECT_EQ(state.server_url.get(), last_server_url);
  EXPECT_EQ(state.web_entry_path.get(), last_accepted["set_web_entry_path"]["path"].get<std::string>());
  EXPECT_EQ(state.shell_theme.get(), last_accepted["set_shell_theme"]["theme"].get<std::string>());
  EXPECT_EQ(state.startup_mode.get(), last_accepted["set_startup_mode"]["mode"].get<std::string>());
  const OrderedJson& update = last_accepted["set_update_config"];
  EXPECT_EQ(state.update_url.get(), update.contains("url") ? std::optional(update["url"].get<std::string>())
                                                           : std::nullopt);
  EXPECT_EQ(state.update_enabled.get(),
            update.contains("enabled") ? std::optional(update["enabled"].get<bool>()) : std::nullopt);

  // The file on disk, the state in memory and what the page is shown agree.
  const Persisted held = snapshot_settings(state);
  EXPECT_EQ(load_settings(state.settings_path), held);

  const auto tokens = app.vault.tokens();
  const OrderedJson shown = app.call("get_settings").value();
  EXPECT_EQ(shown["server_url"], *held.server_url);
  EXPECT_EQ(shown["startup_mode"], *held.startup_mode);
  EXPECT_EQ(shown["web_entry_path"], *held.web_entry_path);
  EXPECT_EQ(shown["shell_theme"], *held.shell_theme);
  EXPECT_EQ(shown["update_override_url"], held.update_url ? OrderedJson(*held.update_url) : OrderedJson());
  EXPECT_EQ(shown["update_user_enabled"], held.update_enabled ? OrderedJson(*held.update_enabled) : OrderedJson());
  EXPECT_EQ(shown["has_token"], tokens.contains(*held.server_url));

  // Only the server that answers can have handed out a token.
  for (const auto& [account, token] : tokens) {
    EXPECT_EQ(account, signed_in_account) << token;
  }
  // Every chat has ended, so none is left to cancel.
  EXPECT_TRUE(state.chat_cancel.get() == nullptr);
}

}  // namespace
}  // namespace corvane
