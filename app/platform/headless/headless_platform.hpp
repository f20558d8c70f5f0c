#pragma once

// A platform without a window system, for tests: it records what the
// application asks of the window, menu and dialogs, lets a test call
// commands as a page at a given address would, and runs main-thread tasks
// only when the test drains them, so every run is deterministic.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/platform.hpp"

namespace corvane::platform {

class HeadlessPlatform final : public Platform {
 public:
  struct Reply {
    bool ok = false;
    std::string json;  // JSON text of the result, or of the rejection string
    std::optional<CallFailure::Code> code;  // a rejection's; none when resolved
    nlohmann::ordered_json value() const { return nlohmann::ordered_json::parse(json); }
    // The rejection text (empty for a resolved call).
    std::string error() const { return ok ? std::string() : value().get<std::string>(); }
  };
  struct Navigation {
    std::string label;
    std::string url;
  };
  struct Script {
    std::string label;
    std::string script;
  };
  struct ChannelMessage {
    std::string label;
    std::uint64_t channel_id = 0;
    std::uint64_t index = 0;
    std::string json;
  };
  struct Background {
    std::string label;
    Rgba colour;
  };
  struct Popup {
    std::string label;
    Menu menu;
    std::optional<ViewPoint> at;
  };

  // --- Platform -------------------------------------------------------------
  // Creates the window from `window` (its address becomes the current page),
  // calls `ready` and returns at once: the test is the event loop.
  Result<int, std::string> run(const WindowConfig& window,
                               std::function<Status<std::string>()> ready) override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Records the code and runs the exit handler, once, as a loop ending would.
  void quit(int exit_code) override;
  void restart() override;
  bool has_window(const std::string& label) const override;
  Status<std::string> load_url(const std::string& label, const std::string& url) override;
  std::string current_url(const std::string& label) const override;
  // Recorded only when the window's current address has the origin of
  // `page_url`.
  void evaluate_script_for(const std::string& label, const std::string& page_url,
                           std::string script) override;
  Status<std::string> set_background(const std::string& label, Rgba colour) override;
  // Recorded: origin_strip_shown().
  void show_origin_strip(const std::string& label, bool shown) override;
  // Recorded: zoom_indicator().
  void set_zoom_indicator(const std::string& label, std::optional<std::string> text) override;
  std::optional<WindowState> window_state(const std::string& label) const override;
  void start_drag(const std::string& label) override;
  // As the test set it (set_window_info), or the configured title and size;
  // `visible` follows the window's hiding.
  std::optional<WindowInfo> window_info(const std::string& label) const override;
  // Recorded (window_actions()), and played as a desktop would: Close runs
  // the user's close later (a posted task), Minimize, ToggleMaximize and
  // Focus change the window's info, the zoom steps ask the page hooks' zoom
  // for the page's new level (zoom_level()).
  Status<std::string> window_action(const std::string& label, WindowAction action) override;
  // Recorded (applied_window_states()); the window's state becomes `state`.
  Status<std::string> apply_window_state(const std::string& label, const WindowState& state) override;
  void set_window_event_handler(std::function<void(const WindowEvent& event)> handler) override;
  void set_call_handler(std::function<void(PageCall)> handler) override;
  // Recorded one message each; taken at once unless held.
  void send_channel_messages(const std::string& label, std::uint64_t channel_id,
                             std::uint64_t first_index, std::vector<std::string> messages,
                             std::function<void()> taken) override;
  void set_load_finished_handler(std::function<void(std::string url)> handler) override;
  void set_exit_handler(std::function<void()> handler) override;
  void set_close_handler(std::function<bool()> handler) override;
  void set_link_handler(std::function<void(std::string link)> handler) override;
  void set_page_hooks(PageHooks hooks) override;
  Status<std::string> open_external(const std::string& url) override;
  Status<std::string> set_menu(const Menu& menu,
                               std::function<void(const std::string& id)> on_item) override;
  // Recorded; menu_bar() shows them after the program's menu.
  Status<std::string> set_page_menus(
      std::vector<Menu> menus, std::function<void(std::size_t menu, const std::string& id)> on_item) override;
  // Recorded (popups()) and open until an item is chosen or another pops up.
  Status<std::string> popup_menu(const std::string& label, Menu menu, std::optional<ViewPoint> at,
                                 std::function<void(const std::string& id)> on_item) override;
  // Recorded (about_dialogs()); the last one's copy button is
  // press_about_copy().
  void show_about(AboutDialog about, std::function<void()> on_copy) override;
  void show_message(MessageDialog dialog, std::function<void(bool ok)> answered) override;
  // Recorded (page_dialogs()) and open until the test answers it, or until
  // closed or replaced by the next.
  void show_page_dialog(PageDialog dialog, std::function<void(PageDialogAnswer answer)> answered) override;
  void close_page_dialog() override;
  // Recorded (credential_prompts()) and left open until the test answers it.
  void ask_credentials(CredentialPrompt prompt,
                       std::function<void(std::optional<CredentialAnswer>)> answered) override;
  // Recorded (file_dialogs()) and left open until the test answers it.
  void choose_files(FileDialog dialog, std::function<void(std::vector<std::string> paths)> chosen) override;
  // As the test set it (set_user_folder()); none by default.
  std::optional<std::string> user_folder(UserFolder which) const override;
  // A fixed description: a session the tests can recognise.
  EnvironmentInfo environment() const override;
  // Recorded (clipboard_texts()).
  void copy_text(std::string text) override;
  // The tray host is absent until the test says otherwise.
  void set_tray(const std::string& id, Tray tray, std::function<void(const std::string& item)> on_item,
                std::function<void(bool available)> on_availability) override;
  void remove_tray(const std::string& id) override;
  bool tray_available(const std::string& id) const override;
  // Recorded, each in order.
  void set_badge(std::uint32_t count) override;
  Status<std::string> set_window_visible(const std::string& label, bool visible) override;
  bool window_visible(const std::string& label) const override;
  void set_title_handler(std::function<void(std::string title)> handler) override;
  // The scheme set_desktop_colour_scheme() gave, else no preference.
  ColourScheme desktop_colour_scheme() override;
  void set_colour_scheme_handler(std::function<void(ColourScheme scheme)> handler) override;
  // Recorded, each in order.
  void apply_theme(Theme theme) override;

  // --- driving it from a test ---------------------------------------------
  // Runs queued main-thread tasks (and those they queue) until none is left;
  // returns how many ran.
  std::size_t drain();
  // Runs the tasks given to post_after so far, at once and in order, however
  // long they were to wait; returns the delays they were given.
  std::vector<std::chrono::milliseconds> run_delayed();

  // Calls `command` with `args` as the page at `page_url` in window `label`
  // would, then drains main-thread tasks until the reply arrives. Throws
  // std::runtime_error when no reply comes within `timeout`.
  Reply call(const std::string& page_url, const std::string& command,
             const nlohmann::ordered_json& args = nlohmann::ordered_json::object(),
             const std::string& label = "main",
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same with a raw body text.
  Reply call_raw(const std::string& page_url, const std::string& body,
                 const std::string& label = "main",
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // A call made and not yet waited for.
  class PendingCall {
   public:
    // The reply, when it has come.
    std::optional<Reply> reply() const;

   private:
    friend class HeadlessPlatform;
    struct Slot;
    std::shared_ptr<Slot> slot_;
    std::string body_;
  };
  PendingCall start_call(const std::string& page_url, const std::string& command,
                         const nlohmann::ordered_json& args = nlohmann::ordered_json::object(),
                         const std::string& label = "main");
  PendingCall start_call_raw(const std::string& page_url, const std::string& body,
                             const std::string& label = "main");
  // Drains main-thread tasks until `pending` is answered. Throws
  // std::runtime_error when no reply comes within `timeout`.
  Reply wait(const PendingCall& pending, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // A finished load of `url` in window "main", as the web view reports it:
  // the window shows `url` from then on.
  void finish_load(const std::string& url);
  // The web process of window "main" ended on its own, as the web view
  // reports it: the page_crashed hook hears of the address shown now.
  void crash_page(PageCrash::Reason reason = PageCrash::Reason::Crashed);
  // The user picks menu item `id`.
  void choose_menu_item(const std::string& id);
  // The user picks item `id` of the page's submenu at `menu` in the list
  // set_page_menus() was given, or of the pop-up open now. False, and
  // nothing heard, when there is no such item or it is disabled, as a user
  // cannot pick one there.
  bool choose_page_menu_item(std::size_t menu, const std::string& id);
  bool choose_popup_item(const std::string& id);
  // The user picks item `id` of tray icon `tray` (or activates the icon:
  // its activate id). Nothing happens without a tray host.
  void choose_tray_item(const std::string& id, const std::string& tray = std::string(program_tray));
  // A tray host comes or goes; the application hears of a change.
  void set_tray_host(bool present);
  // The page in window "main" changes its title.
  void change_title(const std::string& title);
  // A link handed to the program, as a later start hands it over.
  void open_link(const std::string& link);
  // The user closes window "main": it is hidden or the program quits, as
  // the close handler decides.
  void close_by_user();
  // A later start of the program without a link: the window is shown.
  void start_again();
  // The desktop reports a change of the window.
  void report_window_event(const WindowEvent& event);
  // Answers the oldest open dialog.
  void answer_dialog(bool ok);
  // Answers the page's dialog open now; false when none is.
  bool answer_page_dialog(const PageDialogAnswer& answer);
  // The user presses the copy button of the about box shown last.
  void press_about_copy();
  // Answers the oldest open file dialog with `paths`; none cancels it.
  void answer_file_dialog(std::vector<std::string> paths);
  // Answers the oldest open credential dialog; none cancels it.
  void answer_credentials(std::optional<CredentialAnswer> answer);
  // Where the desktop has the user's folder `which`; none: nowhere.
  void set_user_folder(UserFolder which, std::optional<std::string> path);
  // What the web engine's sandbox could do on this machine (Full unless set).
  void set_confinement(PageConfinement confinement);

  // A page that falls behind: while held, channel hand-overs are recorded
  // but not taken until released. Ending the hold releases them all.
  void hold_channel_messages(bool hold);
  // Takes the hand-overs held so far (not those they lead to); returns how
  // many.
  std::size_t release_channel_messages();

  // The hooks the application installed, to play the web view's part.
  PageHooks page_hooks() const;

  // Window set-up and failure injection.
  void close_window(const std::string& label);
  void set_window_state(const std::string& label, std::optional<WindowState> state);
  void set_window_info(const std::string& label, WindowInfo info);
  void refuse_loads(std::optional<std::string> error);
  void refuse_background(std::optional<std::string> error);
  void refuse_menu(std::optional<std::string> error);

  // --- what happened ------------------------------------------------------
  std::optional<WindowConfig> window_config() const;
  std::vector<Navigation> navigations() const;
  std::vector<Script> scripts() const;
  std::vector<ChannelMessage> channel_messages() const;
  std::vector<Background> backgrounds() const;
  std::vector<MessageDialog> dialogs() const;
  // Every page dialog shown, in order; whether one is open now; how many
  // were closed unanswered.
  std::vector<PageDialog> page_dialogs() const;
  bool page_dialog_open() const;
  std::size_t closed_page_dialogs() const;
  std::vector<AboutDialog> about_dialogs() const;
  // Every file dialog shown, in order.
  std::vector<FileDialog> file_dialogs() const;
  // Every credential dialog shown, in order.
  std::vector<CredentialPrompt> credential_prompts() const;
  std::optional<Menu> menu() const;
  // The menu bar as shown: the program's menu, then the page's submenus.
  std::vector<Menu> menu_bar() const;
  // Every pop-up asked for, in order; whether one is open now.
  std::vector<Popup> popups() const;
  bool popup_open() const;
  // Tray icon `id` as set, while set.
  std::optional<Tray> tray(const std::string& id = std::string(program_tray)) const;
  // The ids of the tray icons set now, in order.
  std::vector<std::string> tray_ids() const;
  // Every count handed to set_badge(), in order.
  std::vector<std::uint32_t> badges() const;
  // Every theme handed to apply_theme(), in order.
  std::vector<Theme> applied_themes() const;
  // As the desktop would: the scheme changes, and the handler hears it.
  void set_desktop_colour_scheme(ColourScheme scheme);
  int drag_count() const;
  std::vector<WindowAction> window_actions() const;
  std::vector<WindowState> applied_window_states() const;
  std::optional<int> quit_code() const;
  int restart_count() const;
  // Whether window `label` shows its origin strip now.
  bool origin_strip_shown(const std::string& label = "main") const;
  // What window `label`'s zoom label shows; none while it is hidden.
  std::optional<std::string> zoom_indicator(const std::string& label = "main") const;
  // The main window's page zoom: the configured one, then what the zoom
  // steps made of it.
  double zoom_level() const;
  // Addresses handed to the default browser, in order.
  std::vector<std::string> opened_externally() const;
  // Texts put on the clipboard, in order.
  std::vector<std::string> clipboard_texts() const;
  // Blocks until at least `count` channel messages were sent or `timeout`.
  bool wait_for_channel_messages(std::size_t count, std::chrono::milliseconds timeout);
  // Blocks until at least `count` dialogs were shown or `timeout`.
  bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout);
  // Blocks until at least `count` file dialogs were shown or `timeout`.
  bool wait_for_file_dialogs(std::size_t count, std::chrono::milliseconds timeout);
  // Blocks until quit() or restart() was called or `timeout`.
  bool wait_for_end(std::chrono::milliseconds timeout);
  // Blocks until at least `count` scripts were evaluated or `timeout`.
  bool wait_for_scripts(std::size_t count, std::chrono::milliseconds timeout);

 private:
  std::function<void()> next_task();
  // Records `script` as evaluated in window `label`.
  void evaluate_script(const std::string& label, std::string script);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  struct Delayed {
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  std::vector<Delayed> delayed_;
  std::optional<WindowConfig> window_config_;
  std::map<std::string, std::string> windows_;  // label -> current address
  std::map<std::string, WindowState> window_states_;
  std::map<std::string, WindowInfo> window_infos_;
  std::vector<WindowAction> window_actions_;
  std::vector<WindowState> applied_window_states_;
  std::function<void(const WindowEvent&)> window_event_handler_;
  // Windows hidden by closing to the background or by set_window_visible.
  std::set<std::string> hidden_windows_;
  std::optional<std::string> load_error_, background_error_, menu_error_;
  std::vector<Navigation> navigations_;
  std::vector<Script> scripts_;
  std::vector<ChannelMessage> channel_messages_;
  bool hold_channel_messages_ = false;
  std::vector<std::function<void()>> held_channel_messages_;
  std::vector<Background> backgrounds_;
  std::set<std::string> origin_strips_;
  std::map<std::string, std::string> zoom_indicators_;
  double zoom_ = 1.0;
  std::vector<MessageDialog> dialogs_;
  std::deque<std::function<void(bool)>> open_dialogs_;
  std::vector<PageDialog> page_dialogs_;
  std::function<void(PageDialogAnswer)> open_page_dialog_;  // empty: none open
  std::size_t closed_page_dialogs_ = 0;
  std::vector<AboutDialog> about_dialogs_;
  std::function<void()> about_copy_;
  std::vector<FileDialog> file_dialogs_;
  std::deque<std::function<void(std::vector<std::string>)>> open_file_dialogs_;
  std::vector<CredentialPrompt> credential_prompts_;
  std::deque<std::function<void(std::optional<CredentialAnswer>)>> open_credential_prompts_;
  std::map<UserFolder, std::string> user_folders_;
  PageConfinement confinement_;
  std::optional<Menu> menu_;
  std::function<void(const std::string&)> on_menu_item_;
  std::vector<Menu> page_menus_;
  std::function<void(std::size_t, const std::string&)> on_page_menu_item_;
  std::vector<Popup> popups_;
  std::function<void(const std::string&)> on_popup_item_;  // empty: none open
  struct TrayIcon {
    Tray tray;
    std::function<void(const std::string&)> on_item;
    std::function<void(bool)> on_availability;
  };
  std::map<std::string, TrayIcon> trays_;
  bool tray_host_ = false;
  std::vector<std::uint32_t> badges_;
  ColourScheme colour_scheme_ = ColourScheme::NoPreference;
  std::function<void(ColourScheme)> colour_scheme_handler_;
  std::vector<Theme> applied_themes_;
  std::function<void(std::string)> title_handler_;
  std::function<void(PageCall)> call_handler_;
  std::function<void(std::string)> load_finished_handler_;
  std::function<void()> exit_handler_;
  std::function<bool()> close_handler_;
  std::function<void(std::string)> link_handler_;
  PageHooks page_hooks_;
  std::vector<std::string> opened_externally_;
  std::vector<std::string> clipboard_texts_;
  int drag_count_ = 0;
  std::optional<int> quit_code_;
  int restart_count_ = 0;
};

}  // namespace corvane::platform
