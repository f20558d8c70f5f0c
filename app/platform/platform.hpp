#pragma once

// The one seam between the application and the operating system's window,
// web view, menu, dialogs and event loop. The GTK backend implements it for
// Linux; the headless backend implements it for tests. Nothing outside
// app/platform/<backend>/ includes a toolkit header.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/call_failure.hpp"
#include "core/result.hpp"

namespace corvane::platform {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A picture in memory: `width` x `height` pixels, four bytes each (red,
// green, blue, alpha; not premultiplied), row after row.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Image&, const Image&) = default;
};

// Saved size, position and flags of a window (the window-state file).
struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// A point or a size in logical pixels (device pixels divided by the scale).
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point position;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One of the desktop's monitors, in the desktop's logical coordinates.
struct MonitorInfo {
  std::optional<std::string> name;  // none where the desktop gives none
  Rect bounds;
  double scale_factor = 1.0;
  Rect work_area;                   // without panels and docks
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// What the desktop prefers for applications' colours.
enum class Theme { Light, Dark };

// The desktop's own colour scheme setting, as the desktop answers it: no
// answer (no desktop that tells) counts as no preference.
enum class ColourScheme { NoPreference, PreferDark, PreferLight };

// What a window is now, as the desktop reports it. Positions are on the
// desktop, logical; none where the desktop does not tell a client where its
// window is (Wayland).
struct WindowInfo {
  std::string label;
  std::string title;
  std::optional<Point> position;        // the outer frame's top-left corner
  std::optional<Point> inner_position;  // the content's top-left corner
  Size size;                            // the content
  Size outer_size;                      // with the frame around it
  double scale_factor = 1.0;
  Theme theme = Theme::Light;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = true;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  Rect web_view;  // the page's area within the window
  std::optional<MonitorInfo> monitor;          // the one the window is on
  std::optional<MonitorInfo> primary_monitor;  // none where the desktop names none
  std::vector<MonitorInfo> monitors;
  std::optional<Point> cursor_position;        // none where unknown (Wayland)
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// What a page may ask of its window besides dragging it.
enum class WindowAction {
  // As if the user closed it: the close handler decides between hiding the
  // window and quitting. Happens after the caller's turn of the loop, so
  // that a page asking for it still hears its answer.
  Close,
  Minimize,
  ToggleMaximize,
  // Shows, de-minimizes and raises the window, giving it the focus.
  Focus,
  // Keyboard focus to the page.
  FocusWebView,
  // Opens the web inspector, or closes it when open. Callers decide who may.
  ToggleInspector,
  // What the window's own shortcuts do: the find bar, the page zoom (the
  // page hooks' zoom decides the level) and the print dialog.
  Find,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  Print,
};

// A change of the window that the desktop reported. Bursts are coalesced:
// each event says a value changed from the last one reported, at most once
// per turn of the loop.
struct WindowEvent {
  enum class Kind { Focus, Blur, Resized, Moved, ThemeChanged, ScaleChanged };
  Kind kind = Kind::Focus;
  std::string label;
  Size size;                 // Resized, ScaleChanged: the content's
  Point position;            // Moved: the outer frame's (never under Wayland)
  Theme theme = Theme::Light;  // ThemeChanged
  double scale_factor = 1.0;   // ScaleChanged
  friend bool operator==(const WindowEvent&, const WindowEvent&) = default;
};

// One file of the pages the application ships with the program. The bytes
// are compiled in: they stay valid for the program's life and are served
// without a copy.
struct Resource {
  std::string_view bytes;
  std::string_view mime;  // Content-Type value, with charset for text
};

// Where the window's own pages come from. Every address `scheme://host/<path>`
// is answered from `fetch`, with the content security policy and no caching;
// another host, or a path `fetch` does not know, is a 404.
struct LocalPages {
  std::string scheme;  // registered as a secure scheme
  std::string host;
  std::string content_security_policy;
  // `path` is percent-decoded, without the leading slashes ("" for the root).
  // Runs on the main thread.
  std::function<std::optional<Resource>(std::string_view path)> fetch;
};

struct WindowConfig {
  std::string label;          // "main"
  std::string title;          // "Corvane"
  int width = 0, height = 0;  // logical pixels
  int min_width = 0, min_height = 0;
  Rgba background;
  std::string url;            // first page
  std::optional<WindowState> restore;
  double zoom = 1.0;          // the page zoom the user chose last
  LocalPages pages;           // no scheme: the window has no pages of its own
  // Built and loading, but not shown until a later start of the program
  // asks for it (a start in the background).
  bool hidden = false;
  // Asked once, when the instance that shows the window opens its web
  // profile: the file cookies persist in, or nothing to keep them in memory
  // for this run. Unset: the backend's own profile is used as it is.
  std::function<std::optional<std::filesystem::path>()> cookie_store;
  // Whether pages other than the window's own may load where their web
  // process cannot be fully confined (PageConfinement below Full): the
  // administrator's choice. Otherwise such loads are refused and reported
  // to PageHooks::unconfined_refused.
  bool unconfined_pages_allowed = false;
};

struct MenuItem {
  // A Submenu opens `items` and reports nothing itself; only the program's
  // own menu has them.
  enum class Kind { Item, Separator, Quit, Submenu };
  Kind kind = Kind::Item;
  // Empty for Separator. Choosing a Quit item reports its id to `on_item`
  // like any item; the application then calls quit() (the exit handler
  // saves the window state).
  std::string id;
  std::string text;  // empty for Separator
  bool enabled = true;
  // Present: a check item, ticked or not.
  std::optional<bool> checked;
  // Keys the menu shows beside the item, as "Ctrl+F" ("Ctrl+" and one
  // character). Shown only: the window's own shortcuts do the work, so a
  // key never acts twice.
  std::vector<std::string> shortcuts;
  std::vector<MenuItem> items;  // a Submenu's
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
  std::string title;  // the submenu's name in the menu bar
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

// A spot in a window's web view, in its logical pixels from the top left.
struct ViewPoint {
  int x = 0;
  int y = 0;
};

// The program's icon in the desktop's tray, with its own menu.
// The id of the program's own tray icon. Pages' icons have ids of their
// own, never empty.
inline constexpr std::string_view program_tray = "";

// An icon in the desktop's tray, with its own menu.
struct Tray {
  std::string title;  // the name the tray shows for the icon
  Menu menu;          // `title` unused; a Quit item reports its id like any item
  // Reported like an item when the user activates the icon itself (a click).
  std::string activate_id;
  // None: the program's own icon, by its installed name.
  std::optional<Image> icon;
  // Empty: the title (with the unread count, on the program's own icon).
  std::string tooltip;
  // A click opens the menu instead of reporting `activate_id`.
  bool menu_on_activate = false;
  friend bool operator==(const Tray&, const Tray&) = default;
};

// The program's about box.
struct AboutDialog {
  std::string name;
  std::string version;
  std::string licence;
  std::string copy_label;  // the button that hands the diagnostics over
};

struct MessageDialog {
  enum class Kind { Info, Question, Warning, Error };
  std::string title;
  std::string message;
  Kind kind = Kind::Info;
  std::string ok_label;                      // empty: the platform's "OK"
  std::optional<std::string> cancel_label;   // present: an OK/Cancel pair
  friend bool operator==(const MessageDialog&, const MessageDialog&) = default;
};

// A dialog a page opened: an alert, confirm or prompt of its script, or
// its dialog.message. The application decides what it says; the backend
// shows at most one at a time.
struct PageDialog {
  MessageDialog message;
  // Present: a text field under the message, holding this text (prompt).
  std::optional<std::string> entry;
  // Not empty: one more button, with this text, by which the user stops
  // the page from showing more dialogs.
  std::string stop_label;
  friend bool operator==(const PageDialog&, const PageDialog&) = default;
};

struct PageDialogAnswer {
  bool ok = false;                  // OK, rather than Cancel or a dialog closed
  std::optional<std::string> text;  // with an entry and OK: what it holds
  bool stop = false;                // the stop button answered (ok is false)
  friend bool operator==(const PageDialogAnswer&, const PageDialogAnswer&) = default;
};

// What a page's script asks in a dialog of the engine's (alert(),
// confirm(), prompt(), the question before leaving a page that asks it).
struct ScriptDialog {
  enum class Kind { Alert, Confirm, Prompt, Leave };
  Kind kind = Kind::Alert;
  std::string page_url;
  std::string message;       // none for Leave: the engine's pages give none
  std::string default_text;  // Prompt
};

// One choice in a file dialog's list of file types: files whose name ends
// in "." and one of `extensions` ("png"; "*" for every file).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct FileDialog {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;  // empty: the platform's own
  bool multiple = false;   // Open: more than one may be chosen
  bool directory = false;  // Open: folders are chosen instead of files
  // Only pre-fills the dialog: a folder ("/a/b/"), or a folder and name
  // ("/a/b/c.png"; a Save dialog proposes the name). Never read.
  std::string default_path;
  std::vector<FileFilter> filters;  // empty: every file
  friend bool operator==(const FileDialog&, const FileDialog&) = default;
};

// The user's folders, as the desktop names them.
enum class UserFolder { Home, Desktop, Documents, Downloads, Pictures, Music, Videos, Config, Data, Cache, Temp };

// A load of the main window's top frame that failed: the address it was for,
// what went wrong, and the engine's own description (English) of it. Tls is
// a server certificate that failed its check; ClientCertificate a server
// that wants one of the user's and got none it took.
struct LoadFailure {
  enum class Kind { NameResolution, Refused, TimedOut, Tls, ClientCertificate, ServerError, Other };
  Kind kind = Kind::Other;
  std::string url;
  std::string detail;
};

enum class ZoomStep { In, Out, Reset };

// The web process that drew the main window's page ended without the
// program asking it to: the window keeps its last frame and takes no input
// until something is loaded again.
struct PageCrash {
  enum class Reason { Crashed, MemoryLimit };
  Reason reason = Reason::Crashed;
  std::string url;  // what the window showed
};

// Label of the small window a sign-in host's pop-up opens in, beside the
// main window. It has no bridge: its pages call nothing and are given nothing.
inline constexpr char sign_in_window_label[] = "sign-in";

// What becomes of a navigation in the sign-in window.
enum class SignInStep {
  Stay,   // the sign-in goes on: the address loads there
  Close,  // the flow is back on the configured server: the window closes
  Leave,  // anything else: the hook has handed it on; the window stays as it was
};

// A server or a proxy asking the main window for credentials: a password
// (HTTP authentication), a client certificate for the TLS handshake, or the
// PIN of the certificate's token.
struct CredentialRequest {
  enum class Kind { Password, ClientCertificate, CertificatePin };
  Kind kind = Kind::Password;
  // "Basic", "Digest", "NTLM", "Negotiate"; empty when the engine names none.
  std::string scheme_name;
  // Who asks: "scheme://host:port", the port always written.
  std::string origin;
  std::string realm;        // the server's words, never the program's
  bool for_proxy = false;   // the user's proxy asks, not the server
  bool retry = false;       // the answer before this one was refused
  // The address the main frame is loading while its document is not yet
  // there (redirects followed); empty when the request comes from a frame
  // or a resource of a document already shown.
  std::string main_load_url;
};

// What the user answered to a CredentialPrompt; none is a refusal.
struct CredentialAnswer {
  std::string user;
  std::string secret;  // the password, the PIN, or a certificate file's password
  bool remember = false;
  // ClientCertificate: a file of the user's ("/…": PEM or PKCS#12) or an
  // object of the system's store ("pkcs11:…").
  std::string certificate;
};

// A dialog of the program's own asking for credentials. The texts are the
// application's; the backend only lays them out.
struct CredentialPrompt {
  CredentialRequest::Kind kind = CredentialRequest::Kind::Password;
  std::string title;
  std::string heading;     // who asks, the host in full
  std::string security;    // whether the connection is encrypted
  std::string realm_line;  // empty: no line
  std::string notice;      // the last answer was refused; empty: no line
  std::string user_label;
  std::string secret_label;
  std::string remember_label;  // empty: no check box
  std::string file_label;      // ClientCertificate: the certificate file's field
  std::string browse_label;    // ClientCertificate: the button that opens a file chooser
  std::string store_label;     // ClientCertificate: the system store's list
  std::string ok_label;
  std::string cancel_label;
  std::string user;        // filled in
};

// What a page asks to use. Camera and microphone come together in one
// request when a page asks for both.
enum class Permission { Camera, Microphone, Geolocation, Notifications, ClipboardRead, ScreenShare, PointerLock, Fullscreen };

struct PermissionRequest {
  std::vector<Permission> permissions;  // one, or camera and microphone
  std::string page_url;                 // the top-level document's address
  // Whether the request comes from the top-level document itself, as far
  // as the engine lets the program know; frames the page allowed the
  // feature (allow=) ask under the top-level document's name.
  bool top_frame = true;
};

// What the application decides about the pages of the main window. Every
// hook runs on the main thread; a hook left empty keeps the engine's default.
struct PageHooks {
  // A link the user followed, in the page or one of its frames (`new_window`
  // false), or a page's request for a new window (true). A link loads in
  // place only when this returns true. For a new window, true asks for the
  // sign-in window, related to its opener (window.opener works) and showing
  // the address; false means the hook loaded or opened the address itself.
  std::function<bool(const std::string& url, bool new_window)> navigation;
  // The document the main window's top frame is about to show, whatever
  // brought it there (a script, a form, a refresh, a redirect, history, a
  // load of the program's): shown only when this returns true; otherwise the
  // window stays where it was and the hook has handed the address on.
  std::function<bool(const std::string& url)> top_level;
  // Each navigation and new window of the sign-in window's page, and each
  // document it is about to show.
  std::function<SignInStep(const std::string& url)> sign_in_navigation;
  // The origin strip's button: back to the workspace.
  std::function<void()> back_to_workspace;
  // A dialog the page's script opened. The page waits until `answer` runs
  // (once, on the main thread); dropping it unanswered answers Cancel.
  // Without this hook the engine answers every dialog with Cancel.
  std::function<void(ScriptDialog dialog, std::function<void(PageDialogAnswer answer)> answer)> script_dialog;
  // Whether the page at `page_url` may show desktop notifications now
  // (the user allowed them for its origin).
  std::function<bool(const std::string& page_url)> may_notify;
  // Credentials a server or proxy asks for while the main window loads.
  // `answer` runs once on the main thread; none refuses without sending
  // anything.
  std::function<void(const CredentialRequest& request,
                     std::function<void(std::optional<CredentialAnswer>)> answer)>
      credentials;
  // A page's request to use something of the desktop. `answer` runs once on
  // the main thread: allowed or not.
  std::function<void(const PermissionRequest& request, std::function<void(bool allowed)> answer)> permission;
  // What a page's permission query says, without asking: "granted",
  // "denied" or "prompt".
  std::function<std::string(const std::string& page_url, Permission permission)> permission_state;
  // True when the hook showed something in the failed page's place, which
  // then takes the place of the engine's error text.
  std::function<bool(const LoadFailure& failure)> load_failed;
  // The zoom level after `step` from `current`; the hook keeps it.
  std::function<double(double current, ZoomStep step)> zoom;
  // Whether a link may be offered to the default browser from its menu.
  std::function<bool(const std::string& url)> may_open_in_browser;
  // The file name a save dialog proposes for a download the page offered.
  std::function<std::string(const std::string& suggested)> download_name;
  // The system's network came back (or changed while up) after a load
  // failure took the page's place. Backends watch the network only from the
  // first such failure on, and call this once the change has settled.
  std::function<void()> network_back;
  // The page's web process ended on its own (see PageCrash). The backend
  // loads nothing by itself: the hook decides what takes the page's place.
  std::function<void(const PageCrash& crash)> page_crashed;
  // A new document took the main window's top frame (a load, a reload, a
  // step through history; not a change within the document). What the page
  // before it had made goes with it.
  std::function<void(const std::string& url)> document_committed;
  // A load of `url` (anything but the window's own pages) was refused
  // because its web process could not be fully confined and the window's
  // configuration does not allow that (WindowConfig::unconfined_pages_allowed).
  std::function<void(const std::string& url)> unconfined_refused;
};

// How far the engine's web processes, which run every page's scripts, are
// kept from the user's files, the session bus and the rest of the system.
struct PageConfinement {
  enum class Level {
    // The engine's sandbox: namespaces of their own (user, mount, network,
    // process), no capabilities, system calls filtered, the session bus
    // only through a filtering proxy.
    Full,
    // The engine's sandbox runs, but the program runs as root and its web
    // processes keep root's capabilities, enough to reach past the sandbox.
    Partial,
    // No sandbox can start here: web processes run as the program does.
    None,
  };
  Level level = Level::Full;
  // Why it is not Full, in Chinese; empty when Full.
  std::string reason;
  // How long the first page waited for the answer, in milliseconds: the
  // backend finds it out while the program starts.
  double waited_ms = 0;
};

// What diagnostics tell about the desktop session and the web engine.
struct EnvironmentInfo {
  std::string session_type;  // "X11", "Wayland", or a sentence saying it is unknown
  std::string engine;        // name and runtime version of the web engine
  PageConfinement confinement;
};

// One call of a command from a page. `reply` may be called from any thread,
// exactly once; the backend hops to its own thread as needed.
struct PageCall {
  std::string window_label;  // label of the window whose web view called
  std::string page_url;      // top-level address of that web view, as loaded
  std::string body;          // the JSON text the page script sent
  std::function<void(CallAnswer answer)> reply;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- event loop and threads ---------------------------------------------
  // Creates the window, then calls `ready` on the main thread; returns when
  // the loop ends, with the exit code. Failure to start is an error text.
  virtual Result<int, std::string> run(const WindowConfig& window,
                                       std::function<Status<std::string>()> ready) = 0;
  // Runs `task` on the main thread. Thread-safe.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` on the main thread once `delay` has passed; dropped when the
  // loop ends first. Thread-safe.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void quit(int exit_code) = 0;
  // Starts a new instance of the program and ends this one.
  virtual void restart() = 0;

  // --- the main window ----------------------------------------------------
  // Thread-safe.
  virtual bool has_window(const std::string& label) const = 0;
  virtual Status<std::string> load_url(const std::string& label, const std::string& url) = 0;
  virtual std::string current_url(const std::string& label) const = 0;
  // Evaluates `script` in the page's own script world, but only while the
  // window still shows a document of `page_url`'s origin; the result and
  // any failure are ignored: a script meant for one page (the bridge, with the
  // token) never lands on a page of another origin that replaced it.
  // Thread-safe.
  virtual void evaluate_script_for(const std::string& label, const std::string& page_url,
                                   std::string script) = 0;
  virtual Status<std::string> set_background(const std::string& label, Rgba colour) = 0;
  // Shows `text` on the zoom label of window `label` (with its button back
  // to the page's own size, which zooms as the Reset shortcut does), or
  // hides the label. Main thread only.
  virtual void set_zoom_indicator(const std::string& label, std::optional<std::string> text) = 0;
  // Shows or hides the origin strip of window `label`, above its web view
  // and outside it (no page can draw or cover it): the host of the document
  // shown now in full, whether its connection is encrypted, the issuer of
  // its certificate, and a button back to the workspace. The sign-in window
  // always has it. Main thread only.
  virtual void show_origin_strip(const std::string& label, bool shown) = 0;
  virtual std::optional<WindowState> window_state(const std::string& label) const = 0;
  // Starts moving the window with the pointer (the page's drag strip).
  virtual void start_drag(const std::string& label) = 0;
  // None when there is no such window. Main thread only.
  virtual std::optional<WindowInfo> window_info(const std::string& label) const = 0;
  // Main thread only.
  virtual Status<std::string> window_action(const std::string& label, WindowAction action) = 0;
  // Gives the shown window the saved size, maximized and full-screen state,
  // and the position where the desktop lets a client choose it and it lies
  // on a monitor there now. Main thread only.
  virtual Status<std::string> apply_window_state(const std::string& label, const WindowState& state) = 0;
  // Called on the main thread with each change of the window (see
  // WindowEvent).
  virtual void set_window_event_handler(std::function<void(const WindowEvent& event)> handler) = 0;

  // --- page <-> native ----------------------------------------------------
  virtual void set_call_handler(std::function<void(PageCall)> handler) = 0;
  // Delivers messages `first_index`, `first_index` + 1, ... of channel
  // `channel_id` to the page of window `label`, in one hand-over (the page
  // reorders by index). `taken` runs once, on any thread, when the page has
  // run them and its receiver is ready for more (a receiver still working
  // off earlier messages says when), or when they can no longer reach it;
  // a channel has at most one hand-over under way, so a page that falls
  // behind holds its sender back instead of piling work up in front of
  // itself. Thread-safe.
  virtual void send_channel_messages(const std::string& label, std::uint64_t channel_id,
                                     std::uint64_t first_index, std::vector<std::string> messages,
                                     std::function<void()> taken) = 0;
  // Called on the main thread for every load that finished, with its address.
  // A load that failed is not reported: the page from before stays shown.
  virtual void set_load_finished_handler(std::function<void(std::string url)> handler) = 0;
  // Decisions about navigation, dialogs, notifications, failed loads, zoom
  // and downloads in the main window.
  virtual void set_page_hooks(PageHooks hooks) = 0;
  // Hands `url` to the user's default program for its scheme (the browser,
  // the mail program). The caller has decided that it may leave.
  virtual Status<std::string> open_external(const std::string& url) = 0;
  // Called on the main thread before the loop ends (window state is saved here).
  virtual void set_exit_handler(std::function<void()> handler) = 0;
  // Called on the main thread when the user closes the main window. True
  // keeps the program running: the backend hides the window, and a later
  // start of the program shows it again. False, or no handler, quits as
  // quit(0) does.
  virtual void set_close_handler(std::function<bool()> handler) = 0;
  // Called on the main thread, after the start-up step, with each link of
  // the program's own scheme given to it: on this start's command line, or
  // on a later start's, which hands its link over to this one and ends.
  virtual void set_link_handler(std::function<void(std::string link)> handler) = 0;

  // --- menu and dialogs ---------------------------------------------------
  // The program's own menu: the first submenu of the menu bar, whatever the
  // page adds after it.
  virtual Status<std::string> set_menu(const Menu& menu,
                                       std::function<void(const std::string& id)> on_item) = 0;
  // The submenus the window's page adds to the menu bar, in order after the
  // program's own menu, which they never replace. Each call replaces the
  // page's earlier ones; none takes them all away. `on_item` hears the
  // position of the submenu in `menus` and the id of the item chosen (ids
  // of different submenus may be alike, and alike the program's). A check
  // item changes nothing itself: it shows `checked` until the next call.
  // Main thread only.
  virtual Status<std::string> set_page_menus(
      std::vector<Menu> menus, std::function<void(std::size_t menu, const std::string& id)> on_item) = 0;
  // Pops `menu` up (its title unused) over the web view of window `label`,
  // at `at` or, without it, at the pointer, and returns at once; `on_item`
  // hears the id of the item the user chooses, if any. A new pop-up takes
  // the place of one still open. Main thread only.
  virtual Status<std::string> popup_menu(const std::string& label, Menu menu, std::optional<ViewPoint> at,
                                         std::function<void(const std::string& id)> on_item) = 0;
  // Shows the about box over the main window; `on_copy` runs on the main
  // thread each time its copy button is pressed. Main thread only.
  virtual void show_about(AboutDialog about, std::function<void()> on_copy) = 0;
  // Shows a message dialog on the main thread; `answered(true)` for OK.
  virtual void show_message(MessageDialog dialog, std::function<void(bool ok)> answered) = 0;
  // Shows a page's dialog over the main window without holding the rest of
  // the program up (the menu, the window's close button and its shortcuts
  // keep working); `answered` runs once, on the main thread. A page's
  // dialog shown before it is closed first, unanswered. Main thread only.
  virtual void show_page_dialog(PageDialog dialog, std::function<void(PageDialogAnswer answer)> answered) = 0;
  // Closes the page's dialog, if one is shown; its `answered` never runs.
  // Main thread only.
  virtual void close_page_dialog() = 0;
  // Shows the program's own credential dialog, modal to the main window;
  // `answered` runs once on the main thread, none when the user cancelled.
  // Main thread only.
  virtual void ask_credentials(CredentialPrompt prompt,
                               std::function<void(std::optional<CredentialAnswer>)> answered) = 0;
  // Shows a file chooser modal to the main window (through the desktop's
  // portal where there is one). `chosen` runs once on the main thread with
  // the absolute paths the user chose, none when the dialog was cancelled.
  virtual void choose_files(FileDialog dialog, std::function<void(std::vector<std::string> paths)> chosen) = 0;
  // Where the user's folder `which` is; none when the desktop names none
  // (a special folder the user has not set up). Thread-safe.
  virtual std::optional<std::string> user_folder(UserFolder which) const = 0;

  // --- diagnostics and the clipboard ---------------------------------------
  // Also before run() and without a display (then the session type is
  // judged from the environment). Thread-safe.
  virtual EnvironmentInfo environment() const = 0;
  // Puts `text` on the desktop's clipboard. Thread-safe.
  virtual void copy_text(std::string text) = 0;

  // --- tray, badge and the window's visibility ------------------------------
  // Shows icon `id` (program_tray, or a page's) in the desktop's tray
  // whenever a tray host is there, now or later; its items and the icon
  // itself report to `on_item`. Each icon is an item of its own beside the
  // others. An id already shown is changed in place: the tray host keeps
  // the item and re-reads what changed, and the handlers are replaced.
  // Icons come and go with the desktop's tray host: `on_availability` hears
  // each change of tray_available(id). Both run on the main thread. Main
  // thread only.
  virtual void set_tray(const std::string& id, Tray tray, std::function<void(const std::string& item)> on_item,
                        std::function<void(bool available)> on_availability) = 0;
  // Takes icon `id` out of the tray and drops its handlers; an id not shown
  // is no error. Main thread only.
  virtual void remove_tray(const std::string& id) = 0;
  // Whether the desktop shows icon `id` now. False before set_tray() and
  // wherever no tray host runs: then nothing may rely on the tray as the way
  // back to a hidden window. Main thread only.
  virtual bool tray_available(const std::string& id) const = 0;
  // The unread count shown on the launcher (docks, task bars) and on the
  // program's own tray icon; 0 shows none. Main thread only.
  virtual void set_badge(std::uint32_t count) = 0;
  // Hides the window, or shows and raises it. Main thread only.
  virtual Status<std::string> set_window_visible(const std::string& label, bool visible) = 0;
  // False for a hidden window and for one that is not there. Main thread only.
  virtual bool window_visible(const std::string& label) const = 0;
  // Called on the main thread with the title of the main window's page each
  // time it changes.
  virtual void set_title_handler(std::function<void(std::string title)> handler) = 0;

  // --- colours --------------------------------------------------------------
  // The desktop's colour scheme now. May be asked before run(). Main thread.
  virtual ColourScheme desktop_colour_scheme() = 0;
  // Called on the main thread with each change of the desktop's colour
  // scheme while the program runs.
  virtual void set_colour_scheme_handler(std::function<void(ColourScheme scheme)> handler) = 0;
  // Draws the program's own parts (menu bar and menus, window controls, find
  // and download bars) in `theme` and has the pages' prefers-color-scheme
  // follow it. Main thread only.
  virtual void apply_theme(Theme theme) = 0;
};

}  // namespace corvane::platform
