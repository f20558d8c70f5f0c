// The state files in the config directory (settings.json, .window-state.json,
// zoom.json) when what bears their name is no plain file of a sane size, and
// a settings file start-up could not read: kept before the first save and
// told to the page until dismissed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/state/autostart_entry.hpp"
#include "app/state/cookie_store.hpp"
#include "app/state/file_io.hpp"
#include "app/state/installation_id.hpp"
#include "app/state/preferences_store.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/window_state.hpp"
#include "app/state/zoom_store.hpp"
#include "core/log.hpp"
#include "file_fixture.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::HangGuard;
using testing_support::read_bytes;
using testing_support::write_bytes;
using testing_support::HeadlessApp;
using testing_support::TempDir;
using Json = nlohmann::ordered_json;

// Valid content padded with white space to `size` bytes: read whole, it
// would be taken.
std::string padded(std::string valid, std::size_t size) {
  valid.resize(size, ' ');
  return valid;
}

// The kinds of thing that may bear a state file's name and must read as
// "no file": `make` puts one at the path, given the valid text of that file.
struct Kind {
  const char* name;
  std::function<void(const fs::path&, const std::string&)> make;
};

const Kind kinds[] = {
    {"link to /dev/zero", [](const fs::path& p, const std::string&) { fs::create_symlink("/dev/zero", p); }},
    {"link to /dev/urandom",
     [](const fs::path& p, const std::string&) { fs::create_symlink("/dev/urandom", p); }},
    {"FIFO", [](const fs::path& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"oversized file",
     [](const fs::path& p, const std::string& valid) {
       write_bytes(p, padded(valid, state_file_max_bytes + 1));
     }},
};

// One state file: its name, a valid text of it, and whether loading gives
// the defaults or that text's value; saving then writes a value of its own.
struct StateFile {
  const char* name;
  std::string valid;
  std::function<bool(const fs::path&)> loads_default;
  std::function<bool(const fs::path&)> save_and_reload;
};

const platform::WindowState kSaved{900, 700, 1, 2, 3, 4, false, true, true, false};

const StateFile state_files[] = {
    {"settings.json", R"({"startup_mode":"hub"})",
     [](const fs::path& p) { return load_settings(p) == Persisted{}; },
     [](const fs::path& p) {
       AppState state(p, derive_initial_values(Persisted{}));
       state.shell_theme.set("dark");
       return save_settings(state).ok() && load_settings(p).shell_theme == "dark";
     }},
    {".window-state.json",
     R"({"main":{"width":800,"height":600,"x":0,"y":0,"prev_x":0,"prev_y":0,)"
     R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
     [](const fs::path& p) { return load_window_state(p, "main") == std::nullopt; },
     [](const fs::path& p) {
       return save_window_state(p, "main", kSaved).ok() && load_window_state(p, "main") == kSaved;
     }},
    {"zoom.json", R"({"zoom":2.0})", [](const fs::path& p) { return load_zoom(p) == 1.0; },
     [](const fs::path& p) { return save_zoom(p, 1.5).ok() && load_zoom(p) == 1.5; }},
};

TEST(StateFiles, AnythingButAPlainFileOfSaneSizeReadsAsNoFileAndIsReplacedOnSave) {
  HangGuard guard;
  for (const auto& file : state_files) {
    // The valid text itself is taken, up to the bound exactly.
    {
      TempDir dir;
      const fs::path path = dir.path() / file.name;
      write_bytes(path, padded(file.valid, state_file_max_bytes));
      EXPECT_FALSE(file.loads_default(path)) << file.name << " at the bound";
    }
    for (const auto& kind : kinds) {
      TempDir dir;
      const fs::path path = dir.path() / file.name;
      kind.make(path, file.valid);
      EXPECT_TRUE(file.loads_default(path)) << file.name << ", " << kind.name;
      EXPECT_TRUE(file.save_and_reload(path)) << file.name << ", " << kind.name;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << file.name << ", " << kind.name;
    }
  }
}

TEST(StateFiles, ProgramStartsWithDefaultsWhateverBearsTheNames) {
  HangGuard guard;
  for (const auto& kind : kinds) {
    HeadlessApp app([&](const TempDir& dir) {
      for (const auto& file : state_files) kind.make(dir.path() / file.name, file.valid);
    });
    const auto view = app.call("get_settings");
    ASSERT_TRUE(view.ok) << kind.name;
    EXPECT_EQ(view.value()["startup_mode"], "web") << kind.name;
    EXPECT_EQ(app.platform.window_config()->zoom, 1.0) << kind.name;
    EXPECT_FALSE(app.platform.window_config()->restore) << kind.name;
  }
}

// --- Each file the program writes, as a link to a user's file or a FIFO ------

// One of the program's files: its name in a folder of its own, and the
// program's write of it (true when it wrote a file of its own under the
// name, false when it refused or only read).
struct ProgramFile {
  const char* name;
  std::function<bool(const fs::path& path)> write;
};

const ProgramFile program_files[] = {
    {"settings.json",
     [](const fs::path& p) {
       AppState state(p, derive_initial_values(Persisted{}));
       state.shell_theme.set("dark");
       return save_settings(state).ok();
     }},
    {"preferences.json", [](const fs::path& p) { return save_preferences(p, {{"run_in_background", true}}).ok(); }},
    {".window-state.json", [](const fs::path& p) { return save_window_state(p, "main", kSaved).ok(); }},
    {"zoom.json", [](const fs::path& p) { return save_zoom(p, 1.5).ok(); }},
    {"installation-id", [](const fs::path& p) { return load_installation_id(p).ok(); }},
    {"corvane.desktop",
     [](const fs::path& p) { return write_autostart_entry({p, "/usr/bin/corvane"}).ok(); }},
    {"corvane.log",
     [](const fs::path& p) {
       Log log(LogConfig{.directory = p.parent_path(), .file_name = p.filename().string()});
       log.warning("a line");
       log.flush();
       // What diagnostics read back, the rotated file included.
       (void)recent_problems(log.config(), 10);
       return fs::is_regular_file(fs::symlink_status(p));
     }},
    {"corvane.log.1",
     [](const fs::path& p) {
       const LogConfig config{.directory = p.parent_path(), .file_name = "corvane.log"};
       (void)recent_problems(config, 10);
       return false;
     }},
    {"cookies.sqlite", [](const fs::path& p) { return check_cookie_store(p).persistent(); }},
};

// A file of the user's that a link under the program's name leads to.
struct UserFile {
  fs::path path;
  // JSON, so that a program that reads its file before changing it goes on
  // to the write.
  static constexpr const char* text = "{\"note\": \"the user's\"}\n";
  explicit UserFile(const fs::path& dir) : path(dir / "notes.txt") {
    write_bytes(path, text);
    fs::permissions(path, fs::perms(0644));
  }
  bool untouched() const {
    struct stat st {};
    return read_bytes(path) == text && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0644;
  }
};

TEST(ProgramFiles, ALinkToAUsersFileIsNeverWrittenThroughNorItsModeChanged) {
  HangGuard guard;
  for (const bool read_only : {false, true}) {
    // Permission bits do not stop root: the folder would still take the
    // temporary file, which the writable case covers.
    if (read_only && ::geteuid() == 0) continue;
    for (const auto& file : program_files) {
      TempDir home;
      TempDir own;
      const UserFile user(home.path());
      const fs::path path = own.path() / file.name;
      fs::create_symlink(user.path, path);
      if (read_only) fs::permissions(own.path(), fs::perms(0555));
      const bool wrote = file.write(path);
      fs::permissions(own.path(), fs::perms(0755));
      const std::string where = std::string(file.name) + (read_only ? " in a read-only folder" : "");
      EXPECT_TRUE(user.untouched()) << where;
      // A write replaced the link itself.
      if (wrote) {
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path))) << where;
      }
      if (read_only) {
        EXPECT_FALSE(wrote) << where;
      }
    }
  }
}

TEST(ProgramFiles, AFifoUnderAnyNameNeitherHoldsTheProgramNorIsWrittenTo) {
  HangGuard guard;  // an open or a read waiting on the FIFO ends the binary
  for (const auto& file : program_files) {
    TempDir own;
    const fs::path path = own.path() / file.name;
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    file.write(path);
    // Nobody wrote into it: a reader that opens it now finds no writer. (A
    // save may have put a file of its own under the name instead.)
    FileDescriptor reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (reader.valid() && fs::is_fifo(fs::symlink_status(path))) {
      char byte;
      EXPECT_LE(::read(reader.get(), &byte, 1), 0) << file.name;
    }
  }
}

// --- A settings file start-up could not read --------------------------------

const std::string kKeptPrefix = "settings.json.unreadable-";

std::vector<fs::path> kept_copies(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(kKeptPrefix)) found.push_back(entry.path());
  }
  return found;
}

// What a kept copy must be: the same bytes, or for what has no bytes to
// copy, the same kind of entry.
struct Unreadable {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::function<bool(const fs::path&)> is_kept_as;
};

Unreadable with_bytes(const char* name, std::string bytes) {
  return {name, [bytes](const fs::path& p) { write_bytes(p, bytes); },
          [bytes](const fs::path& kept) {
            return fs::is_regular_file(fs::symlink_status(kept)) && read_bytes(kept) == bytes;
          }};
}

TEST(UnreadableSettings, OldFileIsKeptBeforeTheFirstSaveAndThePageIsTold) {
  HangGuard guard;
  const std::string wanted = R"({"server_url":"https://mine.example","startup_mode":"hub"})";
  std::vector<Unreadable> cases = {
      with_bytes("junk", "server_url = https://mine.example\n"),
      with_bytes("byte-order mark", "\xEF\xBB\xBF" + wanted),
      with_bytes("truncated", wanted.substr(0, 30)),
      with_bytes("wrong type", R"({"server_url":"https://mine.example","update_enabled":"no"})"),
      with_bytes("over the bound", padded(wanted, settings_file_max_bytes + 1)),
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
       [](const fs::path& kept) { return fs::is_fifo(fs::symlink_status(kept)); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const fs::path& kept) {
         return fs::is_symlink(fs::symlink_status(kept)) && fs::read_symlink(kept) == "/dev/zero";
       }},
  };
  if (::geteuid() != 0) {  // permission bits do not stop root
    Unreadable locked = with_bytes("no read permission", wanted);
    locked.make = [wanted](const fs::path& p) {
      write_bytes(p, wanted);
      fs::permissions(p, fs::perms::owner_write);
    };
    locked.is_kept_as = [](const fs::path& kept) { return fs::is_regular_file(kept); };
    cases.push_back(locked);
  }

  for (const auto& c : cases) {
    HeadlessApp app([&](const TempDir& dir) { c.make(dir.path() / "settings.json"); });
    const fs::path settings = app.dir.path() / "settings.json";

    auto view = app.call("get_settings").value();
    EXPECT_EQ(view["server_url"], "https://corvane.example") << c.name;
    EXPECT_EQ(view["settings_file_notice"], (Json{{"path", settings.string()}, {"kept_copy", nullptr}}))
        << c.name;
    EXPECT_TRUE(c.is_kept_as(settings)) << c.name << ": untouched until a save";

    ASSERT_TRUE(app.call("set_startup_mode", {{"mode", "classic"}}).ok) << c.name;
    auto kept = kept_copies(app.dir.path());
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_TRUE(c.is_kept_as(kept[0])) << c.name;
    EXPECT_EQ(load_settings(settings).startup_mode, "classic") << c.name;
    view = app.call("get_settings").value();
    EXPECT_EQ(view["settings_file_notice"]["kept_copy"], kept[0].string()) << c.name;

    // Later saves replace the new file only.
    ASSERT_TRUE(app.call("set_shell_theme", {{"theme", "dark"}}).ok) << c.name;
    EXPECT_EQ(kept_copies(app.dir.path()), kept) << c.name;
    EXPECT_TRUE(c.is_kept_as(kept[0])) << c.name;

    ASSERT_TRUE(app.call("dismiss_settings_notice").ok) << c.name;
    view = app.call("get_settings").value();
    EXPECT_FALSE(view.contains("settings_file_notice")) << c.name;
    EXPECT_EQ(view.size(), 23u) << c.name;
  }
}

TEST(UnreadableSettings, FilesThatHoldNothingOrReadWellAreNotReported) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"no file", std::nullopt}, {"empty", ""}, {"white space", " \n\t"},
      {"null", "null\n"},        {"{}", "{}"},  {"valid", R"({"startup_mode":"hub"})"},
  };
  for (const auto& [name, bytes] : cases) {
    HeadlessApp app([&](const TempDir& dir) {
      if (bytes) dir.write("settings.json", *bytes);
    });
    EXPECT_FALSE(app.call("get_settings").value().contains("settings_file_notice")) << name;
    ASSERT_TRUE(app.call("set_shell_theme", {{"theme", "dark"}}).ok) << name;
    EXPECT_TRUE(kept_copies(app.dir.path()).empty()) << name;
  }
}

// "settings.json.unreadable-<UTC time>" for `when`.
std::string kept_name_at(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return kKeptPrefix + stamp;
}

TEST(UnreadableSettings, AKeptCopyNeverReplacesAnEarlierOne) {
  TempDir dir;
  const fs::path settings = dir.path() / "settings.json";
  write_bytes(settings, "junk of today");
  // Earlier copies under every name the next few seconds would give, the
  // numbered ones included.
  const std::time_t now = std::time(nullptr);
  std::set<fs::path> earlier;
  for (std::time_t t = now - 1; t <= now + 5; ++t) {
    for (const std::string suffix : {"", "-2"}) {
      earlier.insert(dir.path() / (kept_name_at(t) + suffix));
      write_bytes(dir.path() / (kept_name_at(t) + suffix), "junk of yesterday");
    }
  }

  std::set<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    auto kept = keep_beside(settings, "unreadable");
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_FALSE(earlier.contains(*kept)) << *kept;
    EXPECT_TRUE(made.insert(*kept).second) << *kept;
    EXPECT_EQ(read_bytes(*kept), "junk of today");
  }
  for (const auto& path : earlier) EXPECT_EQ(read_bytes(path), "junk of yesterday") << path;
  EXPECT_EQ(read_bytes(settings), "junk of today");
}

// When the old file cannot be kept, the save writes nothing: here the kept
// name would be longer than a file name may be.
TEST(UnreadableSettings, NoSaveWithoutTheKeptCopy) {
  TempDir dir;
  const fs::path settings = dir.path() / (std::string(240, 's') + ".json");
  write_bytes(settings, "junk");
  AppState state(settings, derive_initial_values(Persisted{}));
  state.unreadable_settings.set(UnreadableSettings{});
  const auto saved = save_settings(state);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "File name too long (os error 36)");
  EXPECT_EQ(read_bytes(settings), "junk");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace corvane
