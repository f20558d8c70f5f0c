/*
 * Stands in for a desktop by keeping windows, menus, dialogs, trays and page traffic in memory,
 * where a driver can read them back or play the user's part. Platform calls either change this
 * state or append to a record of what was asked. Methods such as choose_menu_item, answer_dialog
 * and close_by_user then feed events to the handlers installed earlier. One mutex guards the
 * state, and callbacks are taken out under it but run after it is released, since they may call
 * back in. Posted tasks wait in a queue until drain or wait runs them on the calling thread, and
 * changed_ wakes the threads that wait for new tasks, scripts, messages or dialogs.
 */
#include "app/platform/headless/headless_platform.hpp"

#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/platform/page_origin.hpp"

namespace corvane::platform {

// Registers the window, runs `ready` on the calling thread and returns at once: there is no event
// loop here. Tasks posted meanwhile stay queued until drain or wait is called. A failing `ready`
// makes its error the result, but the window stays registered.
Result<int, std::string> HeadlessPlatform::run(const WindowConfig& window,
                                               std::function<Status<std::string>()> ready) {
  {
    // The window is recorded before cookie_store and ready run, so both can already look it up by
    // label. The block ends the lock first because either may call methods that take it.
    std::lock_guard lock(mutex_);
    window_config_ = window;
    zoom_ = window.zoom;
    windows_[window.label] = window.url;
    if (window.restore) window_states_[window.label] = *window.restore;
    // Reuses an entry that set_window_info stored before the run. Only the label, title and sizes
    // are overwritten, so a flag such as maximized set beforehand survives.
    WindowInfo& info = window_infos_[window.label];
    info.label = window.label;
    info.title = window.title;
    info.size = {static_cast<std::uint32_t>(window.width), static_cast<std::uint32_t>(window.height)};
    info.outer_size = info.size;
    info.web_view.size = info.size;
    if (window.hidden) hidden_windows_.insert(window.label);
  }
  // Where the window would open its web profile.
  if (window.cookie_store) window.cookie_store();
  if (ready) {
    auto status = ready();
    if (!status.ok()) return fail(status.error());
  }
  return 0;
}

// Queues a task from whichever thread calls; it runs later on the thread that drains. The
// notification also wakes a wait that is blocked, so that it can run the task itself.
void HeadlessPlatform::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

// Delayed tasks go to a list of their own, which drain never touches. No time is measured: they
// run when run_delayed is called, however long or short the delay.
void HeadlessPlatform::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  delayed_.push_back({delay, std::move(task)});
}

// Runs the delayed tasks in the order they were posted, not by delay, and returns their delays in
// that order. Tasks posted with 500 ms and then 100 ms run in that order and give {500, 100}.
std::vector<std::chrono::milliseconds> HeadlessPlatform::run_delayed() {
  std::vector<Delayed> due;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole list first lets a task call post_after again without deadlock or disturbing
    // the loop. What it adds waits for the next run_delayed, so a task that re-arms itself runs
    // once per call.
    due.swap(delayed_);
  }
  std::vector<std::chrono::milliseconds> delays;
  for (auto& task : due) {
    delays.push_back(task.delay);
    task.task();
  }
  return delays;
}

// The first call decides the exit code and is the one that runs the exit handler. After quit(3), a
// quit(0) returns early and quit_code() stays 3, which also stops an exit handler that calls quit
// from recursing.
void HeadlessPlatform::quit(int exit_code) {
  std::function<void()> exit_handler;
  {
    std::lock_guard lock(mutex_);
    if (quit_code_) return;
    quit_code_ = exit_code;
    exit_handler = exit_handler_;
  }
  changed_.notify_all();
  if (exit_handler) exit_handler();
}

// Only counts the request; nothing is torn down or started. wait_for_end takes a count above zero
// as an end, just like a quit code.
void HeadlessPlatform::restart() {
  {
    std::lock_guard lock(mutex_);
    ++restart_count_;
  }
  changed_.notify_all();
}

bool HeadlessPlatform::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// An unknown label is reported before an error set by refuse_loads. Either failure leaves the
// current address and the navigation record as they were, so navigations() holds accepted loads
// only.
Status<std::string> HeadlessPlatform::load_url(const std::string& label, const std::string& url) {
  std::lock_guard lock(mutex_);
  auto window = windows_.find(label);
  if (window == windows_.end()) return fail(std::string("找不到主窗口"));
  if (load_error_) return fail(*load_error_);
  window->second = url;
  navigations_.push_back({label, url});
  return Unit{};
}

std::string HeadlessPlatform::current_url(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto window = windows_.find(label);
  return window == windows_.end() ? std::string() : window->second;
}

void HeadlessPlatform::evaluate_script(const std::string& label, std::string script) {
  {
    std::lock_guard lock(mutex_);
    scripts_.push_back({label, std::move(script)});
  }
  changed_.notify_all();
}

// Drops the script silently when the window is gone or now shows a page of another origin than
// `page_url`. This keeps a late answer meant for one page out of the page that replaced it.
void HeadlessPlatform::evaluate_script_for(const std::string& label, const std::string& page_url,
                                           std::string script) {
  {
    std::lock_guard lock(mutex_);
    auto window = windows_.find(label);
    if (window == windows_.end() || !same_origin(page_url, window->second)) return;
  }
  // evaluate_script takes mutex_ itself, so the block above has to give the lock back before this
  // call.
  evaluate_script(label, std::move(script));
}

Status<std::string> HeadlessPlatform::set_background(const std::string& label, Rgba colour) {
  std::lock_guard lock(mutex_);
  if (background_error_) return fail(*background_error_);
  backgrounds_.push_back({label, colour});
  return Unit{};
}

void HeadlessPlatform::show_origin_strip(const std::string& label, bool shown) {
  std::lock_guard lock(mutex_);
  if (shown) {
    origin_strips_.insert(label);
  } else {
    origin_strips_.erase(label);
  }
}

void HeadlessPlatform::set_zoom_indicator(const std::string& label, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text) {
    zoom_indicators_[label] = std::move(*text);
  } else {
    zoom_indicators_.erase(label);
  }
}

std::optional<std::string> HeadlessPlatform::zoom_indicator(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto found = zoom_indicators_.find(label);
  if (found == zoom_indicators_.end()) return std::nullopt;
  return found->second;
}

double HeadlessPlatform::zoom_level() const {
  std::lock_guard lock(mutex_);
  return zoom_;
}

bool HeadlessPlatform::origin_strip_shown(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return origin_strips_.contains(label);
}

// Needs both a stored state and an open window, because close_window removes the label from
// windows_ alone and leaves the state behind. Visibility comes from hidden_windows_ and overrides
// the stored flag, so showing or hiding a window needs no update here.
std::optional<WindowState> HeadlessPlatform::window_state(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto state = window_states_.find(label);
  if (state == window_states_.end() || !windows_.contains(label)) return std::nullopt;
  WindowState shown = state->second;
  shown.visible = !hidden_windows_.contains(label);
  return shown;
}

void HeadlessPlatform::start_drag(const std::string&) {
  std::lock_guard lock(mutex_);
  ++drag_count_;
}

// Follows the same rule as window_state: the entry outlives a closed window but is not returned
// for it, and the visible flag given to set_window_info is replaced by what hidden_windows_ says.
std::optional<WindowInfo> HeadlessPlatform::window_info(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto info = window_infos_.find(label);
  if (info == window_infos_.end() || !windows_.contains(label)) return std::nullopt;
  WindowInfo shown = info->second;
  shown.visible = !hidden_windows_.contains(label);
  return shown;
}

// Records the action, updates the flags it affects, and then handles closing and zooming in
// separate steps, since those reach handlers that must run unlocked.
Status<std::string> HeadlessPlatform::window_action(const std::string& label, WindowAction action) {
  {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return fail(std::string("找不到主窗口"));
    // Actions without a simulated effect, such as Print or Find, are recorded as well, so
    // window_actions() is the place to look for them. Actions on an unknown window are refused
    // above and leave no trace.
    window_actions_.push_back(action);
    WindowInfo& info = window_infos_[label];
    switch (action) {
      case WindowAction::Minimize:
        // Minimizing does not hide: hidden_windows_ is untouched and window_visible still returns
        // true. Focus below undoes both, restoring a minimized window and showing a hidden one.
        info.minimized = true;
        info.focused = false;
        break;
      case WindowAction::ToggleMaximize:
        info.maximized = !info.maximized;
        break;
      case WindowAction::Focus:
        info.minimized = false;
        info.focused = true;
        hidden_windows_.erase(label);
        break;
      case WindowAction::Close:
      case WindowAction::FocusWebView:
      case WindowAction::ToggleInspector:
      case WindowAction::Find:
      case WindowAction::ZoomIn:
      case WindowAction::ZoomOut:
      case WindowAction::ZoomReset:
      case WindowAction::Print:
        break;
    }
  }
  // Posted rather than called, so the close handler runs once the queue is drained, after this
  // method has returned to its caller. Until then the window is neither hidden nor the platform
  // quit.
  if (action == WindowAction::Close) post([this] { close_by_user(); });
  if (action == WindowAction::ZoomIn || action == WindowAction::ZoomOut || action == WindowAction::ZoomReset) {
    const ZoomStep step = action == WindowAction::ZoomIn    ? ZoomStep::In
                          : action == WindowAction::ZoomOut ? ZoomStep::Out
                                                            : ZoomStep::Reset;
    // The hook and the current level are copied under the lock, and the result is stored under a
    // second one. With a level of 1.25 and no hook installed, each of the three zoom actions leads
    // to 1.0.
    std::function<double(double, ZoomStep)> hook;
    double current = 1.0;
    {
      std::lock_guard lock(mutex_);
      hook = page_hooks_.zoom;
      current = zoom_;
    }
    // The hook runs unlocked: it may call back into the platform.
    const double level = hook ? hook(current, step) : 1.0;
    std::lock_guard lock(mutex_);
    zoom_ = level;
  }
  return Unit{};
}

// Stores the state for window_state to return and also appends it to a record. set_window_state
// changes the stored state without that record, so applied_window_states() shows only what came
// through this method.
Status<std::string> HeadlessPlatform::apply_window_state(const std::string& label, const WindowState& state) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail(std::string("找不到主窗口"));
  applied_window_states_.push_back(state);
  window_states_[label] = state;
  return Unit{};
}

void HeadlessPlatform::set_window_event_handler(std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}

void HeadlessPlatform::report_window_event(const WindowEvent& event) {
  std::function<void(const WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_event_handler_;
  }
  if (handler) handler(event);
}

void HeadlessPlatform::set_call_handler(std::function<void(PageCall)> handler) {
  std::lock_guard lock(mutex_);
  call_handler_ = std::move(handler);
}

// Numbers the messages on from `first_index`: three messages with a first index of 5 are stored as
// 5, 6 and 7. `taken` tells the sender that the batch was accepted, either at once or, while
// messages are held, when they are released.
void HeadlessPlatform::send_channel_messages(const std::string& label, std::uint64_t channel_id,
                                             std::uint64_t first_index, std::vector<std::string> messages,
                                             std::function<void()> taken) {
  {
    std::lock_guard lock(mutex_);
    for (auto& json : messages) channel_messages_.push_back({label, channel_id, first_index++, std::move(json)});
    if (hold_channel_messages_) {
      held_channel_messages_.push_back(std::move(taken));
      // A moved-from std::function has an unspecified value, so it is cleared explicitly.
      // Otherwise the test at the end could still find it set and call it although the batch is
      // held.
      taken = nullptr;
    }
  }
  changed_.notify_all();
  if (taken) taken();
}

// Holding delays only the `taken` callbacks; the messages themselves are recorded at once and
// visible in channel_messages(). Turning it off also releases the callbacks held so far.
void HeadlessPlatform::hold_channel_messages(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_channel_messages_ = hold;
  }
  if (!hold) release_channel_messages();
}

// Calls the held callbacks in the order their batches came and returns how many there were.
// Holding stays on: a callback that sends the next batch adds to the emptied list, and that one
// waits for another release.
std::size_t HeadlessPlatform::release_channel_messages() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_channel_messages_);
  }
  for (auto& taken : held) taken();
  return held.size();
}

void HeadlessPlatform::set_load_finished_handler(std::function<void(std::string url)> handler) {
  std::lock_guard lock(mutex_);
  load_finished_handler_ = std::move(handler);
}

void HeadlessPlatform::set_page_hooks(PageHooks hooks) {
  std::lock_guard lock(mutex_);
  page_hooks_ = std::move(hooks);
}

PageHooks HeadlessPlatform::page_hooks() const {
  std::lock_guard lock(mutex_);
  return page_hooks_;
}

Status<std::string> HeadlessPlatform::open_external(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_externally_.push_back(url);
  return Unit{};
}

std::vector<std::string> HeadlessPlatform::opened_externally() const {
  std::lock_guard lock(mutex_);
  return opened_externally_;
}

void HeadlessPlatform::set_exit_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  exit_handler_ = std::move(handler);
}

void HeadlessPlatform::set_close_handler(std::function<bool()> handler) {
  std::lock_guard lock(mutex_);
  close_handler_ = std::move(handler);
}

void HeadlessPlatform::set_link_handler(std::function<void(std::string)> handler) {
  std::lock_guard lock(mutex_);
  link_handler_ = std::move(handler);
}

// A refused menu leaves the previous menu and its handler in place, as neither is assigned until
// the error has been ruled out.
Status<std::string> HeadlessPlatform::set_menu(const Menu& menu,
                                               std::function<void(const std::string& id)> on_item) {
  std::lock_guard lock(mutex_);
  if (menu_error_) return fail(*menu_error_);
  menu_ = menu;
  on_menu_item_ = std::move(on_item);
  return Unit{};
}

Status<std::string> HeadlessPlatform::set_page_menus(
    std::vector<Menu> menus, std::function<void(std::size_t menu, const std::string& id)> on_item) {
  std::lock_guard lock(mutex_);
  page_menus_ = std::move(menus);
  on_page_menu_item_ = std::move(on_item);
  return Unit{};
}

// Each pop-up is added to the record, but only the newest can be open, because there is a single
// on_popup_item_. Opening another replaces the handler of the one before without calling it.
Status<std::string> HeadlessPlatform::popup_menu(const std::string& label, Menu menu,
                                                 std::optional<ViewPoint> at,
                                                 std::function<void(const std::string& id)> on_item) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail("找不到窗口：" + label);
  popups_.push_back({label, std::move(menu), at});
  on_popup_item_ = std::move(on_item);
  return Unit{};
}

void HeadlessPlatform::show_about(AboutDialog about, std::function<void()> on_copy) {
  std::lock_guard lock(mutex_);
  about_dialogs_.push_back(std::move(about));
  about_copy_ = std::move(on_copy);
}

void HeadlessPlatform::show_message(MessageDialog dialog, std::function<void(bool ok)> answered) {
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(std::move(dialog));
    // An absent callback becomes one that does nothing. The queue then has an entry for each open
    // dialog, and answer_dialog can call what it takes out without testing it.
    open_dialogs_.push_back(answered ? std::move(answered) : [](bool) {});
  }
  changed_.notify_all();
}

// At most one page dialog is open. A new one counts the old one as closed and discards its
// callback without an answer.
void HeadlessPlatform::show_page_dialog(PageDialog dialog, std::function<void(PageDialogAnswer answer)> answered) {
  // Declared outside the locked block so that the replaced callback is destroyed after the lock is
  // released. Destroying what it captured could otherwise call back in while mutex_ is held.
  std::function<void(PageDialogAnswer)> replaced;
  {
    std::lock_guard lock(mutex_);
    if (open_page_dialog_) ++closed_page_dialogs_;
    page_dialogs_.push_back(std::move(dialog));
    // The stored callback doubles as the sign that a dialog is open, which is what
    // page_dialog_open tests. A missing callback is therefore replaced by an empty lambda and not
    // stored as null.
    replaced = std::exchange(open_page_dialog_, answered ? std::move(answered) : [](PageDialogAnswer) {});
  }
  changed_.notify_all();
}

void HeadlessPlatform::close_page_dialog() {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the lock is
  // released first and the callback goes after it. Swapping the two lines would destroy the
  // callback under the lock.
  std::function<void(PageDialogAnswer)> dropped;
  std::lock_guard lock(mutex_);
  if (!open_page_dialog_) return;
  // Destroyed outside the lock: what it holds may call back.
  dropped = std::exchange(open_page_dialog_, nullptr);
  ++closed_page_dialogs_;
}

void HeadlessPlatform::ask_credentials(CredentialPrompt prompt,
                                       std::function<void(std::optional<CredentialAnswer>)> answered) {
  {
    std::lock_guard lock(mutex_);
    credential_prompts_.push_back(std::move(prompt));
    open_credential_prompts_.push_back(answered ? std::move(answered)
                                                : [](std::optional<CredentialAnswer>) {});
  }
  changed_.notify_all();
}

void HeadlessPlatform::choose_files(FileDialog dialog,
                                    std::function<void(std::vector<std::string> paths)> chosen) {
  {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(std::move(dialog));
    open_file_dialogs_.push_back(chosen ? std::move(chosen) : [](std::vector<std::string>) {});
  }
  changed_.notify_all();
}

std::optional<std::string> HeadlessPlatform::user_folder(UserFolder which) const {
  std::lock_guard lock(mutex_);
  auto it = user_folders_.find(which);
  return it == user_folders_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void HeadlessPlatform::set_user_folder(UserFolder which, std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  if (path) {
    user_folders_[which] = std::move(*path);
  } else {
    user_folders_.erase(which);
  }
}

void HeadlessPlatform::set_confinement(PageConfinement confinement) {
  std::lock_guard lock(mutex_);
  confinement_ = std::move(confinement);
}

EnvironmentInfo HeadlessPlatform::environment() const {
  std::lock_guard lock(mutex_);
  return {"无窗口（测试）", "无网页引擎（测试）", confinement_};
}

void HeadlessPlatform::copy_text(std::string text) {
  std::lock_guard lock(mutex_);
  clipboard_texts_.push_back(std::move(text));
}

std::vector<std::string> HeadlessPlatform::clipboard_texts() const {
  std::lock_guard lock(mutex_);
  return clipboard_texts_;
}

// Takes the oldest task, or returns an empty function when there is none. The lock ends with the
// return, so the caller runs the task unlocked and the task may post others.
std::function<void()> HeadlessPlatform::next_task() {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return {};
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

// Runs tasks until next_task returns an empty function, so tasks posted by the tasks themselves
// run in the same call and are counted too.
std::size_t HeadlessPlatform::drain() {
  std::size_t ran = 0;
  while (auto task = next_task()) {
    task();
    ++ran;
  }
  return ran;
}

// Sends a command and waits for its reply on this thread, running queued tasks meanwhile. Throws
// when no call handler is installed, when the time runs out, or when the call is seen to be
// answered twice.
HeadlessPlatform::Reply HeadlessPlatform::call(const std::string& page_url,
                                               const std::string& command,
                                               const nlohmann::ordered_json& args,
                                               const std::string& label,
                                               std::chrono::milliseconds timeout) {
  // The nested braces build a JSON object because each inner list is a pair that starts with a
  // string. The command "open" with empty object arguments gives {"cmd":"open","args":{}}, in this
  // order since ordered_json keeps it.
  nlohmann::ordered_json body = {{"cmd", command}, {"args", args}};
  return call_raw(page_url, body.dump(), label, timeout);
}

// Where an answer is left for its PendingCall. Both the pending call and the answer callback share
// ownership, so an answer that arrives after the waiter gave up still has a place to go. Its own
// mutex lets a reply be read without locking the platform.
struct HeadlessPlatform::PendingCall::Slot {
  std::mutex mutex;
  std::optional<Reply> reply;
  int replies = 0;
};

// Empty until the call is answered. A second answer makes every later read throw, so a handler
// that answers twice is noticed if the reply is read after that.
std::optional<HeadlessPlatform::Reply> HeadlessPlatform::PendingCall::reply() const {
  std::lock_guard lock(slot_->mutex);
  if (slot_->replies > 1) throw std::runtime_error("headless: call answered more than once");
  return slot_->reply;
}

HeadlessPlatform::Reply HeadlessPlatform::call_raw(const std::string& page_url,
                                                   const std::string& body,
                                                   const std::string& label,
                                                   std::chrono::milliseconds timeout) {
  return wait(start_call_raw(page_url, body, label), timeout);
}

HeadlessPlatform::PendingCall HeadlessPlatform::start_call(const std::string& page_url,
                                                          const std::string& command,
                                                          const nlohmann::ordered_json& args,
                                                          const std::string& label) {
  nlohmann::ordered_json body = {{"cmd", command}, {"args", args}};
  return start_call_raw(page_url, body.dump(), label);
}

// Hands the call to the handler on the calling thread and returns without waiting. The handler may
// answer before it returns or later from another thread. The callback also uses the platform's
// mutex and condition variable, so the platform must outlive any answer still to come.
HeadlessPlatform::PendingCall HeadlessPlatform::start_call_raw(const std::string& page_url,
                                                              const std::string& body,
                                                              const std::string& label) {
  std::function<void(PageCall)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = call_handler_;
  }
  if (!handler) throw std::runtime_error("headless: no call handler installed");

  PendingCall pending;
  pending.body_ = body;
  pending.slot_ = std::make_shared<PendingCall::Slot>();
  PageCall call{label, page_url, body, [this, slot = pending.slot_](CallAnswer answer) {
                  // Kept as the page gets it: a rejection is a string value.
                  Reply reply{answer.ok(), {}, std::nullopt};
                  if (answer.ok()) {
                    reply.json = std::move(*answer);
                  } else {
                    // Dumping the text as JSON adds quotes and escapes, so an error text of not
                    // found is delivered as "not found" with its quotes. The code travels beside
                    // it, outside the JSON.
                    reply.json = nlohmann::ordered_json(answer.error().text).dump();
                    reply.code = answer.error().code;
                  }
                  {
                    std::lock_guard lock(slot->mutex);
                    // Later answers raise the count but do not replace the first reply; the count
                    // is what PendingCall::reply checks.
                    if (++slot->replies == 1) slot->reply = std::move(reply);
                  }
                  // Wake the waiter under our own lock so the notification
                  // cannot fall between its check and its wait.
                  std::lock_guard lock(mutex_);
                  changed_.notify_all();
                }};
  handler(std::move(call));
  return pending;
}

// Acts as the main loop for as long as a call is pending: runs queued tasks, looks for the reply,
// then sleeps until something changes. The deadline is fixed once, so wake-ups do not extend it,
// but it limits only the sleeping and not a task that runs long.
HeadlessPlatform::Reply HeadlessPlatform::wait(const PendingCall& pending,
                                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    if (auto reply = pending.reply()) return *reply;
    std::unique_lock lock(mutex_);
    // A task may have been posted after drain returned and before the lock was taken, and its
    // notification is then already past. Going round again runs it instead of sleeping; leaving
    // the iteration also frees the lock that drain needs.
    if (!tasks_.empty()) continue;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      lock.unlock();
      // The reply may have arrived just as the time ran out, so the slot is read once more before
      // the call counts as unanswered.
      if (auto reply = pending.reply()) return *reply;
      throw std::runtime_error("headless: no reply to " + pending.body_);
    }
  }
}

// Stores the address before the handler runs, so current_url("main") already gives the new page
// inside it. The assignment creates the main window's entry if there is none.
void HeadlessPlatform::finish_load(const std::string& url) {
  std::function<void(std::string)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = load_finished_handler_;
    windows_["main"] = url;
  }
  if (handler) handler(url);
}

// The report carries the main window's current address, or an empty one when that window is not
// open. The window and its address stay as they are; what follows a crash is up to the hook.
void HeadlessPlatform::crash_page(PageCrash::Reason reason) {
  std::function<void(const PageCrash&)> hook;
  PageCrash crash{reason, {}};
  {
    std::lock_guard lock(mutex_);
    hook = page_hooks_.page_crashed;
    auto window = windows_.find("main");
    if (window != windows_.end()) crash.url = window->second;
  }
  if (hook) hook(crash);
}

void HeadlessPlatform::choose_menu_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_menu_item_;
  }
  if (handler) handler(id);
}

namespace {

// The first item with this id that is not a separator decides, so a disabled one gives false even
// if an enabled item with the same id follows. Only the menu's own list of items is searched.
bool can_choose(const Menu& menu, const std::string& id) {
  for (const MenuItem& item : menu.items) {
    if (item.kind != MenuItem::Kind::Separator && item.id == id) return item.enabled;
  }
  return false;
}

}  // namespace

// `menu` counts the page's menus alone, starting at 0. With an application menu set, index 0 here
// is entry 1 of menu_bar(). True means the item could be chosen, whether or not a handler is
// installed.
bool HeadlessPlatform::choose_page_menu_item(std::size_t menu, const std::string& id) {
  std::function<void(std::size_t, const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (menu >= page_menus_.size() || !can_choose(page_menus_[menu], id)) return false;
    handler = on_page_menu_item_;
  }
  if (handler) handler(menu, id);
  return true;
}

// Returns false with no pop-up open, or for an id that is unknown or disabled; the pop-up then
// stays open. A pop-up shown with an empty handler counts as closed.
bool HeadlessPlatform::choose_popup_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    // The handler test has to come first: popup_menu sets the handler only after adding to
    // popups_, so a set handler guarantees that back() has an element.
    if (!on_popup_item_ || !can_choose(popups_.back().menu, id)) return false;
    // Choosing closes the pop-up.
    handler = std::exchange(on_popup_item_, nullptr);
  }
  handler(id);
  return true;
}

void HeadlessPlatform::set_tray(const std::string& id, Tray tray,
                                std::function<void(const std::string& item)> on_item,
                                std::function<void(bool available)> on_availability) {
  std::lock_guard lock(mutex_);
  trays_[id] = {std::move(tray), std::move(on_item), std::move(on_availability)};
}

void HeadlessPlatform::remove_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  trays_.erase(id);
}

bool HeadlessPlatform::tray_available(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return tray_host_ && trays_.contains(id);
}

void HeadlessPlatform::set_badge(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  badges_.push_back(count);
}

Status<std::string> HeadlessPlatform::set_window_visible(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail(std::string("找不到主窗口"));
  if (visible) {
    hidden_windows_.erase(label);
  } else {
    hidden_windows_.insert(label);
  }
  return Unit{};
}

bool HeadlessPlatform::window_visible(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label) && !hidden_windows_.contains(label);
}

void HeadlessPlatform::set_title_handler(std::function<void(std::string title)> handler) {
  std::lock_guard lock(mutex_);
  title_handler_ = std::move(handler);
}

ColourScheme HeadlessPlatform::desktop_colour_scheme() {
  std::lock_guard lock(mutex_);
  return colour_scheme_;
}

void HeadlessPlatform::set_colour_scheme_handler(std::function<void(ColourScheme scheme)> handler) {
  std::lock_guard lock(mutex_);
  colour_scheme_handler_ = std::move(handler);
}

void HeadlessPlatform::apply_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  applied_themes_.push_back(theme);
}

std::vector<Theme> HeadlessPlatform::applied_themes() const {
  std::lock_guard lock(mutex_);
  return applied_themes_;
}

// The handler is copied into the task, so one installed before the queue is drained does not
// receive this change. desktop_colour_scheme() returns the new value at once, ahead of the
// handler. The lock ends before post, which takes it again.
void HeadlessPlatform::set_desktop_colour_scheme(ColourScheme scheme) {
  std::function<void(ColourScheme)> handler;
  {
    std::lock_guard lock(mutex_);
    colour_scheme_ = scheme;
    handler = colour_scheme_handler_;
  }
  // On the main thread, as the desktop's signal would arrive.
  if (handler) post([handler, scheme] { handler(scheme); });
}

// Does nothing while there is no tray host, as an icon that is not displayed cannot be clicked,
// and nothing for an unknown tray.
void HeadlessPlatform::choose_tray_item(const std::string& id, const std::string& tray) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto icon = trays_.find(tray);
    if (tray_host_ && icon != trays_.end()) handler = icon->second.on_item;
  }
  if (handler) handler(id);
}

// Tells each tray that has an availability handler, but only on a real change; setting the same
// value twice reports once. The handlers are collected first, so one that removes its own tray
// does not disturb the loop over trays_.
void HeadlessPlatform::set_tray_host(bool present) {
  std::vector<std::function<void(bool)>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (tray_host_ == present) return;
    tray_host_ = present;
    for (const auto& [id, icon] : trays_) {
      if (icon.on_availability) handlers.push_back(icon.on_availability);
    }
  }
  for (const auto& handler : handlers) handler(present);
}

void HeadlessPlatform::change_title(const std::string& title) {
  std::function<void(std::string)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = title_handler_;
  }
  if (handler) handler(title);
}

std::optional<Tray> HeadlessPlatform::tray(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto icon = trays_.find(id);
  if (icon == trays_.end()) return std::nullopt;
  return icon->second.tray;
}

std::vector<std::string> HeadlessPlatform::tray_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, icon] : trays_) ids.push_back(id);
  return ids;
}

std::vector<std::uint32_t> HeadlessPlatform::badges() const {
  std::lock_guard lock(mutex_);
  return badges_;
}

void HeadlessPlatform::open_link(const std::string& link) {
  std::function<void(std::string)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = link_handler_;
  }
  if (handler) handler(link);
}

// A close handler that returns true keeps the program running with the main window hidden. Without
// a handler, or when it returns false, closing ends the program with exit code 0.
void HeadlessPlatform::close_by_user() {
  std::function<bool()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = close_handler_;
  }
  if (handler && handler()) {
    std::lock_guard lock(mutex_);
    hidden_windows_.insert("main");
    return;
  }
  quit(0);
}

void HeadlessPlatform::start_again() {
  std::lock_guard lock(mutex_);
  hidden_windows_.erase("main");
}


// Answers the oldest open message dialog first. It is taken off the queue before its callback
// runs, so a callback that opens another dialog adds it behind those still open. Throws when none
// is open.
void HeadlessPlatform::answer_dialog(bool ok) {
  std::function<void(bool)> answered;
  {
    std::lock_guard lock(mutex_);
    if (open_dialogs_.empty()) throw std::runtime_error("headless: no open dialog");
    answered = std::move(open_dialogs_.front());
    open_dialogs_.pop_front();
  }
  answered(ok);
}

// The dialog is closed before its callback runs, so page_dialog_open() is false inside it and the
// callback may open the next one. An answered dialog does not count in closed_page_dialogs(),
// which covers those replaced or closed unanswered.
bool HeadlessPlatform::answer_page_dialog(const PageDialogAnswer& answer) {
  std::function<void(PageDialogAnswer)> answered;
  {
    std::lock_guard lock(mutex_);
    answered = std::exchange(open_page_dialog_, nullptr);
  }
  if (!answered) return false;
  answered(answer);
  return true;
}

// Copies the callback instead of taking it, so the button can be pressed repeatedly, unlike the
// dialogs that are answered once. Throws if no about box with a callback was shown.
void HeadlessPlatform::press_about_copy() {
  std::function<void()> copy;
  {
    std::lock_guard lock(mutex_);
    if (!about_copy_) throw std::runtime_error("headless: no about box");
    copy = about_copy_;
  }
  copy();
}

void HeadlessPlatform::answer_file_dialog(std::vector<std::string> paths) {
  std::function<void(std::vector<std::string>)> chosen;
  {
    std::lock_guard lock(mutex_);
    if (open_file_dialogs_.empty()) throw std::runtime_error("headless: no open file dialog");
    chosen = std::move(open_file_dialogs_.front());
    open_file_dialogs_.pop_front();
  }
  chosen(std::move(paths));
}

void HeadlessPlatform::answer_credentials(std::optional<CredentialAnswer> answer) {
  std::function<void(std::optional<CredentialAnswer>)> answered;
  {
    std::lock_guard lock(mutex_);
    if (open_credential_prompts_.empty()) throw std::runtime_error("headless: no open credential dialog");
    answered = std::move(open_credential_prompts_.front());
    open_credential_prompts_.pop_front();
  }
  answered(std::move(answer));
}

// Removes only the label and its address. Stored state, info and the hidden mark stay, which is
// why the readers check windows_ as well; registering the same label again finds them.
void HeadlessPlatform::close_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

void HeadlessPlatform::set_window_state(const std::string& label, std::optional<WindowState> state) {
  std::lock_guard lock(mutex_);
  if (state) {
    window_states_[label] = *state;
  } else {
    window_states_.erase(label);
  }
}

void HeadlessPlatform::set_window_info(const std::string& label, WindowInfo info) {
  std::lock_guard lock(mutex_);
  window_infos_[label] = std::move(info);
}

// Makes each load_url on an open window fail with this text until it is called with no value.
// refuse_background and refuse_menu work the same way for their calls.
void HeadlessPlatform::refuse_loads(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  load_error_ = std::move(error);
}

void HeadlessPlatform::refuse_background(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  background_error_ = std::move(error);
}

void HeadlessPlatform::refuse_menu(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  menu_error_ = std::move(error);
}

// Like the other readers below, returns a copy made under the lock, so the caller can go through
// it while other threads add to the original.
std::optional<WindowConfig> HeadlessPlatform::window_config() const {
  std::lock_guard lock(mutex_);
  return window_config_;
}

std::vector<HeadlessPlatform::Navigation> HeadlessPlatform::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

std::vector<HeadlessPlatform::Script> HeadlessPlatform::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<HeadlessPlatform::ChannelMessage> HeadlessPlatform::channel_messages() const {
  std::lock_guard lock(mutex_);
  return channel_messages_;
}

std::vector<HeadlessPlatform::Background> HeadlessPlatform::backgrounds() const {
  std::lock_guard lock(mutex_);
  return backgrounds_;
}

std::vector<MessageDialog> HeadlessPlatform::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<PageDialog> HeadlessPlatform::page_dialogs() const {
  std::lock_guard lock(mutex_);
  return page_dialogs_;
}

bool HeadlessPlatform::page_dialog_open() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(open_page_dialog_);
}

std::size_t HeadlessPlatform::closed_page_dialogs() const {
  std::lock_guard lock(mutex_);
  return closed_page_dialogs_;
}

std::vector<AboutDialog> HeadlessPlatform::about_dialogs() const {
  std::lock_guard lock(mutex_);
  return about_dialogs_;
}

std::vector<FileDialog> HeadlessPlatform::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

std::vector<CredentialPrompt> HeadlessPlatform::credential_prompts() const {
  std::lock_guard lock(mutex_);
  return credential_prompts_;
}

std::optional<Menu> HeadlessPlatform::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

// The application menu comes first when set, then the page's menus in their given order.
std::vector<Menu> HeadlessPlatform::menu_bar() const {
  std::lock_guard lock(mutex_);
  std::vector<Menu> bar;
  if (menu_) bar.push_back(*menu_);
  bar.insert(bar.end(), page_menus_.begin(), page_menus_.end());
  return bar;
}

std::vector<HeadlessPlatform::Popup> HeadlessPlatform::popups() const {
  std::lock_guard lock(mutex_);
  return popups_;
}

bool HeadlessPlatform::popup_open() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(on_popup_item_);
}

int HeadlessPlatform::drag_count() const {
  std::lock_guard lock(mutex_);
  return drag_count_;
}

std::vector<WindowAction> HeadlessPlatform::window_actions() const {
  std::lock_guard lock(mutex_);
  return window_actions_;
}

std::vector<WindowState> HeadlessPlatform::applied_window_states() const {
  std::lock_guard lock(mutex_);
  return applied_window_states_;
}

std::optional<int> HeadlessPlatform::quit_code() const {
  std::lock_guard lock(mutex_);
  return quit_code_;
}

int HeadlessPlatform::restart_count() const {
  std::lock_guard lock(mutex_);
  return restart_count_;
}

// Waits for a total since the platform was created, not for new messages: with 2 recorded, a count
// of 3 waits for one more and a count of 2 returns at once. False means the time ran out. Queued
// tasks are not run meanwhile, so the messages must come from another thread.
bool HeadlessPlatform::wait_for_channel_messages(std::size_t count,
                                                 std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return channel_messages_.size() >= count; });
}

bool HeadlessPlatform::wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return dialogs_.size() >= count; });
}

bool HeadlessPlatform::wait_for_file_dialogs(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return file_dialogs_.size() >= count; });
}

// True once the program has quit or asked to restart, even if that happened before the call. Like
// the waits around it, it runs no queued tasks, so a close that is still only posted does not end
// it.
bool HeadlessPlatform::wait_for_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return quit_code_.has_value() || restart_count_ > 0; });
}

bool HeadlessPlatform::wait_for_scripts(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return scripts_.size() >= count; });
}

}  // namespace corvane::platform
