// The libsecret vault against a stand-in secret service
// (standin_secret_service.py) on a private session bus on which nothing can
// be activated (tests/secret/suite.cmake): a service that is absent, locked
// (and unlocks when asked), locked with every unlock dismissed, too slow, or
// without a default keyring.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/platform/secret_service/secret_service_vault.hpp"
#include "core/build_info.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = VaultFault::Kind;

constexpr const char* account = "https://stored.corvane.example";
constexpr const char* stored_token = "token-in-the-keyring";

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// One stand-in secret service holding one item for `account`, in `mode`.
// Its method calls are logged, so a test can see whether a prompt was shown
// and whether anything was written.
class StandIn {
 public:
  explicit StandIn(const std::string& mode, const char* prompt_answer = "0.2") : dir_(fs::temp_directory_path() / ("standin-" + mode)) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "items.json")
        << R"([{"attributes": {"service": ")" << build::bundle_identifier << R"(", "account": ")"
        << account << R"("}, "secret": ")" << stored_token << R"("}])";
    std::ofstream(dir_ / "calls.log").close();
    const std::string items = (dir_ / "items.json").string(), log = (dir_ / "calls.log").string();
    GError* error = nullptr;
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, CORVANE_SYSTEM_PYTHON,
                                CORVANE_SECRET_STANDIN, "--mode", mode.c_str(), "--items",
                                items.c_str(), "--log", log.c_str(), "--delay", "60",
                                "--prompt-answer", prompt_answer, nullptr);
    if (!process_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!name_has_owner(bus, "org.freedesktop.secrets") && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(name_has_owner(bus, "org.freedesktop.secrets")) << "the stand-in did not start";
    g_object_unref(bus);
  }
  ~StandIn() {
    // libsecret keeps its service for the process; the next case gets a new one.
    secret_service_disconnect();
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    fs::remove_all(dir_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // The methods called so far, in order.
  std::vector<std::string> calls() const {
    std::ifstream log(dir_ / "calls.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  int count(const std::string& method) const {
    auto lines = calls();
    return static_cast<int>(std::count(lines.begin(), lines.end(), method));
  }

 private:
  fs::path dir_;
  GSubprocess* process_ = nullptr;
};

// What one call should give: a token, no token, or a fault of some kind.
using Expect = std::variant<std::string, std::nullopt_t, Kind>;

std::string describe(const Expect& e) {
  if (auto token = std::get_if<std::string>(&e)) return "token " + *token;
  if (std::holds_alternative<std::nullopt_t>(e)) return "no token";
  return "fault " + std::to_string(static_cast<int>(std::get<Kind>(e)));
}

std::string describe(const Result<std::optional<std::string>, VaultFault>& r) {
  if (!r) return "fault " + std::to_string(static_cast<int>(r.error().kind)) + ": " + r.error().text;
  return *r ? "token " + **r : "no token";
}

void expect_read(const Result<std::optional<std::string>, VaultFault>& got, const Expect& want,
                 const std::string& what) {
  if (auto kind = std::get_if<Kind>(&want)) {
    ASSERT_FALSE(got.ok()) << what << ": " << describe(got);
    EXPECT_EQ(got.error().kind, *kind) << what << ": " << got.error().text;
  } else {
    EXPECT_EQ(describe(got), describe(want)) << what;
  }
}

// The fault's text: the fixed prefix, a Chinese sentence saying what to do,
// and the store's own words on a line of their own.
void expect_worded(const VaultFault& fault, std::string_view prefix, const std::string& sentence,
                   const std::string& detail) {
  EXPECT_THAT(fault.text, StartsWith(std::string(prefix) + sentence));
  const auto line_break = fault.text.find('\n');
  ASSERT_NE(line_break, std::string::npos) << fault.text;
  EXPECT_THAT(fault.text.substr(line_break + 1), HasSubstr(detail));
}

TEST(StandInSecretService, EachKindOfFaultIsToldApartAndNothingIsLostToALock) {
  const struct {
    std::optional<std::string> mode;  // none: no secret service at all
    Expect quiet_read;                // never prompting, as the main thread reads
    std::optional<Kind> quiet_write;  // none: the write succeeds
    std::optional<Kind> quiet_remove;
    Expect asked_read;  // allowed to ask for an unlock, as a worker reads
    int prompts;
    std::string sentence;  // how the quiet read's fault begins, after its prefix
    std::string detail;
  } cases[] = {
      {std::nullopt, Kind::Unreachable, Kind::Unreachable, Kind::Unreachable, Kind::Unreachable, 0,
       "没有找到系统钥匙串服务。请安装并启动桌面的钥匙串", "org.freedesktop.secrets"},
      {"locked", Kind::Locked, Kind::Locked, Kind::Locked, std::string(stored_token), 1,
       "系统钥匙串已锁定。请在桌面弹出的提示中解锁钥匙串", "locked"},
      {"dismiss", Kind::Locked, Kind::Locked, Kind::Locked, Kind::Dismissed, 1,
       "系统钥匙串已锁定。", "locked"},
      {"slow", Kind::NoAnswer, Kind::NoAnswer, Kind::NoAnswer, Kind::NoAnswer, 0,
       "系统钥匙串没有响应。", "no answer from the secret service within"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.value_or("absent"));
    std::optional<StandIn> standin;
    if (c.mode) standin.emplace(*c.mode);
    SecretServiceVault vault;

    // Never more than the bound per call, however long the service sleeps.
    const auto started = std::chrono::steady_clock::now();
    auto read = vault.read_token(account, Unlock::Never);
    expect_read(read, c.quiet_read, "quiet read");
    if (!read) expect_worded(read.error(), vault_read_prefix, c.sentence, c.detail);

    auto written = vault.write_token(account, "a newer token", Unlock::Never);
    EXPECT_EQ(written.ok(), !c.quiet_write);
    if (!written) {
      EXPECT_EQ(written.error().kind, c.quiet_write) << written.error().text;
      EXPECT_THAT(written.error().text, StartsWith(c.quiet_write == Kind::Locked ? "无法写入系统钥匙串："
                                                                                 : "无法访问系统钥匙串："));
    }
    auto removed = vault.remove_token(account);
    EXPECT_EQ(removed.ok(), !c.quiet_remove);
    if (!removed) {
      EXPECT_EQ(removed.error().kind, c.quiet_remove) << removed.error().text;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * (SecretServiceVault::call_bound + 5s));

    if (standin) {
      EXPECT_EQ(standin->count("Unlock") + standin->count("Prompt"), 0) << "a quiet call prompted";
    }
    expect_read(vault.read_token(account, Unlock::Ask), c.asked_read, "asked read");
    if (standin) {
      EXPECT_EQ(standin->count("Prompt"), c.prompts);
      for (const char* write : {"SetSecret", "CreateItem", "Delete"})
        EXPECT_EQ(standin->count(write), 0) << write << " behind a locked or silent keyring";
    }
  }
}

TEST(StandInSecretService, AnUnlockedKeyringTakesTheRefusedHandOverOnTheNextTry) {
  StandIn standin("locked");
  SecretServiceVault vault;
  auto refused = vault.write_token(account, "handed over", Unlock::Never);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, Kind::Locked);

  // What a refused main-thread command does: ask a worker to unlock.
  std::thread([&] { EXPECT_TRUE(vault.unlock(account).ok()); }).join();
  EXPECT_EQ(standin.count("Prompt"), 1);
  ASSERT_TRUE(vault.write_token(account, "handed over", Unlock::Never).ok());
  EXPECT_EQ(vault.load_token(account), "handed over");
  EXPECT_EQ(standin.count("CreateItem"), 0) << "the item is replaced in place, not doubled";
}

TEST(StandInSecretService, AsksMadeWhileAPromptIsOpenShareIt) {
  // The user takes a while to answer: every asker comes while it is open.
  StandIn standin("dismiss", "3");
  SecretServiceVault vault;
  std::vector<std::thread> askers;
  std::atomic<int> dismissed = 0;
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      auto token = vault.read_token(account, Unlock::Ask);
      if (!token && token.error().kind == Kind::Dismissed) ++dismissed;
    });
  for (auto& t : askers) t.join();
  EXPECT_EQ(dismissed, 4);
  EXPECT_EQ(standin.count("Prompt"), 1);
}

// A secret service without a default keyring was once told as none at all
// ("没有找到系统钥匙串服务"). Nothing is asked of the user unless the caller
// may wait; one that may asks the desktop to create the keyring and stores
// the token there, or, dismissed, says that a keyring must be created.
TEST(StandInSecretService, WithoutADefaultKeyringTheDesktopIsAskedToCreateOne) {
  const std::string sentence = "系统钥匙串里还没有默认钥匙串，登录无法保存。请在桌面弹出的提示中创建钥匙串";
  const struct {
    const char* mode;
    bool created;
  } cases[] = {{"no-default", true}, {"no-default-dismiss", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    StandIn standin(c.mode);
    SecretServiceVault vault;
    EXPECT_EQ(describe(vault.read_token(account, Unlock::Ask)), "no token");

    auto quiet = vault.write_token(account, "new token", Unlock::Never);
    ASSERT_FALSE(quiet.ok());
    EXPECT_EQ(quiet.error().kind, Kind::NoKeyring) << quiet.error().text;
    expect_worded(quiet.error(), vault_write_prefix, sentence, "There is no default keyring");
    EXPECT_EQ(standin.count("CreateCollection"), 0) << "a quiet write asked the user";

    auto asked = vault.write_token(account, "new token", Unlock::Ask);
    EXPECT_EQ(standin.count("CreateCollection"), 1);
    EXPECT_EQ(standin.count("Prompt"), 1);
    if (c.created) {
      ASSERT_TRUE(asked.ok()) << asked.error().text;
      EXPECT_EQ(describe(vault.read_token(account, Unlock::Never)), "token new token");
    } else {
      ASSERT_FALSE(asked.ok());
      EXPECT_EQ(asked.error().kind, Kind::NoKeyring) << asked.error().text;
      expect_worded(asked.error(), vault_write_prefix, sentence, "No default keyring was created");
      EXPECT_EQ(standin.count("CreateItem"), 0);
    }
  }
}

}  // namespace
}  // namespace corvane::platform
