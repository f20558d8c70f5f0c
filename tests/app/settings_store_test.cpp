/*
 * Checks how settings are kept, first as text through parse_settings and format_settings, then as
 * real files through load_settings and save_settings. A save takes both its values and its target
 * path from an AppState, while a load returns a Persisted, which is empty when the file cannot be
 * read. The file tests share a fixture that gives each test its own temporary directory. Failure
 * cases compare the exact system error text, and several also check what is left on disk.
 */
#include "app/state/settings_store.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/state/file_io.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and the real
    // name is known only after the call.
    std::string templ = (fs::temp_directory_path() / "corvane-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have taken away write permission on the directory, and without it remove_all
    // could not delete the entries. The error_code overloads keep a failed clean-up from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  static void write(const fs::path& path, std::string_view bytes) {
    // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The marker keeps an unreadable file distinct from an empty one in comparisons.
  static std::string read(const fs::path& path) { return read_whole_file(path).value_or("<none>"); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // Iteration order is unspecified, so a caller that expects more than one name must sort first.
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  static InitialValues fresh() { return derive_initial_values(Persisted{}); }

  fs::path dir_;
};

Persisted with_server(std::string url) {
  Persisted p;
  p.server_url = std::move(url);
  return p;
}

TEST(SettingsParse, StrictReading) {
  Persisted full;
  full.server_url = "https://a.example";
  full.update_url = "https://u.example/x.json";
  full.update_enabled = false;
  full.startup_mode = "hub";
  full.web_entry_path = "/w";
  full.shell_theme = "dark";

  // An empty Persisted is expected both for input that holds nothing and for input that fails, and
  // a failure discards the good members too: a valid server_url beside "update_enabled":"false"
  // yields nothing. Unknown members are skipped whatever their type, but a repeated name at the
  // top level fails the file even when unknown, as "x" shows. The repeated "k" inside an unknown
  // object does no harm. A byte-order mark, invalid UTF-8, a trailing comma and a comment each
  // fail as well.
  const std::pair<std::string_view, Persisted> cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"null", {}},
      {"[\"https://a.example\"]", {}},
      {"\"https://a.example\"", {}},
      {"{}", {}},
      {" \n{\"server_url\": \"https://a.example\"}\r\n\t", with_server("https://a.example")},
      {R"({"server_url":"https://a.example","extra":[1,{"x":null}],"other":{"k":1,"k":2}})",
       with_server("https://a.example")},
      {R"({"server_url":null,"update_url":null,"update_enabled":null,"startup_mode":null,)"
       R"("web_entry_path":null,"shell_theme":null})",
       {}},
      {R"({"server_url":"https://a.example","update_url":"https://u.example/x.json",)"
       R"("update_enabled":false,"startup_mode":"hub","web_entry_path":"/w","shell_theme":"dark"})",
       full},
      // Names are case-sensitive: this member is an unknown one.
      {R"({"Server_URL": 5, "server_url":"https://a.example"})", with_server("https://a.example")},
      // Whole-file failures.
      {R"({"server_url":"https://a.example","server_url":"https://b.example"})", {}},
      {R"({"x":1,"server_url":"https://a.example","x":2})", {}},
      {R"({"server_url":"https://a.example","update_enabled":"false"})", {}},
      {R"({"server_url":"https://a.example","startup_mode":1})", {}},
      {R"({"server_url":42})", {}},
      {R"({"server_url":"https://a.example"} {})", {}},
      {R"({"server_url":"https://a.example"} x)", {}},
      {R"({"server_url":"https://a.example",})", {}},
      {R"({"server_url":"https://a.example"} // note)", {}},
      {"\xEF\xBB\xBF{\"server_url\":\"https://a.example\"}", {}},
      {"{\"server_url\":\"https://a.example\",\"x\":\"\xFF\"}", {}},
      {"\v{\"server_url\":\"https://a.example\"}", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_settings(text), expected) << text;
}

TEST(SettingsFormat, ExactWrittenForm) {
  Persisted p;
  p.server_url = "https://a.example";
  p.update_enabled = true;
  p.startup_mode = "hub";
  p.web_entry_path = "/中文?q=\"x\"\\\n\t\x01\x7F";
  p.shell_theme = "system";
  // Unset members are written as null rather than left out, and there is no newline after the
  // closing brace.
  EXPECT_EQ(format_settings(p),
            "{\n"
            "  \"server_url\": \"https://a.example\",\n"
            "  \"update_url\": null,\n"
            "  \"update_enabled\": true,\n"
            "  \"startup_mode\": \"hub\",\n"
            "  \"web_entry_path\": \"/中文?q=\\\"x\\\"\\\\\\n\\t\\u0001\x7F\",\n"
            "  \"shell_theme\": \"system\"\n"
            "}");
  EXPECT_EQ(parse_settings(format_settings(p)), p);
}

TEST_F(SettingsFiles, MissingOrUnreadableFileLoadsEmpty) {
  EXPECT_EQ(load_settings(dir_ / "absent.json"), Persisted{});
  EXPECT_EQ(load_settings(dir_), Persisted{});  // a directory
}

TEST_F(SettingsFiles, FirstSaveCreatesDirectoriesAndFullFile) {
  // Neither "a" nor "b" exists yet. Building the state creates nothing on disk; the save makes the
  // parents.
  const fs::path path = dir_ / "a" / "b" / "settings.json";
  AppState state(path, fresh());
  EXPECT_FALSE(fs::exists(path));
  state.startup_mode.set("hub");
  ASSERT_TRUE(save_settings(state));

  // The file holds the derived defaults as well as the one value that was changed.
  EXPECT_EQ(read(path),
            "{\n"
            "  \"server_url\": \"https://corvane.example\",\n"
            "  \"update_url\": null,\n"
            "  \"update_enabled\": null,\n"
            "  \"startup_mode\": \"hub\",\n"
            "  \"web_entry_path\": \"/home\",\n"
            "  \"shell_theme\": \"system\"\n"
            "}");
  // The umask can be read only by setting it, so it is set to 0 and put back at once. New
  // directories should get 0777 and new files 0666, less the mask: with 022 that is 0755 and 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(dir_ / "a").permissions(), fs::perms::all & ~static_cast<fs::perms>(mask));
  EXPECT_EQ(fs::status(path).permissions(),
            (fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
             fs::perms::group_write | fs::perms::others_read | fs::perms::others_write) &
                ~static_cast<fs::perms>(mask));
}

TEST_F(SettingsFiles, RoundTripKeepsEveryValueAndFileMode) {
  const fs::path path = dir_ / "settings.json";
  write(path, "old");
  // Mode 0600 differs from what a new file gets under a common umask, so keeping it shows that the
  // save carries the old mode over to the new content.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

  AppState state(path, fresh());
  state.server_url.set("http://10.0.0.2:8080/app");
  state.update_url.set("https://u.example/m.json?c=\"β\"");
  state.update_enabled.set(false);
  state.web_entry_path.set("/案件");
  state.shell_theme.set("dark");
  ASSERT_TRUE(save_settings(state));

  const Persisted loaded = load_settings(path);
  EXPECT_EQ(loaded.server_url, "http://10.0.0.2:8080/app");
  EXPECT_EQ(loaded.update_url, "https://u.example/m.json?c=\"β\"");
  EXPECT_EQ(loaded.update_enabled, false);
  EXPECT_EQ(loaded.startup_mode, "web");
  EXPECT_EQ(loaded.web_entry_path, "/案件");
  EXPECT_EQ(loaded.shell_theme, "dark");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFiles, ParentThatIsAFileFailsWithSystemText) {
  // A plain file stands where a directory is needed, so "sub" cannot be created beneath it.
  write(dir_ / "blocker", "x");
  AppState state(dir_ / "blocker" / "sub" / "settings.json", fresh());
  state.startup_mode.set("classic");
  auto saved = save_settings(state);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
  EXPECT_EQ(state.startup_mode.get(), "classic");  // the new value stays in effect
}

TEST_F(SettingsFiles, SettingsPathThatIsADirectoryFails) {
  fs::create_directory(dir_ / "settings.json");
  AppState state(dir_ / "settings.json", fresh());
  auto saved = save_settings(state);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
}

// A write that breaks off half way must leave the previous file whole. The
// file-size limit makes the write fail even for root.
TEST_F(SettingsFiles, FailedWriteLeavesPreviousFileIntact) {
  const fs::path path = dir_ / "settings.json";
  AppState state(path, fresh());
  ASSERT_TRUE(save_settings(state));
  const std::string before = read(path);

  rlimit saved_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  rlimit small = saved_limit;
  // 20 bytes is less than the settings text needs, so the write must break off. Only the soft
  // limit is lowered, because an unprivileged process could not raise the hard one again.
  small.rlim_cur = 20;
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error code instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  state.shell_theme.set("dark");
  // The result is only stored here and checked after the limit and handler are restored. A failed
  // ASSERT returns at once and would leave the limit in force for later tests.
  auto saved = save_settings(state);
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(read(path), before);
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});  // no temporary left
}

TEST_F(SettingsFiles, ReadOnlyFileIsRefusedWithPermissionText) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root: permission bits do not stop root; the failure path is "
                    "covered by FailedWriteLeavesPreviousFileIntact";
  }
  const fs::path path = dir_ / "settings.json";
  write(path, "{}");
  // The directory stays writable, so a rename over this file would succeed. The refusal therefore
  // has to come from the file's own permission bits.
  fs::permissions(path, fs::perms::owner_read);
  AppState state(path, fresh());
  auto saved = save_settings(state);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read(path), "{}");
}

TEST_F(SettingsFiles, WritableFileInReadOnlyDirectoryIsRewrittenInPlace) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root: a read-only directory does not stop root";
  }
  const fs::path path = dir_ / "settings.json";
  write(path, "{}");
  // No temporary file can be created or renamed in a directory without write permission, yet the
  // file itself can still be opened for writing. TearDown restores the directory's permission.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  AppState state(path, fresh());
  state.shell_theme.set("dark");
  ASSERT_TRUE(save_settings(state));
  EXPECT_EQ(load_settings(path).shell_theme, "dark");
}

// A writer killed before its rename leaves its temporary file; the next save
// of the same file removes those of dead processes, and only those.
TEST_F(SettingsFiles, SaveRemovesTemporariesOfDeadWritersOnly) {
  // Yields a process id that was real but is no longer in use. The child must be reaped with
  // waitpid, since a zombie still holds its id. _exit keeps it from running the parent's exit
  // handlers or flushing copied buffers.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead);
  const std::string self = std::to_string(::getpid());

  // A temporary's name is a dot, the settings file's name, ".tmp-", the writer's process id, and a
  // number. The save has to match all of it before deleting: "-0x" and a missing number both keep
  // a file, though the id is dead.
  const std::vector<std::string> stale = {".settings.json.tmp-" + d + "-0",
                                          ".settings.json.tmp-" + d + "-12"};
  const std::vector<std::string> kept = {
      ".settings.json.tmp-1-0",           // a live process (init)
      ".settings.json.tmp-" + self + "-3",  // this process: perhaps another thread's write
      ".other.json.tmp-" + d + "-0",      // another file's, left to its own writer
      ".settings.json.tmp-" + d + "-0x",  // not a name this code makes
      ".settings.json.tmp-" + d,
  };
  for (const auto& name : stale) write(dir_ / name, "partial");
  for (const auto& name : kept) write(dir_ / name, "partial");

  AppState state(dir_ / "settings.json", fresh());
  ASSERT_TRUE(save_settings(state));

  std::vector<std::string> expected = kept;
  expected.push_back("settings.json");
  std::vector<std::string> left = entries();
  // Both lists are sorted because directory order is not fixed.
  std::sort(expected.begin(), expected.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace corvane
