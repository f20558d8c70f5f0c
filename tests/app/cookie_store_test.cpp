// The cookie store looked at before the web view is given it: what is no
// sound SQLite database is set aside and the user told, a store another
// process holds locked stays where it is, and a sound one is left alone.

#include "app/state/cookie_store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_info.hpp"
#include "file_fixture.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::HangGuard;
using testing_support::read_bytes;
using testing_support::HeadlessApp;
using testing_support::TempDir;
using Json = nlohmann::ordered_json;

// A sound store holding one row, as the engine's would.
void make_database(const fs::path& path) {
  sqlite3* db = nullptr;
  // A failed ASSERT returns from this helper only; the calling test runs on, though it is marked
  // as failed.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Opening alone writes nothing to disk. Creating the table and a row puts real pages in the
  // file, which the damaging cases below then cut or overwrite.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT);"
                         "INSERT INTO moz_cookies (name, value) VALUES ('sid', 'kept');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the path is used further, so this connection holds no lock when the store is
  // checked.
  sqlite3_close(db);
}

// Matches on the prefix alone, leaving the rest of the name open. Directory order is unspecified,
// so callers check that there is exactly one match before using the first.
std::vector<fs::path> set_aside_copies(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("cookies.sqlite.broken-")) found.push_back(entry.path());
  }
  return found;
}

// A broken store: how to make it at the path, and how to recognise what was
// set aside (the same bytes, or the same kind of entry).
struct Broken {
  const char* name;
  // The second folder is for things the store merely points to, which must survive the check
  // unchanged.
  std::function<void(const fs::path& store, const fs::path& elsewhere)> make;
  std::function<bool(const fs::path& kept)> kept_as_made;
};

std::vector<Broken> broken_stores() {
  return {
      {"FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& kept) { return fs::is_fifo(fs::symlink_status(kept)); }},
      {"link to a user's file",
       [](const fs::path& p, const fs::path& elsewhere) {
         // The link's target is plain text with known bytes and mode, so the test can tell if the
         // check wrote to the target, moved it or changed its permissions instead of acting on the
         // link.
         std::ofstream(elsewhere / "notes.txt") << "the user's notes\n";
         fs::permissions(elsewhere / "notes.txt", fs::perms(0644));
         fs::create_symlink(elsewhere / "notes.txt", p);
       },
       [](const fs::path& kept) { return fs::is_symlink(fs::symlink_status(kept)); }},
      {"not a database", [](const fs::path& p, const fs::path&) { std::ofstream(p) << std::string(4096, 'x'); },
       [](const fs::path& kept) { return read_bytes(kept) == std::string(4096, 'x'); }},
      {"truncated",
       [](const fs::path& p, const fs::path&) {
         make_database(p);
         // An SQLite header takes 100 bytes, so 60 leave it incomplete.
         fs::resize_file(p, 60);
       },
       [](const fs::path& kept) { return fs::file_size(kept) == 60; }},
      {"corrupt pages",
       [](const fs::path& p, const fs::path&) {
         make_database(p);
         // Past the header, the schema page becomes garbage.
         std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
         // Offset 100 is the first byte after the SQLite header. The header still looks right, and
         // bytes 100 to 3099 are garbage, so a check that read only the header would miss this.
         // Opening with both in and out above is what keeps the existing content.
         file.seekp(100);
         file << std::string(3000, '\xA5');
       },
       [](const fs::path& kept) { return fs::file_size(kept) > 100; }},
      {"journal beside is a FIFO",
       [](const fs::path& p, const fs::path&) {
         make_database(p);
         // The store itself is sound here. SQLite finds a rollback journal by this name beside the
         // database, so a FIFO there is enough to make the store unusable.
         ASSERT_EQ(::mkfifo((p.string() + "-journal").c_str(), 0600), 0);
       },
       [](const fs::path& kept) { return fs::file_size(kept) > 100; }},
  };
}

TEST(CookieStore, ABrokenStoreIsSetAsideUntouchedAndANewOneTakesItsPlace) {
  // Opening a FIFO for reading blocks until a writer appears, so a check that simply opened the
  // store would never return.
  HangGuard guard;
  for (const auto& c : broken_stores()) {
    // New folders for each case, so that a copy set aside by an earlier one is not counted again.
    TempDir dir;
    TempDir elsewhere;
    const fs::path store = dir.path() / "cookies.sqlite";
    c.make(store, elsewhere.path());
    const CookieStoreCheck check = check_cookie_store(store);
    EXPECT_EQ(check.outcome, CookieStoreCheck::Outcome::SetAside) << c.name << ": " << check.problem;
    // Setting aside still counts as persistent: the path is free, and a new store can be kept
    // there.
    EXPECT_TRUE(check.persistent()) << c.name;
    EXPECT_FALSE(check.problem.empty()) << c.name;
    // symlink_status looks at the name itself. Following links instead would report a dangling
    // link as nothing there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(store))) << c.name << ": the engine starts afresh";
    // A journal left under the old name would be taken by SQLite as belonging to the new store.
    EXPECT_FALSE(fs::exists(fs::symlink_status(store.string() + "-journal"))) << c.name;
    const auto kept = set_aside_copies(dir.path());
    // This holds for the journal case too: whatever becomes of the FIFO beside the store, it must
    // not end up under a name with this prefix.
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(check.kept, kept[0]) << c.name;
    EXPECT_TRUE(c.kept_as_made(kept[0])) << c.name;
    EXPECT_NE(cookie_store_report(check).find(kept[0].string()), std::string::npos) << c.name;
    // Only the link case creates this file; the other cases skip the comparison.
    if (fs::exists(elsewhere.path() / "notes.txt")) {
      EXPECT_EQ(read_bytes(elsewhere.path() / "notes.txt"), "the user's notes\n") << c.name;
      EXPECT_EQ(fs::status(elsewhere.path() / "notes.txt").permissions(), fs::perms(0644)) << c.name;
    }
  }
}

TEST(CookieStore, ASoundEmptyOrMissingStoreIsLeftAlone) {
  // SQLite takes a zero-length file as a valid empty database, so an empty store is as usable as a
  // missing one.
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"missing", [](const fs::path&) {}},
      {"empty", [](const fs::path& p) { std::ofstream{p}; }},
      {"sound", [](const fs::path& p) { make_database(p); }},
  };
  for (const auto& [name, make] : cases) {
    TempDir dir;
    const fs::path store = dir.path() / "cookies.sqlite";
    make(store);
    // Missing and empty both give an empty string here, so the byte comparison below applies to
    // the sound store alone.
    const std::string before = fs::exists(store) ? read_bytes(store) : "";
    const CookieStoreCheck check = check_cookie_store(store);
    EXPECT_EQ(check.outcome, CookieStoreCheck::Outcome::Usable) << name << ": " << check.problem;
    EXPECT_TRUE(check.problem.empty()) << name;
    EXPECT_TRUE(set_aside_copies(dir.path()).empty()) << name;
    if (!before.empty()) {
      EXPECT_EQ(read_bytes(store), before) << name;
    }
  }
}

// Another process (here another connection) holds the store locked: it is
// unusable for this start but must stay where that process has it.
TEST(CookieStore, AStoreLockedByAnotherProcessStaysWhereItIs) {
  TempDir dir;
  const fs::path store = dir.path() / "cookies.sqlite";
  make_database(store);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &holder), SQLITE_OK);
  // BEGIN EXCLUSIVE takes the lock at once rather than at the first write, and the open
  // transaction keeps it while the check runs.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO moz_cookies (name) VALUES ('x');", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  const CookieStoreCheck check = check_cookie_store(store);
  // Rolled back before the expectations, so the row is never committed and the last check meets an
  // unlocked store.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(check.outcome, CookieStoreCheck::Outcome::InUse) << check.problem;
  EXPECT_FALSE(check.persistent());
  EXPECT_TRUE(set_aside_copies(dir.path()).empty());
  EXPECT_TRUE(fs::is_regular_file(store));
  // The same file is usable once the lock is gone, so InUse describes the moment and not a damaged
  // store.
  EXPECT_EQ(check_cookie_store(store).outcome, CookieStoreCheck::Outcome::Usable);
}

// The program: the window is given the new store (or none), and the shell
// page is told until the user closes the notice.
TEST(CookieStore, TheProgramTellsThePageAndTheLogAboutASetAsideStore) {
  HangGuard guard;
  TempDir data;
  const fs::path profile = data.path() / build::bundle_identifier;
  fs::create_directories(profile);
  // The broken store has to be in place before the app is constructed, because the copy is looked
  // for straight after construction without any further call.
  ASSERT_EQ(::mkfifo((profile / "cookies.sqlite").c_str(), 0600), 0);
  HeadlessApp app([&](const TempDir&, platform::HeadlessPlatform& platform) {
    platform.set_user_folder(platform::UserFolder::Data, data.path().string());
  });
  const auto kept = set_aside_copies(profile);
  ASSERT_EQ(kept.size(), 1u);
  auto view = app.call("get_settings").value();
  ASSERT_TRUE(view.contains("cookie_store_notice"));
  const Json& notice = view["cookie_store_notice"];
  EXPECT_EQ(notice["path"], (profile / "cookies.sqlite").string());
  EXPECT_EQ(notice["kept_copy"], kept[0].string());
  EXPECT_EQ(notice["persistent"], true);
  EXPECT_NE(notice["problem"].get<std::string>().find("命名管道"), std::string::npos) << notice.dump();
  // Flushed first, so that a line still waiting to be written is not missed when the log is read
  // back.
  app.log.flush();
  EXPECT_FALSE(recent_lines(app.log.config(), 10, [](std::string_view line) {
                 return line.find("Cookie 存储无法使用") != std::string_view::npos;
               }).empty());

  ASSERT_TRUE(app.call("dismiss_cookie_store_notice").ok);
  // After the dismissal the member is absent altogether, not present with null.
  EXPECT_FALSE(app.call("get_settings").value().contains("cookie_store_notice"));
}

TEST(CookieStore, ASoundStoreIsNotReported) {
  TempDir data;
  const fs::path profile = data.path() / build::bundle_identifier;
  fs::create_directories(profile);
  make_database(profile / "cookies.sqlite");
  HeadlessApp app([&](const TempDir&, platform::HeadlessPlatform& platform) {
    platform.set_user_folder(platform::UserFolder::Data, data.path().string());
  });
  // Same setup with a sound store: no notice appears and no copy is made, so the notice above
  // comes from the damage and not from merely having a store.
  EXPECT_FALSE(app.call("get_settings").value().contains("cookie_store_notice"));
  EXPECT_TRUE(set_aside_copies(profile).empty());
}

}  // namespace
}  // namespace corvane
