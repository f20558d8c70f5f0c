#pragma once

// The dialogs of the main window's page: its script's alert, confirm and
// prompt, and its dialog.message calls. One is shown at a time and the
// others wait their turn; all of them go with the document that asked; a
// page that asks again and again is offered a button that stops it; texts
// are cut to what a dialog can show. A page can then neither bury the
// window under dialogs nor keep the user from the rest of the program.
// Main thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/platform.hpp"
#include "core/result.hpp"

namespace corvane {

// The button of a dialog that comes after others in a row.
inline constexpr std::string_view stop_page_dialogs_label = "禁止此页面再显示对话框";
// Why a dialog was not shown.
inline constexpr std::string_view page_dialogs_stopped_text = "已按用户的选择禁止此页面再显示对话框";
inline constexpr std::string_view page_dialogs_waiting_text = "此页面等待显示的对话框过多，请等用户答完已显示的对话框";

class PageDialogs {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The user's answer, or why the dialog was never shown.
  using Answered = std::function<void(Result<platform::PageDialogAnswer, std::string> answer)>;

  // Dialogs waiting behind the one shown; more are refused.
  static constexpr std::size_t max_waiting = 16;
  // A dialog asked for within this time of the last one's answer follows
  // it in a row.
  static constexpr std::chrono::seconds row_gap{3};
  // From this dialog in a row on, the stop button is offered.
  static constexpr std::size_t stop_offered_from = 3;
  static constexpr std::size_t max_title_chars = 80;
  static constexpr std::size_t max_label_chars = 40;
  static constexpr std::size_t max_message_chars = 1000;
  static constexpr std::size_t max_message_lines = 20;

  explicit PageDialogs(platform::Platform& platform, Clock clock = std::chrono::steady_clock::now);
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;
  // Closes the dialog shown: nobody is left to hear its answer.
  ~PageDialogs();

  // Shows `dialog` (its texts cut) once none is shown, or answers at once
  // when the user stopped the page's dialogs or too many wait. `answered`
  // runs once, on the main thread.
  void ask(platform::PageDialog dialog, Answered answered);

  // A new document took the window: the dialog shown closes, it and every
  // waiting one are answered as cancelled, and the new document starts
  // with no row and its dialogs allowed.
  void document_replaced();

 private:
  struct Waiting {
    platform::PageDialog dialog;
    Answered answered;
  };

  void show_next();
  void on_answer(std::uint64_t serial, const platform::PageDialogAnswer& answer);

  platform::Platform& platform_;
  Clock clock_;
  std::deque<Waiting> waiting_;
  std::optional<Answered> shown_;
  // Tells the answer of the dialog shown from one of a dialog closed before.
  std::uint64_t serial_ = 0;
  bool stopped_ = false;
  std::size_t row_ = 0;
  std::chrono::steady_clock::time_point last_answer_{};
};

}  // namespace corvane
