// What staged rollouts and channels keep in the config directory: the
// installation id file, made on first need and replaced when garbled, and
// the channel preference in preferences.json.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "app/state/installation_id.hpp"
#include "app/state/preferences_store.hpp"
#include "core/log.hpp"
#include "app/state/update_settings.hpp"
#include "core/update/rollout.hpp"
#include "file_fixture.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::write_bytes;
using testing_support::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(InstallationId, IsMadeOnceUserOnlyAndKept) {
  TempDir dir;
  // The directory may not exist yet, as on a first start.
  const fs::path path = dir.path() / "config" / installation_id_file_name;
  auto first = load_installation_id(path);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(rollout_bucket(*first));
  EXPECT_EQ(read_bytes(path), *first + "\n");
  EXPECT_EQ(mode_of(path), 0600u);
  // Later runs read the same id, so the bucket stays.
  for (int run = 0; run < 3; ++run) {
    auto again = load_installation_id(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
  }
  // An id written by hand, with white space around it, counts.
  write_bytes(path, "  0000000000000063ffffffffffffffff\r\n");
  EXPECT_EQ(load_installation_id(path).value(), "0000000000000063ffffffffffffffff");
}

TEST(InstallationId, AGarbledFileIsReplacedNeverFatal) {
  TempDir dir;
  const fs::path path = dir.path() / installation_id_file_name;
  const std::string garbled[] = {"", "not an id", "0000000000000063FFFFFFFFFFFFFFFF",
                                 "0000000000000063ffffffffffffffff0", std::string("\0\xff\xfe", 3),
                                 std::string(100000, 'a')};
  for (const std::string& bytes : garbled) {
    write_bytes(path, bytes);
    ::chmod(path.c_str(), 0644);
    auto id = load_installation_id(path);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(rollout_bucket(*id));
    EXPECT_EQ(read_bytes(path), *id + "\n");
    EXPECT_EQ(mode_of(path), 0600u);  // the replacement is the user's only
  }
}

TEST(InstallationId, FailsWithTheReasonWhenNoIdCanBeKept) {
  TempDir dir;
  // A directory bears the name: no file can take its place.
  const fs::path taken = dir.path() / "taken" / installation_id_file_name;
  fs::create_directories(taken);
  EXPECT_FALSE(load_installation_id(taken));

  if (::geteuid() != 0) {  // permission bits do not stop root
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    auto id = load_installation_id(locked / installation_id_file_name);
    ::chmod(locked.c_str(), 0700);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(locked / installation_id_file_name));
  }

  // The application then goes on without a bucket, which the rollout
  // treats as the last one.
  Log log{LogConfig{}};
  AppState state(taken.parent_path() / "settings.json", InitialValues{});
  EXPECT_EQ(installation_bucket(state, log), std::nullopt);
  AppState fresh(dir.path() / "fresh" / "settings.json", InitialValues{});
  const auto bucket = installation_bucket(fresh, log);
  ASSERT_TRUE(bucket);
  EXPECT_EQ(installation_bucket(fresh, log), bucket);
}

TEST(ChannelPreference, ReadsStableOrBetaAndSaysWhyNot) {
  struct Case {
    const char* text;
    UpdateChannel channel;
    const char* problem;  // nullptr: none
  };
  const Case cases[] = {
      {R"({"update_channel":"beta"})", UpdateChannel::Beta, nullptr},
      {R"({"update_channel":"stable","later":1})", UpdateChannel::Stable, nullptr},
      {R"({})", UpdateChannel::Stable, nullptr},
      {R"({"update_channel":"Beta"})", UpdateChannel::Stable,
       R"(update_channel must be "stable" or "beta", not "Beta"; the stable channel is used)"},
      {R"({"update_channel":null})", UpdateChannel::Stable,
       R"(update_channel must be "stable" or "beta", not null; the stable channel is used)"},
      {R"(["beta"])", UpdateChannel::Stable, "preferences.json is not a JSON object"},
      {R"({"update_channel":)", UpdateChannel::Stable, "preferences.json is not valid JSON: "},
  };
  for (const auto& c : cases) {
    const ChannelPreference read = parse_channel_preference(c.text);
    EXPECT_EQ(read.channel, c.channel) << c.text;
    if (c.problem == nullptr) {
      EXPECT_FALSE(read.problem) << c.text;
    } else {
      ASSERT_TRUE(read.problem) << c.text;
      EXPECT_TRUE(read.problem->starts_with(c.problem)) << *read.problem;
    }
  }
}

TEST(ChannelPreference, IsKeptBesideTheSettingsWithOtherMembers) {
  TempDir dir;
  const fs::path path = dir.path() / "config" / preferences_file_name;
  const ChannelPreference missing = load_channel_preference(path);
  EXPECT_EQ(missing.channel, UpdateChannel::Stable);
  EXPECT_FALSE(missing.problem);

  ASSERT_TRUE(save_channel_preference(path, UpdateChannel::Beta));
  EXPECT_EQ(load_channel_preference(path).channel, UpdateChannel::Beta);
  AppState state(path.parent_path() / "settings.json", InitialValues{});
  Log log{LogConfig{}};
  EXPECT_EQ(resolve_update_channel(state, log), UpdateChannel::Beta);

  write_bytes(path, R"({"other":[1,2],"update_channel":"beta"})");
  ASSERT_TRUE(save_channel_preference(path, UpdateChannel::Stable));
  EXPECT_EQ(nlohmann::json::parse(read_bytes(path)),
            nlohmann::json::parse(R"({"other":[1,2],"update_channel":"stable"})"));

  // What is not an object may be the user's: refused, left as it is.
  write_bytes(path, "[broken");
  auto refused = save_channel_preference(path, UpdateChannel::Beta);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("preferences.json is not valid JSON")) << refused.error();
  EXPECT_EQ(read_bytes(path), "[broken");
  EXPECT_EQ(resolve_update_channel(state, log), UpdateChannel::Stable);
}

}  // namespace
}  // namespace corvane
