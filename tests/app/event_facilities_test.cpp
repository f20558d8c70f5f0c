#include "app/facilities/event_facilities.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using testing_support::kForeignPage;
using testing_support::kShellPage;

Json channel(std::uint64_t id) { return Json{{"__corvane_channel__", id}}; }

// Messages the page received on channel `id`, parsed.
std::vector<Json> received(const HeadlessApp& app, std::uint64_t id) {
  std::vector<Json> found;
  for (const auto& message : app.platform.channel_messages()) {
    if (message.channel_id == id) found.push_back(Json::parse(message.json));
  }
  return found;
}

std::uint64_t listen(HeadlessApp& app, const std::string& event, std::uint64_t channel_id) {
  auto reply = app.call("event.listen", {{"event", event}, {"handler", channel(channel_id)}});
  EXPECT_TRUE(reply.ok) << reply.json;
  return reply.value().at("id").get<std::uint64_t>();
}

TEST(EventBus, ListenersHearTheirEventUntilTheyStop) {
  HeadlessApp app;
  const auto greet = listen(app, "greet", 1);
  listen(app, "other", 2);

  EXPECT_TRUE(app.call("event.emit", {{"event", "greet"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_TRUE(app.call("event.emit_to", {{"target", "main"}, {"event", "greet"}, {"payload", "二"}}).ok);
  EXPECT_TRUE(app.call("event.emit", {{"event", "greet"}}).ok);
  app.platform.drain();
  ASSERT_EQ(received(app, 1).size(), 3u);
  EXPECT_EQ(received(app, 1)[0], (Json{{"event", "greet"}, {"id", greet}, {"payload", {{"n", 1}}}}));
  EXPECT_EQ(received(app, 1)[1].at("payload"), "二");
  EXPECT_TRUE(received(app, 1)[2].at("payload").is_null());
  EXPECT_TRUE(received(app, 2).empty()) << "another event's listener hears nothing";

  EXPECT_EQ(app.call("event.emit_to", {{"target", "settings"}, {"event", "greet"}}).error(),
            "找不到事件的目标：settings");
  EXPECT_TRUE(app.call("event.unlisten", {{"id", greet}}).ok);
  EXPECT_TRUE(app.call("event.unlisten", {{"id", greet}}).ok) << "stopping twice is no failure";
  EXPECT_TRUE(app.call("event.emit", {{"event", "greet"}}).ok);
  app.platform.drain();
  EXPECT_EQ(received(app, 1).size(), 3u);
}

TEST(EventBus, EventNamesAreChecked) {
  HeadlessApp app;
  const std::vector<std::string> bad_names{"", "has space", "引号", std::string(129, 'a'), "a\"b"};
  for (const auto& bad : bad_names) {
    const auto reply = app.call("event.emit", {{"event", bad}});
    EXPECT_EQ(reply.code, CallFailure::Code::InvalidArguments) << bad;
  }
  const std::vector<std::string> good_names{"a", "window.resized", "app:ready/1-x_y", std::string(128, 'a')};
  for (const auto& good : good_names) {
    EXPECT_TRUE(app.call("event.emit", {{"event", good}}).ok) << good;
  }
  EXPECT_EQ(app.call("event.listen", {{"event", "x"}}).code, CallFailure::Code::InvalidArguments)
      << "a listener needs its channel";
}

struct Probe final : PageResource {
  explicit Probe(bool& closed) : closed(closed) {}
  ~Probe() override { closed = true; }
  bool& closed;
};

TEST(PageResources, CloseByNumberAndGoWithTheirDocument) {
  HeadlessApp app;
  auto& resources = app.context().facilities.resources;
  bool first_closed = false, second_closed = false;
  const auto first = *resources.add(std::make_shared<Probe>(first_closed));
  const auto second = *resources.add(std::make_shared<Probe>(second_closed));
  EXPECT_NE(first, second);

  EXPECT_TRUE(app.call("resources.close", {{"rid", first}}).ok);
  EXPECT_TRUE(first_closed);
  EXPECT_EQ(app.call("resources.close", {{"rid", first}}).error(), "找不到资源：" + std::to_string(first));
  EXPECT_EQ(app.call("resources.close", {{"rid", -1}}).error(), "找不到资源：-1");

  listen(app, "greet", 3);
  // The next document takes the rest along: its listeners and what it made.
  app.platform.page_hooks().document_committed("https://corvane.example/next");
  EXPECT_TRUE(second_closed);
  EXPECT_EQ(app.context().facilities.events.listener_count(), 0u);
  EXPECT_TRUE(app.call("event.emit", {{"event", "greet"}}).ok);
  app.platform.drain();
  EXPECT_TRUE(received(app, 3).empty());
}

// Every command and facility alike: a foreign page, or a page in another
// window, is refused by name before anything runs.
TEST(PageFacilities, ForeignCallersAreRefusedEveryName) {
  HeadlessApp app(Persisted{.server_url = "http://127.0.0.1:8080"});
  const auto names = app.app->commands().names();
  ASSERT_NE(std::find(names.begin(), names.end(), "event.listen"), names.end());
  ASSERT_NE(std::find(names.begin(), names.end(), "get_settings"), names.end());
  const auto navigations = app.platform.navigations().size();
  for (const auto& name : names) {
    const std::string refused = "命令调用被拒绝：此页面无权调用 " + name;
    EXPECT_EQ(app.platform.call(kForeignPage, name, {{"rid", 1}, {"id", 1}}).error(), refused);
    EXPECT_EQ(app.platform.call("http://localhost.private.test/", name).error(), refused);
    // Another local server, and another site of the public domain, while
    // the server is on loopback.
    EXPECT_EQ(app.platform.call("http://127.0.0.1:9090/home", name).error(), refused);
    EXPECT_EQ(app.platform.call("https://sub.corvane.example/", name).error(), refused);
    EXPECT_EQ(app.platform.call(kShellPage, name, Json::object(), "settings").error(), refused);
  }
  app.platform.drain();
  EXPECT_EQ(app.platform.navigations().size(), navigations);
  EXPECT_EQ(app.platform.drag_count(), 0);
  EXPECT_TRUE(app.platform.channel_messages().empty());
  EXPECT_EQ(app.context().facilities.events.listener_count(), 0u);
}

}  // namespace
}  // namespace corvane
