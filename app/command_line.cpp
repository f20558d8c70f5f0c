#include "app/command_line.hpp"

#include "core/build_info.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

constexpr std::string_view program = "corvane";
constexpr std::string_view link_prefix = "corvane:";

// One row per option the program knows; the help lists them in this order.
struct Option {
  std::string_view long_name;
  std::string_view short_name;  // empty: none
  std::string_view description;
  bool testing_only = false;
  void (*apply)(CommandLine&);
};

constexpr Option options[] = {
    {"--help", "-h", "显示本帮助并退出", false, [](CommandLine& c) { c.action = CommandLine::Action::Help; }},
    // Help, once asked for, wins over the version and the diagnostics
    // whatever their order; of those two, the last one given counts.
    {"--version", "", "显示版本号并退出", false,
     [](CommandLine& c) {
       if (c.action != CommandLine::Action::Help) c.action = CommandLine::Action::Version;
     }},
    {"--background", "", "在后台启动：开启“关闭窗口时在后台运行”时不显示窗口", false,
     [](CommandLine& c) { c.background = true; }},
    {"--diagnostics", "", "显示诊断信息（版本、设置及来源、更新、会话、引擎、最近的错误）并退出", false,
     [](CommandLine& c) {
       if (c.action != CommandLine::Action::Help) c.action = CommandLine::Action::Diagnostics;
     }},
    {"--automation", "", "允许 WebDriver 会话控制窗口（仅测试构建）", true,
     [](CommandLine& c) { c.automation = true; }},
};

const Option* find_option(std::string_view argument, bool testing_build) {
  for (const Option& option : options) {
    if (option.testing_only && !testing_build) continue;
    if (argument == option.long_name || (!option.short_name.empty() && argument == option.short_name)) {
      return &option;
    }
  }
  return nullptr;
}

std::string quoted(std::string_view argument) { return "“" + std::string(argument) + "”"; }

}  // namespace

Result<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments,
                                                    bool testing_build) {
  CommandLine line;
  for (const std::string_view argument : arguments) {
    const Option* option = find_option(argument, testing_build);
    if (option == nullptr) {
      // "-" alone and "--" are not options either: the one operand, a link,
      // never begins with "-", so neither is needed to introduce it.
      if (argument.starts_with('-')) return fail("未知选项 " + quoted(argument));
      // Whether it is a link the program can open is for the running
      // instance to say, in its window.
      if (!ascii_lower(argument.substr(0, link_prefix.size())).starts_with(link_prefix)) {
        return fail("不接受参数 " + quoted(argument) + "（本程序只接受选项和 corvane:// 链接）");
      }
      if (!line.link.empty()) return fail("只接受一个链接，多出了 " + quoted(argument));
      line.link = std::string(argument);
      continue;
    }
    option->apply(line);
  }
  return line;
}

std::string help_text(bool testing_build) {
  std::string text = "用法：" + std::string(program) + " [选项] [corvane://open?path=路径]\n\n";
  text += "启动 " + std::string(build::product_name) + " 桌面客户端。同一用户已有一个在运行时，只会激活它的窗口。\n";
  text += "给出链接时，在窗口中打开服务器上的这个路径。\n\n";
  text += "选项：\n";
  for (const Option& option : options) {
    if (option.testing_only && !testing_build) continue;
    std::string names = "  ";
    if (!option.short_name.empty()) names += std::string(option.short_name) + ", ";
    names += option.long_name;
    constexpr std::size_t column = 18;
    names.append(names.size() < column ? column - names.size() : 1, ' ');
    text += names + std::string(option.description) + "\n";
  }
  text += "\n退出状态：0 正常结束；1 启动失败；2 命令行有误。\n";
  text += "详见 man " + std::string(program) + "。\n";
  return text;
}

std::string version_text() {
  return std::string(program) + " (" + std::string(build::product_name) + ") " + std::string(build::version) + "\n";
}

std::string usage_error_text(std::string_view reason) {
  return std::string(program) + "：" + std::string(reason) + "\n请运行 “" + std::string(program) +
         " --help” 查看用法。\n";
}

}  // namespace corvane
