// What one document may hold at once: pictures by their bytes (a tray
// icon's picture included), tray icons and menus by number, and event
// payloads its listeners have not taken yet; each refused beyond its bound
// with a clear text, and free again when the next document comes.

#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"
#include "headless_app.hpp"
#include "image_fixtures.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;

constexpr std::uint32_t kSide = 2048;  // a picture of 16 MiB: 16 fill the budget

class PageBudgetTest : public ::testing::Test {
 protected:
  HeadlessApp app;
  // A file of a few kilobytes that makes a large picture, so that the test
  // spends its time on the budget rather than on carrying pixels.
  const std::string file = [] {
    const std::string jpeg =
        testing_support::image_fixtures::make_jpeg(kSide, kSide, std::string(std::size_t{kSide} * kSide * 3, '\x80'));
    return encode_base64({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
  }();

  platform::HeadlessPlatform::Reply picture() { return app.call("image.from_bytes", {{"bytes", file}}); }
  void next_document() { app.platform.page_hooks().document_committed("https://corvane.example/next"); }
};

TEST_F(PageBudgetTest, PicturesUpToTheBudgetThenRefusedAndFreedByTheNextDocument) {
  std::vector<Json> rids;
  for (int i = 0; i < 16; ++i) {
    auto made = picture();
    ASSERT_TRUE(made.ok) << i << ": " << made.json;
    rids.push_back(made.value()["rid"]);
  }
  auto over = picture();
  ASSERT_FALSE(over.ok);
  EXPECT_EQ(over.error(), "页面的图片已占用 256 MiB，一个页面最多 256 MiB：请先用 resources.close 关闭不再需要的图片");
  auto tiny =
      app.call("image.from_rgba", {{"rgba", encode_base64(std::vector<std::uint8_t>(4))}, {"width", 1}, {"height", 1}});
  EXPECT_FALSE(tiny.ok) << "a full budget takes nothing more";

  // A closed picture makes room; a tray icon keeps its own copy, which counts.
  ASSERT_TRUE(app.call("resources.close", {{"rid", rids.back()}}).ok);
  rids.pop_back();
  auto icon = app.call("tray.create", {{"icon", rids.front()}});
  ASSERT_TRUE(icon.ok) << icon.json;
  EXPECT_FALSE(picture().ok) << "the icon's picture filled the room";
  auto second_icon = app.call("tray.create", {{"icon", rids.front()}});
  ASSERT_FALSE(second_icon.ok);
  EXPECT_NE(second_icon.error().find("最多 256 MiB"), std::string::npos) << second_icon.error();
  ASSERT_TRUE(app.call("tray.set_icon", {{"rid", icon.value()["rid"]}, {"icon", nullptr}}).ok);
  EXPECT_TRUE(picture().ok) << "an icon back to the program's picture gives its bytes back";

  next_document();
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(picture().ok) << "the next document has the whole budget: " << i;
}

TEST_F(PageBudgetTest, TrayIconsAndMenusUpToTheirBound) {
  struct Case {
    std::string command;
    Json args;
    int bound;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"tray.create", Json::object(), 16, "一个页面最多 16 个托盘图标"},
      {"menu.create", {{"items", Json::array({{{"id", "a"}, {"text", "甲"}}})}}, 256, "一个页面最多 256 个菜单"},
  };
  for (const auto& c : cases) {
    Json last;
    for (int i = 0; i < c.bound; ++i) {
      auto made = app.call(c.command, c.args);
      ASSERT_TRUE(made.ok) << c.command << " " << i << ": " << made.json;
      last = made.value()["rid"];
    }
    auto over = app.call(c.command, c.args);
    ASSERT_FALSE(over.ok) << c.command;
    EXPECT_EQ(over.error(), c.refusal);
    EXPECT_FALSE(app.platform.tray("tray-" + std::to_string(c.bound + 1))) << "a refused icon never reaches the tray";
    ASSERT_TRUE(app.call("resources.close", {{"rid", last}}).ok);
    EXPECT_TRUE(app.call(c.command, c.args).ok) << c.command << ": a closed one makes room";
    next_document();
    for (int i = 0; i < c.bound; ++i) {
      ASSERT_TRUE(app.call(c.command, c.args).ok) << c.command << ": the next document starts afresh, " << i;
    }
  }
}

TEST_F(PageBudgetTest, EventPayloadsTheListenersHaveNotTakenAreBounded) {
  const int listeners = 4;
  for (int i = 1; i <= listeners; ++i) {
    ASSERT_TRUE(app.call("event.listen", {{"event", "big"}, {"handler", {{"__corvane_channel__", i}}}}).ok);
  }
  app.platform.hold_channel_messages(true);  // a page that does not keep up
  const Json payload = std::string(1 << 20, 'x');
  int sent = 0;
  platform::HeadlessPlatform::Reply reply;
  while ((reply = app.call("event.emit", {{"event", "big"}, {"payload", payload}})).ok) ++sent;
  // 4 listeners × 1 MiB an emit, within 32 MiB.
  EXPECT_EQ(sent, 7);
  EXPECT_NE(reply.error().find("事件数据过多：页面尚未取走的事件数据最多 32 MiB"), std::string::npos) << reply.error();
  EXPECT_FALSE(app.call("event.emit_to", {{"target", "main"}, {"event", "big"}, {"payload", payload}}).ok);
  EXPECT_TRUE(app.call("event.emit", {{"event", "big"}, {"payload", "small"}}).ok)
      << "a small event still fits beside them";

  app.platform.hold_channel_messages(false);  // the page catches up
  app.platform.drain();
  EXPECT_TRUE(app.call("event.emit", {{"event", "big"}, {"payload", payload}}).ok);
}

}  // namespace
}  // namespace corvane
