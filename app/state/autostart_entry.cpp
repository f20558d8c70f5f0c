#include "app/state/autostart_entry.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/state/file_io.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

bool plain_path_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+-,@=:").find(c) != std::string_view::npos;
}

// One argument of Exec: bare when it can be, else in double quotes with
// `"`, `` ` ``, `$` and `\` escaped by a backslash; then every backslash is
// doubled once more, since Exec is a string value whose escapes are read
// first. A `%` is doubled everywhere: a lone one starts a field code, which
// the session would replace with files or addresses of its choosing.
std::string exec_argument(std::string_view argument) {
  bool plain = !argument.empty();
  for (char c : argument) plain = plain && plain_path_character(c);
  std::string quoted;
  if (plain) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
      if (c == '%') quoted += '%';
    }
    quoted += '"';
  }
  std::string value;
  for (char c : quoted) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

std::string entry_problem(const AutostartSetup& setup, std::string_view what, const std::string& why) {
  return std::string(what) + "：" + setup.entry.string() + "（" + why + "）";
}

}  // namespace

AutostartSetup default_autostart_setup() {
  AutostartSetup setup;
  std::filesystem::path home;
  const auto absolute = [](const char* value) {
    return value && *value && std::filesystem::path(value).is_absolute();
  };
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); absolute(xdg)) {
    home = xdg;
  } else if (const char* user = std::getenv("HOME"); absolute(user)) {
    home = std::filesystem::path(user) / ".config";
  }
  if (!home.empty()) setup.entry = home / "autostart" / (std::string(build::bundle_identifier) + ".desktop");
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && self.is_absolute()) setup.program = self.string();
  return setup;
}

std::string autostart_entry_text(std::string_view program) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + std::string(build::product_name) + "\n";
  text += "Comment=Start " + std::string(build::product_name) + " in the background at login\n";
  text += "Comment[zh_CN]=登录时在后台启动 " + std::string(build::product_name) + "\n";
  text += "Icon=" + std::string(build::bundle_identifier) + "\n";
  text += "Exec=" + exec_argument(program) + " --background\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Status<std::string> write_autostart_entry(const AutostartSetup& setup) {
  if (setup.entry.empty()) return fail(std::string("无法设置登录时启动：找不到用户的配置目录"));
  // A line break would end the Exec line and start another key.
  for (unsigned char c : setup.program) {
    if (c < 0x20 || c == 0x7f) return fail(std::string("无法设置登录时启动：程序的路径含有控制字符"));
  }
  if (auto made = create_parent_directories(setup.entry); !made) {
    return fail(entry_problem(setup, "无法写入登录启动项", made.error()));
  }
  if (auto written = write_file_atomically(setup.entry, autostart_entry_text(setup.program)); !written) {
    return fail(entry_problem(setup, "无法写入登录启动项", written.error()));
  }
  return Unit{};
}

Status<std::string> remove_autostart_entry(const AutostartSetup& setup) {
  if (setup.entry.empty()) return Unit{};
  if (std::remove(setup.entry.c_str()) != 0) {
    const int error = errno;
    if (error != ENOENT) return fail(entry_problem(setup, "无法删除登录启动项", os_error_text(error)));
  }
  return Unit{};
}

}  // namespace corvane
