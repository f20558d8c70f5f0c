// What a page learns of the program (app.info) and the page set's own
// unread count (app.set_badge_count) against the title's.

#include <gtest/gtest.h>

#include "app/facilities/app_facilities.hpp"
#include "core/build_info.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;
using testing_support::HeadlessApp;
using testing_support::TempDir;

// The reply is compared as one whole value. ordered_json compares objects in member order, so a
// renamed, added or moved member fails here, and so does a change in the order of the event names.
TEST(AppInfo, NamesTheProgramItsEngineAndItsEvents) {
  HeadlessApp app;
  auto reply = app.call("app.info");
  ASSERT_TRUE(reply.ok) << reply.json;
  const Json expected = {
      {"name", build::product_name},
      {"version", build::version},
      {"identifier", build::bundle_identifier},
      {"framework_version", build::version},
      {"engine", "无网页引擎"},  // the headless description, without its note
      {"bundle_type", nullptr},   // the tests run from the build tree
      {"multiple_windows", false},
      {"events",
       {"window.focus", "window.blur", "window.resized", "window.moved", "window.theme_changed",
        "window.close_requested", "window.scale_changed", "tray.action", "menu.action"}},
  };
  EXPECT_EQ(reply.value(), expected);
}

// The same program path is asked about twice: bin/corvane alone gives nothing, and once
// share/applications beside bin holds the desktop entry named after the bundle identifier it gives
// "bundle". The last path lies outside bin and still gives nothing, although the entry now exists.
TEST(AppInfo, BundleTypeFollowsTheInstallLayout) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_directories(dir.path() / "share" / "applications");
  dir.write("bin/corvane", "");
  EXPECT_EQ(bundle_type_of(dir.path() / "bin" / "corvane"), std::nullopt) << "no desktop entry: a build tree";
  dir.write("share/applications/" + std::string(build::bundle_identifier) + ".desktop", "");
  EXPECT_EQ(bundle_type_of(dir.path() / "bin" / "corvane"), "bundle");
  EXPECT_EQ(bundle_type_of(dir.path() / "build" / "corvane"), std::nullopt);
}

// The recorded badges trace the rule: title 5, page count 2, page count 0, null back to title 6,
// page count 9, then title 6 again once the document is replaced.
TEST(PageBadge, APageCountWinsOverTheTitleUntilNullOrANewDocument) {
  HeadlessApp app;
  auto& p = app.platform;
  p.change_title("(5) 收件箱");
  ASSERT_TRUE(app.call("app.set_badge_count", {{"count", 2}}).ok);
  // No badge is recorded for this change, but the title's 6 must be remembered, because null
  // brings it back below.
  p.change_title("(6) 收件箱");
  EXPECT_EQ(p.badges().back(), 2u) << "the page's count wins";
  ASSERT_TRUE(app.call("app.set_badge_count", {{"count", 0}}).ok);
  EXPECT_EQ(p.badges().back(), 0u) << "a page may say nothing is unread";
  ASSERT_TRUE(app.call("app.set_badge_count", {{"count", nullptr}}).ok);
  EXPECT_EQ(p.badges().back(), 6u) << "null gives the title back its say";
  ASSERT_TRUE(app.call("app.set_badge_count", {{"count", 9}}).ok);
  app.context().facilities.document_replaced("main");
  EXPECT_EQ(p.badges().back(), 6u) << "the count of a page that is gone";
  EXPECT_EQ(p.badges(), (std::vector<std::uint32_t>{5, 2, 0, 6, 9, 6}));

  // Each value misses the unsigned 32-bit range or type in its own way: negative, fractional,
  // text, and 4294967296, one more than the largest such number.
  for (const Json& bad : {Json(-1), Json(1.5), Json("3"), Json(4294967296LL)}) {
    auto reply = app.call("app.set_badge_count", {{"count", bad}});
    EXPECT_FALSE(reply.ok) << bad.dump();
    EXPECT_TRUE(reply.error().starts_with("命令 app.set_badge_count 的参数 count 无效")) << reply.error();
  }
  // Leaving the count out is refused, unlike an explicit null, which clears the page's count.
  EXPECT_EQ(app.call("app.set_badge_count").error(), "命令 app.set_badge_count 的参数 count 无效：缺少必填参数");
  EXPECT_EQ(p.badges().size(), 6u) << "refused counts change nothing";
}

}  // namespace
}  // namespace corvane
