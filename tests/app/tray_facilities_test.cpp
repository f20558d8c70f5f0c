// A page's own tray icons: made, found and removed by id, their icon, menu
// and texts reaching the platform, and clicks coming back as events.

#include <gtest/gtest.h>

#include "app/facilities/image_resource.hpp"
#include "app/facilities/menu_resource.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using Kind = platform::MenuItem::Kind;
using Json = nlohmann::ordered_json;
using testing_support::HeadlessApp;

class TrayFacilitiesTest : public ::testing::Test {
 protected:
  // A 2 x 1 picture: one red pixel, one half-transparent blue one.
  std::uint64_t add_image() {
    return *app.context().facilities.resources.add(
        std::make_shared<ImageResource>(platform::Image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}));
  }
  std::uint64_t add_menu(std::vector<platform::MenuItem> items) {
    menu = std::make_shared<MenuResource>(std::move(items));
    return *app.context().facilities.resources.add(menu);
  }
  Json ok(const std::string& facility, const Json& args) {
    auto reply = app.call(facility, args);
    EXPECT_TRUE(reply.ok) << facility << ": " << reply.json;
    return reply.ok ? reply.value() : Json();
  }

  HeadlessApp app;
  std::shared_ptr<MenuResource> menu;
};

TEST_F(TrayFacilitiesTest, CreateFindAndRemoveById) {
  const Json made = ok("tray.create", {{"id", "inbox"}});
  EXPECT_EQ(made["id"], "inbox");
  EXPECT_EQ(made["available"], false) << "no tray host yet";
  const auto rid = made["rid"].get<std::uint64_t>();
  EXPECT_EQ(app.platform.tray_ids(), (std::vector<std::string>{"", "inbox"})) << "beside the program's own";
  EXPECT_EQ(app.platform.tray("inbox")->title, "Corvane") << "no title: the program's name";
  EXPECT_EQ(ok("tray.find", {{"id", "inbox"}}), (Json{{"rid", rid}}));

  EXPECT_EQ(app.call("tray.create", {{"id", "inbox"}, {"title", "另一个"}}).error(), "已有托盘图标使用此 id：inbox");
  EXPECT_EQ(app.platform.tray("inbox")->title, "Corvane") << "the refused icon changed nothing";

  app.platform.set_tray_host(true);
  const Json generated = ok("tray.create", Json::object());
  EXPECT_EQ(generated["id"], "tray-1");
  EXPECT_EQ(generated["available"], true);
  EXPECT_EQ(ok("tray.create", Json::object())["id"], "tray-2");

  EXPECT_EQ(ok("tray.remove", {{"id", "inbox"}}), Json(nullptr));
  EXPECT_FALSE(app.platform.tray("inbox").has_value());
  EXPECT_EQ(ok("tray.find", {{"id", "inbox"}}), Json(nullptr));
  EXPECT_EQ(app.call("tray.remove", {{"id", "inbox"}}).error(), "找不到托盘图标：inbox");
  EXPECT_EQ(app.call("resources.close", {{"rid", rid}}).error(), "找不到资源：" + std::to_string(rid))
      << "removing it closed its resource";

  ok("resources.close", {{"rid", generated["rid"]}});
  EXPECT_EQ(app.platform.tray_ids(), (std::vector<std::string>{"", "tray-2"}));
  EXPECT_TRUE(app.platform.tray().has_value()) << "the program's own icon stays";

  // A page's new document takes the icons of the one before along.
  app.context().facilities.document_replaced("main");
  EXPECT_EQ(app.platform.tray_ids(), (std::vector<std::string>{""}));
}

TEST_F(TrayFacilitiesTest, BadCallsAreRefusedAndChangeNothing) {
  const auto image = add_image();
  const auto tray = ok("tray.create", {{"id", "a"}, {"title", "甲"}})["rid"].get<std::uint64_t>();
  const auto before = app.platform.tray("a");
  const std::string image_rid = std::to_string(image);
  const struct {
    const char* facility;
    Json args;
    std::string error;
  } cases[] = {
      {"tray.create", {{"icon", 999}}, "找不到图片：999"},
      {"tray.create", {{"menu", 999}}, "找不到菜单：999"},
      {"tray.create", {{"menu", image}}, "找不到菜单：" + image_rid},
      {"tray.create", {{"id", ""}}, "命令 tray.create 的参数 id 无效：不能为空"},
      {"tray.find", Json::object(), "命令 tray.find 的参数 id 无效：缺少必填参数"},
      {"tray.set_title", {{"rid", 999}, {"title", "x"}}, "找不到托盘图标：999"},
      {"tray.set_title", {{"rid", image}, {"title", "x"}}, "找不到托盘图标：" + image_rid},
      {"tray.set_title", {{"rid", tray}}, "命令 tray.set_title 的参数 title 无效：缺少必填参数"},
      {"tray.set_icon", {{"rid", tray}, {"icon", tray}}, "找不到图片：" + std::to_string(tray)},
      {"tray.set_icon", {{"rid", tray}, {"icon", "a.png"}}, "命令 tray.set_icon 的参数 icon 无效：应为 64 位整数"},
      {"tray.set_menu", {{"rid", tray}, {"menu", 999}}, "找不到菜单：999"},
      {"tray.set_visible", {{"rid", tray}, {"visible", "no"}}, "命令 tray.set_visible 的参数 visible 无效：应为布尔值"},
      {"tray.set_show_menu_on_left_click", {{"rid", tray}}, "命令 tray.set_show_menu_on_left_click 的参数 show 无效：缺少必填参数"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call(c.facility, c.args).error(), c.error) << c.facility << " " << c.args.dump();
  }
  EXPECT_EQ(app.platform.tray_ids(), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(app.platform.tray("a"), before);
}

TEST_F(TrayFacilitiesTest, IconMenuAndTextsReachThePlatform) {
  const auto image = add_image();
  const auto menu_rid = add_menu({{Kind::Item, "open", "打开"},
                                  {Kind::Separator, "", ""},
                                  {Kind::Item, "mute", "免打扰", true, true},
                                  {Kind::Item, "later", "稍后", false}});
  const auto rid = ok("tray.create", {{"id", "inbox"},
                                      {"icon", image},
                                      {"title", "收件箱"},
                                      {"tooltip", "3 条新消息"},
                                      {"menu", menu_rid},
                                      {"menu_on_left_click", true}})["rid"];
  auto tray = app.platform.tray("inbox");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->icon, (platform::Image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}));
  EXPECT_EQ(tray->title, "收件箱");
  EXPECT_EQ(tray->tooltip, "3 条新消息");
  EXPECT_TRUE(tray->menu_on_activate);
  ASSERT_EQ(tray->menu.items.size(), 4u);
  EXPECT_EQ(tray->menu.items[1].kind, Kind::Separator);
  EXPECT_EQ(tray->menu.items[2].text, "免打扰");
  EXPECT_EQ(tray->menu.items[2].checked, true);
  EXPECT_FALSE(tray->menu.items[3].enabled);

  // The image resource may go: the icon keeps its picture.
  ok("resources.close", {{"rid", image}});
  menu->set_items({{Kind::Item, "open", "打开收件箱"}});
  tray = app.platform.tray("inbox");
  ASSERT_EQ(tray->menu.items.size(), 1u) << "a menu that changes is shown anew";
  EXPECT_EQ(tray->menu.items[0].text, "打开收件箱");
  EXPECT_TRUE(tray->icon.has_value());

  // Accepted and kept, with nothing to show for them on this desktop.
  ok("tray.set_icon_as_template", {{"rid", rid}, {"template", true}});
  ok("tray.set_temp_dir_path", {{"rid", rid}, {"path", "/tmp/icons"}});
  EXPECT_EQ(app.platform.tray("inbox"), tray);

  ok("tray.set_icon", {{"rid", rid}, {"icon", nullptr}});
  ok("tray.set_title", {{"rid", rid}, {"title", nullptr}});
  ok("tray.set_tooltip", {{"rid", rid}, {"tooltip", nullptr}});
  ok("tray.set_show_menu_on_left_click", {{"rid", rid}, {"show", false}});
  ok("tray.set_menu", {{"rid", rid}, {"menu", nullptr}});
  tray = app.platform.tray("inbox");
  EXPECT_EQ(tray->icon, std::nullopt) << "the program's own icon";
  EXPECT_EQ(tray->title, "Corvane");
  EXPECT_EQ(tray->tooltip, "");
  EXPECT_FALSE(tray->menu_on_activate);
  EXPECT_TRUE(tray->menu.items.empty());
  menu->set_items({{Kind::Item, "x", "不再显示"}});
  EXPECT_TRUE(app.platform.tray("inbox")->menu.items.empty()) << "the menu let go is no longer watched";

  ok("tray.set_visible", {{"rid", rid}, {"visible", false}});
  EXPECT_FALSE(app.platform.tray("inbox").has_value()) << "hidden: out of the tray";
  ok("tray.set_title", {{"rid", rid}, {"title", "隐藏时改的"}});
  EXPECT_FALSE(app.platform.tray("inbox").has_value());
  EXPECT_EQ(ok("tray.find", {{"id", "inbox"}}), (Json{{"rid", rid}})) << "still the page's";
  ok("tray.set_visible", {{"rid", rid}, {"visible", true}});
  ASSERT_TRUE(app.platform.tray("inbox").has_value()) << "shown: back in the tray";
  EXPECT_EQ(app.platform.tray("inbox")->title, "隐藏时改的");
}

TEST_F(TrayFacilitiesTest, ClicksBecomeTrayActionEvents) {
  // An item may well be called "click": it is still a menu item.
  const auto menu_rid = add_menu({{Kind::Item, "open", "打开"}, {Kind::Item, "click", "点我"}});
  ok("tray.create", {{"id", "inbox"}, {"menu", menu_rid}});
  ok("event.listen", {{"event", "tray.action"}, {"handler", {{"__corvane_channel__", 5}}}});
  app.platform.set_tray_host(true);
  const auto tray = app.platform.tray("inbox");
  app.platform.choose_tray_item(tray->activate_id, "inbox");
  app.platform.choose_tray_item(tray->menu.items[0].id, "inbox");
  app.platform.choose_tray_item(tray->menu.items[1].id, "inbox");
  app.platform.choose_tray_item("toggle_window");  // the program's own icon: no event
  std::vector<Json> payloads;
  for (const auto& message : app.platform.channel_messages()) {
    if (message.channel_id == 5) payloads.push_back(Json::parse(message.json)["payload"]);
  }
  EXPECT_EQ(payloads, (std::vector<Json>{{{"tray", "inbox"}, {"kind", "click"}},
                                         {{"tray", "inbox"}, {"kind", "menu"}, {"item", "open"}},
                                         {{"tray", "inbox"}, {"kind", "menu"}, {"item", "click"}}}));
  EXPECT_FALSE(app.platform.window_visible("main")) << "the program's icon still does its own work";
}

}  // namespace
}  // namespace corvane
