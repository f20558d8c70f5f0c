/*
 * Shows a page's dialogs one at a time and passes each answer to whoever asked. ask() queues a
 * dialog, show_next() shows the front one when none is open, and on_answer() settles the state,
 * calls back and moves on. Dialogs that follow each other quickly form a row, and a long enough
 * row offers the user a way to stop them until the document is replaced.
 */
#include "app/facilities/page_dialogs.hpp"

#include <utility>
#include <vector>

#include "core/text.hpp"

namespace corvane {

namespace {

using platform::PageDialog;
using platform::PageDialogAnswer;

// A page's text goes into labels that lay out every character: ten
// megabytes of it took a gigabyte and half a minute.
void cut_texts(PageDialog& dialog) {
  platform::MessageDialog& message = dialog.message;
  message.title = shortened(message.title, PageDialogs::max_title_chars, 1);
  message.message = shortened(message.message, PageDialogs::max_message_chars, PageDialogs::max_message_lines);
  message.ok_label = shortened(message.ok_label, PageDialogs::max_label_chars, 1);
  if (message.cancel_label) message.cancel_label = shortened(*message.cancel_label, PageDialogs::max_label_chars, 1);
  if (dialog.entry) dialog.entry = shortened(*dialog.entry, PageDialogs::max_message_chars, 1);
}

}  // namespace

PageDialogs::PageDialogs(platform::Platform& platform, Clock clock)
    : platform_(platform), clock_(std::move(clock)) {}

PageDialogs::~PageDialogs() {
  if (shown_) platform_.close_page_dialog();
}

void PageDialogs::ask(PageDialog dialog, Answered answered) {
  if (stopped_) return answered(fail(std::string(page_dialogs_stopped_text)));
  // Only queued dialogs count towards the limit, not the one on screen. A refusal is answered at
  // once, within this call.
  if (waiting_.size() >= max_waiting) return answered(fail(std::string(page_dialogs_waiting_text)));
  cut_texts(dialog);
  waiting_.push_back({std::move(dialog), std::move(answered)});
  show_next();
}

void PageDialogs::show_next() {
  if (shown_ || waiting_.empty()) return;
  Waiting next = std::move(waiting_.front());
  waiting_.pop_front();
  const auto now = clock_();
  // A dialog shown within row_gap of the last answer continues the row, 1, 2, 3 and so on; a
  // longer pause starts again at 1. With row_ at 0 the last answer's time is not looked at.
  row_ = row_ > 0 && now - last_answer_ <= row_gap ? row_ + 1 : 1;
  if (row_ >= stop_offered_from) next.dialog.stop_label = std::string(stop_page_dialogs_label);
  // The callback and serial are set before the platform is called, so even an answer given during
  // that call is matched.
  shown_ = std::move(next.answered);
  const std::uint64_t serial = ++serial_;
  platform_.show_page_dialog(std::move(next.dialog),
                             [this, serial](const PageDialogAnswer& answer) { on_answer(serial, answer); });
}

void PageDialogs::on_answer(std::uint64_t serial, const PageDialogAnswer& answer) {
  // Drops a second answer, or a late one from a dialog closed by document_replaced().
  if (serial != serial_ || !shown_) return;
  Answered answered = std::move(*shown_);
  shown_.reset();
  last_answer_ = clock_();
  std::vector<Answered> refused;
  if (answer.stop) {
    stopped_ = true;
    for (Waiting& waiting : waiting_) refused.push_back(std::move(waiting.answered));
    waiting_.clear();
  }
  // The answers may ask for more dialogs: the state is settled first.
  answered(answer);
  for (Answered& each : refused) each(fail(std::string(page_dialogs_stopped_text)));
  // A callback above may already have shown a new dialog through ask(); this then does nothing.
  show_next();
}

void PageDialogs::document_replaced() {
  std::vector<Answered> cancelled;
  if (shown_) {
    platform_.close_page_dialog();
    cancelled.push_back(std::move(*shown_));
    shown_.reset();
  }
  for (Waiting& waiting : waiting_) cancelled.push_back(std::move(waiting.answered));
  waiting_.clear();
  stopped_ = false;
  row_ = 0;
  // Called last, once the queue, the stop and the row are reset, so a callback may ask again.
  for (Answered& each : cancelled) each(PageDialogAnswer{});
}

}  // namespace corvane
