/*
 * Checks how command-line arguments become an action, some flags and an optional link, and pins
 * the help, version and error texts. A single table drives the parsing checks: a row gives the
 * arguments and whether the build is a testing one, and the loop compares either the parsed line
 * or a part of the refusal. The remaining tests compare printed texts, since what the help lists
 * has to agree with what the parser accepts in the same kind of build. The tests share no state.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/build_info.hpp"

namespace corvane {
namespace {

using Action = CommandLine::Action;

struct Case {
  std::vector<std::string_view> arguments;
  bool testing_build;
  std::optional<Action> action;  // empty: refused
  bool automation = false;
  // Compared only in rows without an action. An empty part would be found in any text, so a
  // refused row has to bring its own.
  std::string_view error_part = {};
  std::string_view link = {};
  bool background = false;
};

TEST(CommandLine, AcceptsItsOptionsAndRefusesEverythingElse) {
  // The rows also fix precedence. Help wins in either order, while between version and diagnostics
  // the later one wins: "--version --diagnostics" gives Diagnostics, the reverse gives Version.
  // Parsing goes on after help, so "--help --bogus" is still refused.
  const Case cases[] = {
      {{}, false, Action::Run},
      {{"--help"}, false, Action::Help},
      {{"-h"}, false, Action::Help},
      {{"--version"}, false, Action::Version},
      {{"--version", "--help"}, false, Action::Help},
      {{"--help", "--version"}, false, Action::Help},
      {{"--diagnostics"}, false, Action::Diagnostics},
      {{"--diagnostics", "--help"}, false, Action::Help},
      {{"--version", "--diagnostics"}, false, Action::Diagnostics},
      {{"--diagnostics", "--version"}, false, Action::Version},
      {{"--diagnostics=full"}, false, std::nullopt, false, "未知选项 “--diagnostics=full”"},
      {{"--automation"}, true, Action::Run, true},
      {{"--automation", "--version"}, true, Action::Version, true},
      // A release build does not know the testing option at all.
      {{"--automation"}, false, std::nullopt, false, "未知选项 “--automation”"},
      {{"--bogus"}, false, std::nullopt, false, "未知选项 “--bogus”"},
      {{"--help", "--bogus"}, false, std::nullopt, false, "“--bogus”"},
      {{"--help=1"}, false, std::nullopt, false, "“--help=1”"},
      {{"-hv"}, false, std::nullopt, false, "“-hv”"},
      {{"--"}, false, std::nullopt, false, "未知选项 “--”"},
      {{"https://a.example"}, true, std::nullopt, false, "不接受参数 “https://a.example”"},
      {{""}, false, std::nullopt, false, "不接受参数 “”"},
      // One link of the program's scheme; the running instance judges it.
      {{"corvane://open?path=/a"}, false, Action::Run, false, {}, "corvane://open?path=/a"},
      {{"--automation", "CORVANE:x"}, true, Action::Run, true, {}, "CORVANE:x"},
      {{"corvane://open?path=/a", "corvane://open?path=/b"}, false, std::nullopt, false,
       "只接受一个链接，多出了 “corvane://open?path=/b”"},
      {{"corvanex://open?path=/a"}, false, std::nullopt, false, "不接受参数 “corvanex://open?path=/a”"},
      {{"corvane"}, false, std::nullopt, false, "不接受参数 “corvane”"},
      // The autostart entry's start, in every build.
      {{"--background"}, false, Action::Run, false, {}, {}, true},
      {{"--background", "corvane://open?path=/a"}, false, Action::Run, false, {}, "corvane://open?path=/a", true},
      {{"--background=1"}, false, std::nullopt, false, "未知选项 “--background=1”"},
  };
  for (const Case& c : cases) {
    const auto line = parse_command_line(c.arguments, c.testing_build);
    std::string shown;
    for (auto a : c.arguments) shown += std::string(a) + " ";
    if (!c.action) {
      // ASSERT leaves the test here if the line was accepted, so error() below is read only from a
      // refusal.
      ASSERT_FALSE(line) << shown;
      EXPECT_NE(line.error().find(c.error_part), std::string::npos) << shown << "-> " << line.error();
      continue;
    }
    // The streamed error() is evaluated only when the assertion fails, which is when there is an
    // error to read.
    ASSERT_TRUE(line) << shown << line.error();
    EXPECT_EQ(line->action, *c.action) << shown;
    EXPECT_EQ(line->automation, c.automation) << shown;
    EXPECT_EQ(line->link, c.link) << shown;
    EXPECT_EQ(line->background, c.background) << shown;
  }
}

TEST(CommandLine, HelpListsTheOptionsTheBuildAccepts) {
  const std::string release = help_text(false);
  EXPECT_NE(release.find("-h, --help"), std::string::npos) << release;
  EXPECT_NE(release.find("--version"), std::string::npos) << release;
  EXPECT_NE(release.find("--diagnostics"), std::string::npos) << release;
  // The release help must not mention an option that a release build refuses as unknown.
  EXPECT_EQ(release.find("--automation"), std::string::npos) << release;
  EXPECT_NE(release.find("--background"), std::string::npos) << release;
  EXPECT_NE(help_text(true).find("--automation"), std::string::npos);
  EXPECT_EQ(version_text(), "corvane (" + std::string(build::product_name) + ") " + std::string(build::version) + "\n");
}

TEST(CommandLine, AnErrorNamesTheProgramAndWhereHelpIs) {
  // Compared whole, so the final newline and the hint on its own line count too.
  EXPECT_EQ(usage_error_text("未知选项 “-x”"), "corvane：未知选项 “-x”\n请运行 “corvane --help” 查看用法。\n");
}

}  // namespace
}  // namespace corvane
