// The page's menus: made, read and edited by the page, popped up, shown in
// the menu bar after the program's menu, and chosen items heard as events.

#include <gtest/gtest.h>

#include "app/facilities/menu_resource.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;
using testing_support::HeadlessApp;

// listen() hands this id over and actions() filters on it, so the two must use the same constant.
// A listener on another channel would leave actions() empty.
constexpr std::uint64_t kListenerChannel = 41;

// A page listening to "menu.action", and the menus it makes.
struct MenuPage {
  HeadlessApp app;

  // Throws where the other helpers use ASSERT_TRUE, because gtest's fatal assertions need a
  // function that returns void and this one returns the rid. The exception still fails the running
  // test.
  std::uint64_t create(const Json& args) {
    auto reply = app.call("menu.create", args);
    if (!reply.ok) throw std::runtime_error("menu.create: " + reply.error());
    return reply.value()["rid"].get<std::uint64_t>();
  }
  // Takes the reply's value without looking at ok, so it is for menus that exist. Tests that
  // expect a refusal use app.call directly.
  Json items(std::uint64_t rid) { return app.call("menu.items", {{"rid", rid}}).value(); }
  // Call it before choosing items, or actions() has nothing to find. A failed ASSERT_TRUE in here
  // leaves only this helper; the test that called it runs on.
  void listen() {
    ASSERT_TRUE(app.call("event.listen", {{"event", "menu.action"},
                                          {"handler", {{"__corvane_channel__", kListenerChannel}}}})
                    .ok);
  }
  // The payloads of the "menu.action" events heard so far.
  std::vector<Json> actions() const {
    std::vector<Json> heard;
    // Reads the platform's messages from the start on every call, so the result is a running
    // total. Tests therefore compare whole lists, sizes or the last entry.
    for (const auto& message : app.platform.channel_messages()) {
      if (message.channel_id == kListenerChannel) heard.push_back(Json::parse(message.json)["payload"]);
    }
    return heard;
  }
};

// One plain item, one separator and one check item; having a "checked" key is what makes the last
// a check item. Tests address them by position, with "wrap" at index 2, so a change of order here
// breaks them.
const Json kItems = Json::array({
    {{"id", "open"}, {"text", "打开"}},
    {{"separator", true}},
    {{"id", "wrap"}, {"text", "自动换行"}, {"checked", false}},
});

// Boils a menu down to its order, with "-" for a separator, which has no id. kItems gives "open",
// "-", "wrap". Any other item must have an id.
std::vector<std::string> ids(const Json& items) {
  std::vector<std::string> found;
  for (const auto& item : items) found.push_back(item.contains("separator") ? "-" : item["id"].get<std::string>());
  return found;
}

TEST(MenuFacilities, CreateReadsBackInTheSameShape) {
  MenuPage page;
  std::string wide;  // 200 characters, 600 bytes: the limit counts characters
  for (int n = 0; n < 200; ++n) wide += "字";
  const Json items = Json::array({
      {{"id", "a"}, {"text", "甲"}, {"enabled", false}},
      {{"separator", true}},
      {{"id", "b"}, {"text", "乙"}, {"checked", true}},
      {{"id", "c"}, {"text", wide}},
  });
  const auto rid = page.create({{"title", "编辑"}, {"items", items}});
  const Json read = page.items(rid);
  EXPECT_EQ(read["title"], "编辑");
  // ordered_json compares objects with their keys in order, so these checks also fix the order in
  // which members are read back. An item made without "checked" reads back without it.
  EXPECT_EQ(read["items"][0], Json({{"id", "a"}, {"text", "甲"}, {"enabled", false}}));
  EXPECT_EQ(read["items"][1], Json({{"separator", true}}));
  // "enabled" was left out when this item was made and reads back as true.
  EXPECT_EQ(read["items"][2], Json({{"id", "b"}, {"text", "乙"}, {"enabled", true}, {"checked", true}}));
  EXPECT_EQ(read["items"][3]["text"], items[3]["text"]);

  const Json plain = page.items(page.create({{"items", Json::array()}}));
  EXPECT_EQ(plain, Json({{"title", "菜单"}, {"items", Json::array()}})) << "the default title";
}

TEST(MenuFacilities, BadMenusAreRefusedAndNothingIsMade) {
  const std::string long_text(201, 'x');
  Json too_many = Json::array();
  // Runs from 0 to 200, which makes 201 items, one over the limit. The ids all differ, so a
  // repeated id cannot be the reason for the refusal.
  for (int n = 0; n <= 200; ++n) too_many.push_back({{"id", "i" + std::to_string(n)}, {"text", "项"}});
  // A braced list becomes a JSON object when each of its elements is a pair starting with a
  // string, and an array otherwise. The depth of the braces below therefore decides what each case
  // sends. The error is only a part of the expected text.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"items", "open"}}, "参数 items 无效：应为菜单项数组"},
      {Json::object(), "参数 items 无效：缺少必填参数"},
      {{{"items", {1}}}, "第 1 项应为对象"},
      {{{"items", {{{"text", "无 id"}}}}}, "第 1 项的 id 应为 1 到 128 个字符的字符串"},
      {{{"items", {{{"id", ""}, {"text", "空 id"}}}}}, "第 1 项的 id 应为"},
      {{{"items", {{{"id", "a"}}}}}, "第 1 项的 text 应为 1 到 200 个字符的字符串"},
      {{{"items", {{{"id", "a"}, {"text", long_text}}}}}, "第 1 项的 text 应为"},
      {{{"items", {{{"id", "a"}, {"text", "甲"}}, {{"id", "a"}, {"text", "乙"}}}}}, "第 2 项的 id 重复：a"},
      {{{"items", {{{"separator", false}}}}}, "第 1 项的 separator 只能为 true"},
      {{{"items", {{{"id", "a"}, {"text", "甲"}, {"enabled", "yes"}}}}}, "第 1 项的 enabled 应为布尔值"},
      {{{"items", {{{"id", "a"}, {"text", "甲"}, {"checked", 1}}}}}, "第 1 项的 checked 应为布尔值"},
      {{{"items", too_many}}, "一个菜单最多 200 项"},
      {{{"title", ""}, {"items", Json::array()}}, "参数 title 无效：应为 1 到 200 个字符"},
      {{{"title", long_text}, {"items", Json::array()}}, "参数 title 无效"},
  };
  MenuPage page;
  for (const auto& c : cases) {
    const auto reply = page.app.call("menu.create", c.args);
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_NE(reply.error().find(c.error), std::string::npos) << c.args.dump() << " -> " << reply.error();
  }
  // A refused call hands back no rid to look up, so the registry itself is searched. One page
  // serves all the cases, so a menu left behind by any of them shows here.
  EXPECT_TRUE(page.app.context().facilities.resources.all<MenuResource>().empty());
}

TEST(MenuFacilities, EditsApplyWholeOrNotAtAll) {
  const struct {
    const char* command;
    Json args;  // rid added
    std::vector<std::string> after;  // the ids afterwards, when it succeeds
    std::string error;               // empty: succeeds
  } cases[] = {
      {"menu.append", {{"items", {{{"id", "new"}, {"text", "新"}}, {{"separator", true}}}}},
       {"open", "-", "wrap", "new", "-"}, ""},
      {"menu.insert", {{"index", 0}, {"items", {{{"id", "new"}, {"text", "新"}}}}}, {"new", "open", "-", "wrap"}, ""},
      {"menu.insert", {{"index", 3}, {"items", {{{"id", "new"}, {"text", "新"}}}}}, {"open", "-", "wrap", "new"}, ""},
      {"menu.insert", {{"index", 4}, {"items", {{{"id", "new"}, {"text", "新"}}}}}, {}, "位置 4 超出菜单范围（0 到 3）"},
      {"menu.insert", {{"index", -1}, {"items", {{{"id", "new"}, {"text", "新"}}}}}, {}, "位置 -1 超出菜单范围"},
      {"menu.insert", {{"items", {{{"id", "new"}, {"text", "新"}}}}}, {}, "参数 index 无效：缺少必填参数"},
      // One duplicate refuses the whole list, the items before it too.
      {"menu.append", {{"items", {{{"id", "new"}, {"text", "新"}}, {{"id", "open"}, {"text", "再开"}}}}}, {},
       "菜单中已有 id 为 open 的项"},
      {"menu.append", {{"items", {{{"id", "x"}, {"text", "新"}}, {{"id", "x"}, {"text", "新"}}}}}, {}, "第 2 项的 id 重复：x"},
      {"menu.remove", {{"id", "open"}}, {"-", "wrap"}, ""},
      {"menu.remove", {{"id", "gone"}}, {}, "菜单中没有 id 为 gone 的项"},
      {"menu.set_item", {{"id", "gone"}, {"text", "新"}}, {}, "菜单中没有 id 为 gone 的项"},
      {"menu.set_item", {{"id", "open"}, {"checked", true}}, {}, "菜单项 open 不是勾选项，不能设置 checked"},
      {"menu.set_item", {{"id", "open"}, {"text", ""}}, {}, "参数 text 无效"},
  };
  for (const auto& c : cases) {
    // A fresh page and menu for each case, so the expected ids can always be counted from the
    // three of kItems, whatever an earlier case changed.
    MenuPage page;
    const auto rid = page.create({{"items", kItems}});
    Json args = c.args;
    // The rid is known only once the menu is made, so the table leaves it out and it is added to a
    // copy of the arguments.
    args["rid"] = rid;
    const auto reply = page.app.call(c.command, args);
    const std::string what = std::string(c.command) + " " + c.args.dump();
    if (c.error.empty()) {
      EXPECT_TRUE(reply.ok) << what << " -> " << reply.error();
      EXPECT_EQ(reply.json, "null") << what;
      EXPECT_EQ(ids(page.items(rid)["items"]), c.after) << what;
    } else {
      EXPECT_NE(reply.error().find(c.error), std::string::npos) << what << " -> " << reply.error();
      // The ids alone would miss a refused set_item that had still changed the text or added
      // "checked" to "open", so the first item is compared whole.
      EXPECT_EQ(page.items(rid)["items"][0], Json({{"id", "open"}, {"text", "打开"}, {"enabled", true}})) << what;
      EXPECT_EQ(ids(page.items(rid)["items"]), (std::vector<std::string>{"open", "-", "wrap"})) << what;
    }
  }
}

TEST(MenuFacilities, SetItemChangesOnlyWhatItNamesAndUnknownMenusAreNamed) {
  MenuPage page;
  const auto rid = page.create({{"items", kItems}});
  ASSERT_TRUE(page.app.call("menu.set_item", {{"rid", rid}, {"id", "open"}, {"text", "打开…"}, {"enabled", false}}).ok);
  ASSERT_TRUE(page.app.call("menu.set_item", {{"rid", rid}, {"id", "wrap"}, {"checked", true}}).ok);
  const Json items = page.items(rid)["items"];
  // Changing text and enabled adds no "checked" to a plain item. The check item below keeps its
  // text and its enabled state when only checked is named.
  EXPECT_EQ(items[0], Json({{"id", "open"}, {"text", "打开…"}, {"enabled", false}}));
  EXPECT_EQ(items[2], Json({{"id", "wrap"}, {"text", "自动换行"}, {"enabled", true}, {"checked", true}}));

  // Full: 3 + 197 fits, one more does not.
  Json more = Json::array();
  // The ids m0 to m196 clash neither with each other nor with kItems, so only the number of items
  // is put to the test.
  for (int n = 0; n < 197; ++n) more.push_back({{"id", "m" + std::to_string(n)}, {"text", "项"}});
  const auto filled = page.app.call("menu.append", {{"rid", rid}, {"items", more}});
  ASSERT_TRUE(filled.ok) << filled.error();
  EXPECT_EQ(page.app.call("menu.append", {{"rid", rid}, {"items", {{{"id", "last"}, {"text", "项"}}}}}).error(),
            "一个菜单最多 200 项，已有 200 项");

  for (const char* command : {"menu.items", "menu.append", "menu.remove", "menu.set_item", "menu.popup",
                              "menu.set_as_app_menu", "menu.set_as_help_menu"}) {
    // One set of arguments serves all the commands; a command is not put off by those it has no
    // use for. This relies on 999 not being a rid already given out.
    const auto reply = page.app.call(command, {{"rid", 999}, {"items", Json::array()}, {"id", "open"}});
    EXPECT_EQ(reply.error(), "找不到菜单：999") << command;
  }
  ASSERT_TRUE(page.app.call("resources.close", {{"rid", rid}}).ok);
  EXPECT_EQ(page.app.call("menu.items", {{"rid", rid}}).error(), "找不到菜单：" + std::to_string(rid));
}

TEST(MenuFacilities, APopUpIsAnsweredAtOnceAndItsChoiceIsAnEvent) {
  MenuPage page;
  page.listen();
  const auto rid = page.create({{"items", kItems}});

  ASSERT_TRUE(page.app.call("menu.popup", {{"rid", rid}, {"x", 120}, {"y", 40}}).ok);
  ASSERT_TRUE(page.app.platform.popup_open()) << "answered while the menu is still open";
  auto popups = page.app.platform.popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].label, "main");
  ASSERT_TRUE(popups[0].at.has_value());
  EXPECT_EQ(popups[0].at->x, 120);
  EXPECT_EQ(popups[0].at->y, 40);
  EXPECT_EQ(popups[0].menu.items.size(), 3u);

  ASSERT_TRUE(page.app.platform.choose_popup_item("open"));
  // A check item flips, in the event and in the menu, and pops up ticked.
  ASSERT_TRUE(page.app.call("menu.popup", {{"rid", rid}}).ok);
  EXPECT_FALSE(page.app.platform.popups().back().at.has_value()) << "at the pointer";
  ASSERT_TRUE(page.app.platform.choose_popup_item("wrap"));
  // This third pop-up shows the tick and then stays open: the choice made after the menu is
  // closed, further down, comes from it.
  ASSERT_TRUE(page.app.call("menu.popup", {{"rid", rid}}).ok);
  EXPECT_EQ(page.app.platform.popups().back().menu.items[2].checked, std::optional<bool>(true));

  const auto heard = page.actions();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], Json({{"menu", rid}, {"item", "open"}}));
  // "checked" is the state after the flip: kItems starts "wrap" at false, so the event says true.
  // The event for the plain item above has no such member.
  EXPECT_EQ(heard[1], Json({{"menu", rid}, {"item", "wrap"}, {"checked", true}}));
  EXPECT_EQ(page.items(rid)["items"][2]["checked"], true);

  // A choice from a menu closed meanwhile is not reported.
  ASSERT_TRUE(page.app.call("resources.close", {{"rid", rid}}).ok);
  // The platform accepts the choice, since the pop-up is still open, but the rid behind it is
  // gone, so the count of events stays at two.
  ASSERT_TRUE(page.app.platform.choose_popup_item("open"));
  EXPECT_EQ(page.actions().size(), 2u);

  // The first menu is closed by now and would be refused as unknown. A live one leaves the
  // position as the reason: x and y come together or not at all, and neither a negative nor a
  // fractional value is taken.
  const auto other = page.create({{"items", kItems}});
  for (const Json& spot : {Json{{"x", 5}}, Json{{"y", 5}}, Json{{"x", -1}, {"y", 0}}, Json{{"x", 1.5}, {"y", 0}}}) {
    Json args = spot;
    args["rid"] = other;
    EXPECT_FALSE(page.app.call("menu.popup", args).ok) << spot.dump();
  }
  EXPECT_EQ(page.app.platform.popups().size(), 3u) << "refused pop-ups never reach the window";
}

TEST(MenuFacilities, AppMenuFollowsTheProgramsMenuAndIsReplacedAndTakenAway) {
  MenuPage page;
  page.listen();
  auto& platform = page.app.platform;
  // A copy taken before the page adds anything, to compare with later. `bar` below is a copy too
  // and has to be read again after each change.
  const auto program = platform.menu_bar();
  ASSERT_EQ(program.size(), 1u);
  ASSERT_EQ(program[0].items.back().id, "quit");

  const auto first = page.create({{"title", "文件"}, {"items", kItems}});
  ASSERT_TRUE(page.app.call("menu.set_as_app_menu", {{"rid", first}}).ok);
  auto bar = platform.menu_bar();
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_EQ(bar[0].title, program[0].title) << "the program's menu stays first";
  EXPECT_EQ(bar[0].items.size(), program[0].items.size());
  EXPECT_EQ(bar[1].title, "文件");
  EXPECT_EQ(bar[1].items.size(), 3u);

  // A page item named like the program's quit is the page's own.
  ASSERT_TRUE(page.app.call("menu.append", {{"rid", first}, {"items", {{{"id", "quit"}, {"text", "离开"}}}}}).ok);
  EXPECT_EQ(platform.menu_bar()[1].items.size(), 4u) << "changes show in the bar";
  // The index counts the page's menus alone, so 0 is bar[1] here and, once there is a help menu, 1
  // is bar[2].
  ASSERT_TRUE(platform.choose_page_menu_item(0, "quit"));
  ASSERT_TRUE(platform.choose_page_menu_item(0, "wrap"));
  // The page's "quit" shares its id with the program's item, yet choosing it only sends the page
  // an event.
  EXPECT_FALSE(platform.quit_code().has_value());
  EXPECT_EQ(platform.menu_bar()[1].items[2].checked, std::optional<bool>(true)) << "shown ticked next time";
  ASSERT_TRUE(page.app.call("menu.set_item", {{"rid", first}, {"id", "open"}, {"enabled", false}}).ok);
  EXPECT_FALSE(platform.choose_page_menu_item(0, "open")) << "disabled in the bar";
  // Comparing the whole list also shows that the refused choice of the disabled "open" sent
  // nothing.
  EXPECT_EQ(page.actions(), (std::vector<Json>{{{"menu", first}, {"item", "quit"}},
                                               {{"menu", first}, {"item", "wrap"}, {"checked", true}}}));

  // Help goes after the main menu; the window menu is the app menu's place.
  const auto help = page.create({{"title", "帮助"}, {"items", {{{"id", "about"}, {"text", "关于"}}}}});
  const auto second = page.create({{"title", "视图"}, {"items", {{{"id", "zoom"}, {"text", "缩放"}}}}});
  // Help is set first and still ends up last, so the place in the bar follows the role of a menu
  // and not the order of the calls.
  ASSERT_TRUE(page.app.call("menu.set_as_help_menu", {{"rid", help}}).ok);
  ASSERT_TRUE(page.app.call("menu.set_as_window_menu", {{"rid", second}}).ok);
  bar = platform.menu_bar();
  // The program's menu, the main menu and help: "视图" took the place of "文件" and did not join it.
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_EQ(bar[1].title, "视图");
  EXPECT_EQ(bar[2].title, "帮助");
  ASSERT_TRUE(platform.choose_page_menu_item(1, "about"));
  EXPECT_EQ(page.actions().back(), Json({{"menu", help}, {"item", "about"}}));
  // The replaced menu no longer drives the bar.
  ASSERT_TRUE(page.app.call("menu.append", {{"rid", first}, {"items", {{{"id", "late"}, {"text", "迟"}}}}}).ok);
  // The first menu still exists and can be edited; it has only lost its place in the bar.
  EXPECT_EQ(platform.menu_bar()[1].title, "视图");

  ASSERT_TRUE(page.app.call("resources.close", {{"rid", second}}).ok);
  bar = platform.menu_bar();
  ASSERT_EQ(bar.size(), 2u) << "a closed menu leaves the bar";
  // Closing the second menu does not bring the first one back, so help moves up to index 1.
  EXPECT_EQ(bar[1].title, "帮助");

  // The next document takes the page's menus away, never the program's.
  platform.page_hooks().document_committed("corvane://localhost/index.html?shell=1");
  bar = platform.menu_bar();
  // The help menu was never closed by the page; the new document alone took it out of the bar.
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_EQ(bar[0].items.back().id, "quit");
}

}  // namespace
}  // namespace corvane
