#include "app/window/deep_link.hpp"

#include <gtest/gtest.h>

#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;

TEST(DeepLink, OnlyOpenWithOnePathIsALink) {
  struct Case {
    const char* link;
    const char* path;   // the place, after the entry-path rule
    const char* error;  // or a part of the refusal
  };
  const Case cases[] = {
      {"corvane://open?path=/conversations/42", "/conversations/42", nullptr},
      {"corvane://open/?path=%2Fconversations%2F42", "/conversations/42", nullptr},
      {"CORVANE://Open?path=/a", "/a", nullptr},
      // The entry-path rule: trimmed, "/" in front, "/home" for nothing.
      {"corvane://open?path=conversations/42", "/conversations/42", nullptr},
      {"corvane://open?path=+%20/a+", "/a", nullptr},
      {"corvane://open?path=", "/home", nullptr},
      {"corvane://open?path", "/home", nullptr},
      // Query and fragment of the place itself travel encoded.
      {"corvane://open?path=%2Fsearch%3Fq%3D1%26r%3D2%23top", "/search?q=1&r=2#top", nullptr},
      {"corvane://open?path=/%E6%A1%88%E4%BB%B6", "/案件", nullptr},
      {"corvane://open?&path=/a&", "/a", nullptr},

      {"", nullptr, "链接无效：relative URL without a base"},
      {"open?path=/a", nullptr, "链接无效："},
      {"https://corvane.example/?path=/a", nullptr, "不是 Corvane 的链接"},
      {"corvane-test://open?path=/a", nullptr, "不是 Corvane 的链接"},
      {"corvane://localhost/index.html", nullptr, "不支持的链接操作“localhost”"},
      {"corvane://close?path=/a", nullptr, "不支持的链接操作“close”"},
      {"corvane:open?path=/a", nullptr, "不支持的链接操作“”"},
      {"corvane://open", nullptr, "链接缺少 path 参数"},
      {"corvane://open?", nullptr, "链接缺少 path 参数"},
      {"corvane://open?path=/a&path=/b", nullptr, "链接只能有一个 path 参数"},
      {"corvane://open?path=/a&token=x", nullptr, "链接含有不支持的参数“token”"},
      {"corvane://open?Path=/a", nullptr, "链接含有不支持的参数“Path”"},
      {"corvane://open/conversations?path=/a", nullptr, "链接含有多余的部分"},
      {"corvane://open?path=/a#b", nullptr, "链接含有多余的部分"},
      {"corvane://user@open?path=/a", nullptr, "链接含有多余的部分"},
      {"corvane://open:8080?path=/a", nullptr, "链接含有多余的部分"},
      {"corvane://open?path=/a%0Ab", nullptr, "链接的路径含有控制字符"},
      {"corvane://open?path=/a%00", nullptr, "链接的路径含有控制字符"},
      {"corvane://open?path=/a%7F", nullptr, "链接的路径含有控制字符"},
  };
  for (const Case& c : cases) {
    const auto path = deep_link_path(c.link);
    if (c.path) {
      ASSERT_TRUE(path.ok()) << c.link << " -> " << path.error();
      EXPECT_EQ(path.value(), c.path) << c.link;
    } else {
      ASSERT_FALSE(path.ok()) << c.link << " -> " << path.value();
      EXPECT_NE(path.error().find(c.error), std::string::npos) << c.link << " -> " << path.error();
    }
  }
}

// A link handed over opens its place on the server's origin, never
// elsewhere; a refused one loads nothing and says why in a dialog.
TEST(DeepLink, OpensOnTheServersOriginOnly) {
  struct Case {
    const char* link;
    const char* loaded;  // or nothing loads and the dialog says
    const char* said;
  };
  const Case cases[] = {
      {"corvane://open?path=/conversations/42", "https://corvane.example/conversations/42", nullptr},
      // The server's own path is not the origin's.
      {"corvane://open?path=conversations", "https://corvane.example/conversations", nullptr},
      // Whatever the place spells, it stays a path on the server.
      {"corvane://open?path=https://evil.test/x", "https://corvane.example/https://evil.test/x", nullptr},
      {"corvane://open?path=//evil.test/x", "https://corvane.example//evil.test/x", nullptr},
      {"corvane://open?path=%5C%5Cevil.test/x", "https://corvane.example///evil.test/x", nullptr},
      {"corvane://open?path=/../../x", "https://corvane.example/x", nullptr},
      {"corvane://open?path=@evil.test", "https://corvane.example/@evil.test", nullptr},
      {"corvane://open?path=/a&path=/b", nullptr, "链接只能有一个 path 参数"},
      {"https://evil.test/", nullptr, "不是 Corvane 的链接（链接应为 corvane://open?path=路径）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    HeadlessApp app;
    app.state().server_url.set("https://corvane.example/app/");
    const std::string before = app.platform.current_url("main");
    app.platform.open_link(c.link);
    if (c.loaded) {
      ASSERT_EQ(app.platform.navigations().size(), 1u);
      EXPECT_EQ(app.platform.current_url("main"), c.loaded);
      EXPECT_TRUE(app.platform.dialogs().empty());
    } else {
      EXPECT_TRUE(app.platform.navigations().empty());
      EXPECT_EQ(app.platform.current_url("main"), before);
      ASSERT_EQ(app.platform.dialogs().size(), 1u);
      EXPECT_EQ(app.platform.dialogs()[0].title, "无法打开链接");
      EXPECT_EQ(app.platform.dialogs()[0].message, c.said);
    }
  }
}

TEST(DeepLink, AServerAddressThatIsNoAddressOpensNothing) {
  HeadlessApp app;
  app.state().server_url.set("not a url");
  app.platform.open_link("corvane://open?path=/a");
  EXPECT_TRUE(app.platform.navigations().empty());
  ASSERT_EQ(app.platform.dialogs().size(), 1u);
  EXPECT_EQ(app.platform.dialogs()[0].message, "地址无效：relative URL without a base");
}

// Another program may hand over refused links by the thousand: while the
// dialog about one is shown, the others add none, and its text is bounded.
TEST(DeepLink, RefusalsWhileADialogIsShownAreMerged) {
  HeadlessApp app;
  app.state().server_url.set("https://corvane.example/");
  for (int i = 0; i < 1000; ++i) app.platform.open_link("corvane://" + std::string(100'000, 'x'));
  ASSERT_EQ(app.platform.dialogs().size(), 1u);
  EXPECT_LE(app.platform.dialogs()[0].message.size(), LinkRefusals::max_reason_chars * 4 + 4);
  EXPECT_TRUE(app.platform.dialogs()[0].message.ends_with("…"));
  app.platform.answer_dialog(true);
  app.platform.open_link("corvane://nothing");
  EXPECT_EQ(app.platform.dialogs().size(), 2u) << "a refusal after the answer is shown again";
}

}  // namespace
}  // namespace corvane
