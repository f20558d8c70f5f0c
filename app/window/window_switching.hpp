#pragma once

// Switching the main window between our embedded pages and the configured
// server's web application. Every switch composes and checks the address,
// then makes the main window load it in place of the current page.

#include <string>
#include <string_view>

#include "app/surface/command_table.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace corvane {

class AppContext;

// Page addresses of the embedded shell, relative to the asset origin.
inline constexpr std::string_view shell_page = "index.html?shell=1";
inline constexpr std::string_view classic_page = "index.html?shell=1&mode=classic";

// corvane://localhost/<page> with leading "/" removed from `page`.
// Fails with "本地页地址无效：…".
Result<Url, std::string> local_page_url(std::string_view page);

// Loads `url` in the main window. Fails with "找不到主窗口" or the
// platform's own text.
Status<std::string> navigate_main(AppContext& ctx, const Url& url);

// The three switches, shared by the commands and the menu.
Status<std::string> open_web_app(AppContext& ctx);
Status<std::string> open_local_page(AppContext& ctx, std::string_view page);
Status<std::string> navigate_web_path(AppContext& ctx, const std::string& path);

// open_web_app, open_shell, navigate_web_path.
void register_window_commands(CommandTable& table);

}  // namespace corvane
