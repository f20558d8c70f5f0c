// The page's dialogs (its script's alert, confirm, prompt and leave-page
// question, its dialog.message) on the headless backend: one shown at a
// time, the rest answered with their document, a page stopped by the user
// after a few in a row, texts cut to what a dialog shows.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/facilities/page_dialogs.hpp"
#include "core/text.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::PageDialog;
using platform::PageDialogAnswer;
using platform::ScriptDialog;
using testing_support::HeadlessApp;
using testing_support::kShellPage;

const std::string kPage = "https://corvane.example/home";
const std::string kStopped(page_dialogs_stopped_text);

enum class Way { Alert, Confirm, Prompt, Leave, Message };

const char* name(Way way) {
  switch (way) {
    case Way::Alert: return "alert";
    case Way::Confirm: return "confirm";
    case Way::Prompt: return "prompt";
    case Way::Leave: return "leave";
    case Way::Message: return "dialog.message";
  }
  return "";
}

// One dialog the page asked for; outcome() is what the page got, as text:
// "returned" (alert), true/false (confirm, the question to leave and
// dialog.message), a JSON string or null (prompt), or "rejected: <why>".
class Asked {
 public:
  Asked(HeadlessApp& app, Way way, const std::string& text) : app_(app) {
    if (way == Way::Message) {
      call_ = app.platform.start_call(kShellPage, "dialog.message", {{"message", text}, {"cancel_label", "取消"}});
      app.platform.drain();
      return;
    }
    const auto kind = way == Way::Alert     ? ScriptDialog::Kind::Alert
                      : way == Way::Confirm ? ScriptDialog::Kind::Confirm
                      : way == Way::Prompt  ? ScriptDialog::Kind::Prompt
                                            : ScriptDialog::Kind::Leave;
    app.platform.page_hooks().script_dialog(
        ScriptDialog{kind, kPage, text, "旧名"}, [outcome = outcome_, kind](const PageDialogAnswer& answer) {
          switch (kind) {
            case ScriptDialog::Kind::Alert: *outcome = "returned"; break;
            case ScriptDialog::Kind::Prompt: *outcome = answer.ok && answer.text ? "\"" + *answer.text + "\"" : "null"; break;
            default: *outcome = answer.ok ? "true" : "false";
          }
        });
  }

  std::optional<std::string> outcome() {
    if (!call_) return *outcome_;
    app_.platform.drain();
    const auto reply = call_->reply();
    if (!reply) return std::nullopt;
    return reply->ok ? reply->json : "rejected: " + reply->error();
  }

 private:
  HeadlessApp& app_;
  std::optional<platform::HeadlessPlatform::PendingCall> call_;
  std::shared_ptr<std::optional<std::string>> outcome_ = std::make_shared<std::optional<std::string>>();
};

constexpr Way kWays[] = {Way::Alert, Way::Confirm, Way::Prompt, Way::Leave, Way::Message};

TEST(PageDialogs, OneAtATimeTheOthersInTurnAndTooManyRefused) {
  HeadlessApp app;
  std::vector<std::unique_ptr<Asked>> asked;
  for (int i = 0; i < 1000; ++i) asked.push_back(std::make_unique<Asked>(app, Way::Message, "第 " + std::to_string(i)));
  // The one shown and those that may wait behind it; the rest are told at once.
  const std::size_t kept = 1 + PageDialogs::max_waiting;
  EXPECT_EQ(app.platform.page_dialogs().size(), 1u);
  for (std::size_t i = kept; i < asked.size(); ++i) {
    ASSERT_EQ(asked[i]->outcome(), "rejected: " + std::string(page_dialogs_waiting_text)) << i;
  }
  for (std::size_t i = 0; i < kept; ++i) {
    EXPECT_EQ(asked[i]->outcome(), std::nullopt) << i;
    ASSERT_EQ(app.platform.page_dialogs().size(), i + 1);
    EXPECT_EQ(app.platform.page_dialogs().back().message.message, "第 " + std::to_string(i));
    ASSERT_TRUE(app.platform.answer_page_dialog({.ok = i % 2 == 0}));
    EXPECT_EQ(asked[i]->outcome(), i % 2 == 0 ? "true" : "false") << i;
  }
  EXPECT_FALSE(app.platform.page_dialog_open());
  EXPECT_EQ(app.platform.closed_page_dialogs(), 0u);
}

// Whichever way the page asked, a new document closes its dialog and
// answers it and those waiting as dismissed.
TEST(PageDialogs, ANewDocumentClosesAndAnswersThemAll) {
  const struct {
    Way way;
    const char* dismissed;
  } cases[] = {
      {Way::Alert, "returned"}, {Way::Confirm, "false"}, {Way::Prompt, "null"},
      {Way::Leave, "false"},    {Way::Message, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.way));
    HeadlessApp app;
    Asked shown(app, c.way, "一");
    Asked waiting(app, Way::Message, "二");
    ASSERT_TRUE(app.platform.page_dialog_open());
    app.platform.page_hooks().document_committed(kPage);
    EXPECT_EQ(shown.outcome(), c.dismissed);
    EXPECT_EQ(waiting.outcome(), "false");
    EXPECT_FALSE(app.platform.page_dialog_open());
    EXPECT_EQ(app.platform.closed_page_dialogs(), 1u);
    EXPECT_EQ(app.platform.page_dialogs().size(), 1u) << "the waiting one never shows";
    // The new document's dialogs show as ever.
    Asked next(app, c.way, "三");
    EXPECT_EQ(app.platform.page_dialogs().size(), 2u);
  }
}

// The third dialog in a row offers to stop the page; once stopped, the
// document's dialogs are answered at once as a dismissed one would be
// (leaving is never refused), dialog.message with a reason; the next
// document may ask again.
TEST(PageDialogs, TheUserStopsAPageThatKeepsAsking) {
  const struct {
    Way way;
    const char* stopped;
  } cases[] = {
      {Way::Alert, "returned"},
      {Way::Confirm, "false"},
      {Way::Prompt, "null"},
      {Way::Leave, "true"},
      {Way::Message, "rejected: 已按用户的选择禁止此页面再显示对话框"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.way));
    HeadlessApp app;
    for (std::size_t i = 1; i < PageDialogs::stop_offered_from; ++i) {
      Asked asked(app, c.way, "再来一次");
      EXPECT_EQ(app.platform.page_dialogs().back().stop_label, "");
      ASSERT_TRUE(app.platform.answer_page_dialog({.ok = true}));
    }
    Asked third(app, c.way, "再来一次");
    Asked behind(app, Way::Message, "排在后面");
    EXPECT_EQ(app.platform.page_dialogs().back().stop_label, "禁止此页面再显示对话框");
    ASSERT_TRUE(app.platform.answer_page_dialog({.stop = true}));
    EXPECT_EQ(third.outcome(), c.way == Way::Message ? std::string("false") : std::string(c.stopped))
        << "the stop button answers as the page's dialogs are answered from then on";
    EXPECT_EQ(behind.outcome(), "rejected: " + kStopped);

    const std::size_t shown = app.platform.page_dialogs().size();
    for (const Way way : kWays) {
      Asked after(app, way, "还想弹出");
      if (way == c.way) {
        EXPECT_EQ(after.outcome(), c.stopped);
      }
      EXPECT_NE(after.outcome(), std::nullopt) << name(way);
    }
    EXPECT_EQ(app.platform.page_dialogs().size(), shown) << "nothing more shows";

    app.platform.page_hooks().document_committed(kPage);
    Asked again(app, c.way, "新页面");
    EXPECT_EQ(app.platform.page_dialogs().size(), shown + 1);
    EXPECT_EQ(app.platform.page_dialogs().back().stop_label, "");
  }
}

// A pause longer than the gap starts a new row.
TEST(PageDialogs, APauseStartsANewRow) {
  platform::HeadlessPlatform platform;
  auto now = std::chrono::steady_clock::now();
  PageDialogs dialogs(platform, [&now] { return now; });
  auto ask_and_answer = [&](std::chrono::seconds pause) {
    now += pause;
    dialogs.ask({}, [](const auto&) {});
    const std::string offered = platform.page_dialogs().back().stop_label;
    platform.answer_page_dialog({.ok = true});
    return !offered.empty();
  };
  const auto slow = PageDialogs::row_gap + 1s;
  EXPECT_FALSE(ask_and_answer(0s));
  EXPECT_FALSE(ask_and_answer(slow));
  EXPECT_FALSE(ask_and_answer(slow));
  EXPECT_FALSE(ask_and_answer(PageDialogs::row_gap));
  EXPECT_TRUE(ask_and_answer(1s));
  EXPECT_TRUE(ask_and_answer(0s));
  EXPECT_FALSE(ask_and_answer(slow));
}

// Ten megabytes in a dialog took a gigabyte and half a minute to lay out.
TEST(PageDialogs, TextsAreCutToWhatADialogShows) {
  const std::string huge(10'000'000, 'x');
  std::string lines;
  for (int i = 0; i < 10'000; ++i) lines += "行\n";
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"a short text", "你好", "你好"},
      {"ten megabytes", huge, std::string(PageDialogs::max_message_chars, 'x') + "…"},
      {"ten thousand lines", lines, lines.substr(0, PageDialogs::max_message_lines * std::string("行\n").size() - 1) + "…"},
  };
  for (const auto& c : cases) {
    for (const Way way : {Way::Alert, Way::Prompt, Way::Message}) {
      SCOPED_TRACE(std::string(c.what) + " by " + name(way));
      HeadlessApp app;
      Asked asked(app, way, c.text);
      ASSERT_EQ(app.platform.page_dialogs().size(), 1u);
      EXPECT_EQ(app.platform.page_dialogs()[0].message.message, c.shown);
    }
  }

  HeadlessApp app;
  auto pending = app.platform.start_call(
      kShellPage, "dialog.message",
      {{"message", "x"}, {"title", huge + "\n第二行"}, {"ok_label", huge}, {"cancel_label", huge}});
  app.platform.drain();
  ASSERT_EQ(app.platform.page_dialogs().size(), 1u);
  const PageDialog shown = app.platform.page_dialogs()[0];
  EXPECT_EQ(shown.message.title, std::string(PageDialogs::max_title_chars, 'x') + "…");
  EXPECT_EQ(shown.message.ok_label, std::string(PageDialogs::max_label_chars, 'x') + "…");
  EXPECT_EQ(shown.message.cancel_label, std::string(PageDialogs::max_label_chars, 'x') + "…");

  app.platform.page_hooks().document_committed(kPage);
  app.platform.page_hooks().script_dialog(ScriptDialog{ScriptDialog::Kind::Prompt, kPage, "名称", huge},
                                          [](const PageDialogAnswer&) {});
  ASSERT_EQ(app.platform.page_dialogs().size(), 2u);
  EXPECT_EQ(app.platform.page_dialogs()[1].entry, std::string(PageDialogs::max_message_chars, 'x') + "…");
}

// The script's dialogs in the program's words; a foreign page's title
// names its origin.
TEST(PageDialogs, ScriptDialogsSpeakTheProgramsLanguage) {
  HeadlessApp app;
  app.state().server_url.set("https://corvane.example/");
  const struct {
    ScriptDialog::Kind kind;
    std::string page;
    PageDialog shown;
  } cases[] = {
      {ScriptDialog::Kind::Alert, kPage, {{"Corvane", "消息", platform::MessageDialog::Kind::Info, "确定", std::nullopt}, std::nullopt, ""}},
      {ScriptDialog::Kind::Confirm, "https://evil.test/x", {{"来自 https://evil.test 的网页消息", "消息", platform::MessageDialog::Kind::Question, "确定", "取消"}, std::nullopt, ""}},
      {ScriptDialog::Kind::Prompt, kPage, {{"Corvane", "消息", platform::MessageDialog::Kind::Question, "确定", "取消"}, "默认", ""}},
      {ScriptDialog::Kind::Leave, kPage, {{"Corvane", "此页面要求确认是否离开，未保存的内容可能会丢失。", platform::MessageDialog::Kind::Question, "离开此页", "留在此页"}, std::nullopt, ""}},
  };
  for (const auto& c : cases) {
    app.platform.page_hooks().script_dialog(ScriptDialog{c.kind, c.page, "消息", "默认"}, [](const PageDialogAnswer&) {});
    ASSERT_TRUE(app.platform.page_dialog_open());
    EXPECT_EQ(app.platform.page_dialogs().back(), c.shown);
    app.platform.answer_page_dialog({});
    app.platform.page_hooks().document_committed(kPage);
  }
}

}  // namespace
}  // namespace corvane
