#pragma once

// Links of the program's own scheme, which the desktop hands to the program
// when the user follows one anywhere (the desktop entry claims the scheme),
// or which are given on its command line: corvane://open?path=P opens the
// place P of the web application, on the configured server's origin only.
// A link reaches the running instance; the first start of the program
// handles its own.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

class AppContext;
class Log;
namespace platform {
class Platform;
}

// The title of the dialog that says why a link was refused.
inline constexpr std::string_view deep_link_refused_title = "无法打开链接";

// The place `link` asks for, after the entry-path rule (trimmed, "/" in
// front, "/home" for an empty one). Only corvane://open with exactly one
// query parameter, "path", is a link; anything else fails with the text
// that says why.
Result<std::string, std::string> deep_link_path(std::string_view link);

// Loads the place `link` asks for in the main window, on the server's
// origin (navigate_web_path). Fails, loading nothing, with the text that
// says why.
Status<std::string> open_deep_link(AppContext& ctx, std::string_view link);

// The dialog that says why a link was refused. Any program of the session
// may hand links over, a thousand in a row: while the dialog is shown, the
// refusals after it are not shown (the log says once that they came), and
// the next one after its answer has a dialog of its own. Main thread only.
class LinkRefusals {
 public:
  // The longest reason shown: a link is as long as its sender likes.
  static constexpr std::size_t max_reason_chars = 500;
  static constexpr std::size_t max_reason_lines = 10;

  void refuse(platform::Platform& platform, Log& log, std::string_view why);

 private:
  struct Shown {
    bool open = false;
    bool more = false;
  };
  std::shared_ptr<Shown> shown_ = std::make_shared<Shown>();
};

}  // namespace corvane
