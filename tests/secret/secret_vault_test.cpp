// The libsecret vault against a real gnome-keyring. Every suite here expects a
// particular environment, set up by tests/secret/suite.cmake:
//   SecretVault.*, LockedKeyring.*  private unlocked keyring (scripts/with-keyring.sh)
//   Unreachable.*                  a session bus without a secret service, or no bus

#include <libsecret/secret.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "app/platform/secret_service/secret_service_vault.hpp"
#include "core/build_info.hpp"

namespace corvane::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lets unique_ptr drop one GObject reference. unique_ptr does not call its deleter on null, so a
// failed lookup needs no check here.
struct Unref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// Returns a reference the caller owns. On failure it records a test failure and returns null
// instead of ending the test, because a fatal assertion cannot be used in a function that returns
// a value.
std::unique_ptr<SecretService, Unref> service() {
  GError* error = nullptr;
  std::unique_ptr<SecretService, Unref> s(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return s;
}

// Items the store holds for (bundle identifier, account), counted behind the
// vault's back, locked ones included.
int items_for(const std::string& account) {
  auto s = service();
  // The table has no destroy functions and only borrows its strings, which outlive it. The casts
  // below just satisfy the C signature.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"),
                      const_cast<char*>(build::bundle_identifier.data()));
  g_hash_table_insert(attributes, const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  // Without SECRET_SEARCH_ALL the search stops at one match and a duplicate would go unseen.
  // Unlocking is not requested, so locked items are counted without a prompt.
  GList* items = secret_service_search_sync(s.get(), nullptr, attributes, SECRET_SEARCH_ALL,
                                            nullptr, nullptr);
  g_hash_table_unref(attributes);
  const int count = static_cast<int>(g_list_length(items));
  // The caller owns both the list and a reference to each item in it.
  g_list_free_full(items, g_object_unref);
  return count;
}

// Each test gets a new vault, but the keyring behind it outlives the test and nothing clears it.
// The tests therefore use accounts of their own; sharing one would make them depend on their
// order.
class SecretVault : public ::testing::Test {
 protected:
  SecretServiceVault vault;
};

TEST_F(SecretVault, RoundTripKeepsEveryByteIncludingNonAscii) {
  const std::string account = "https://round-trip.corvane.example";
  const std::string token = "eyJhbGciOi.令牌-✓ spaces kept \t";
  ASSERT_TRUE(vault.save_token(account, token).ok());
  EXPECT_EQ(vault.load_token(account), token);

  // Overwrites the token above, so reading "" back also rules out the old value. An empty optional
  // would not compare equal to "".
  ASSERT_TRUE(vault.save_token(account, "").ok());
  EXPECT_EQ(vault.load_token(account), "") << "an empty token is still a token";
}

TEST_F(SecretVault, PreparedOnAWorkerThreadServesTheMainThread) {
  // Joined before the vault is used again, so this covers a handover between threads, not use by
  // both at once.
  std::thread([this] { vault.prepare(); }).join();
  const std::string account = "https://prepared.corvane.example";
  ASSERT_TRUE(vault.save_token(account, "tok").ok());
  EXPECT_EQ(vault.load_token(account), "tok");
}

TEST_F(SecretVault, SavingTwiceReplacesTheOneItem) {
  const std::string account = "https://twice.corvane.example";
  ASSERT_TRUE(vault.save_token(account, "first").ok());
  ASSERT_TRUE(vault.save_token(account, "second").ok());
  // Counted in the store itself, since load_token could return the newer token even with the old
  // item still there.
  EXPECT_EQ(items_for(account), 1);
  EXPECT_EQ(vault.load_token(account), "second");
}

TEST_F(SecretVault, AccountsAreMatchedByteForByte) {
  const std::string account = "https://exact.corvane.example";
  ASSERT_TRUE(vault.save_token(account, "tok").ok());
  // A trailing slash or a different case makes another account, although a URL comparison could
  // treat such addresses as equal.
  EXPECT_EQ(vault.load_token(account + "/"), std::nullopt);
  EXPECT_EQ(vault.load_token("https://EXACT.corvane.example"), std::nullopt);
  EXPECT_EQ(vault.load_token("https://missing.corvane.example"), std::nullopt);

  vault.delete_token(account + "/");
  EXPECT_EQ(vault.load_token(account), "tok") << "deleting another account touched this one";
}

TEST_F(SecretVault, DeleteRemovesTheItemAndIgnoresMissingOnes) {
  const std::string account = "https://delete.corvane.example";
  ASSERT_TRUE(vault.save_token(account, "tok").ok());
  vault.delete_token(account);
  EXPECT_EQ(vault.load_token(account), std::nullopt);
  EXPECT_EQ(items_for(account), 0);
  vault.delete_token(account);  // nothing there: no error, no crash
  // An empty account is an error when saving, but deleting it passes quietly.
  vault.delete_token("");
}

TEST_F(SecretVault, InvalidAccountsFailWhenOpeningTheEntry) {
  // One byte over the limit; the longest accepted account is tried at the end.
  const std::string too_long(SecretServiceVault::attribute_limit + 1, 'a');
  const struct {
    std::string account;
    std::string error;
  } cases[] = {
      {"", "无法访问系统钥匙串：Attribute user is invalid: cannot be empty"},
      {too_long, "无法访问系统钥匙串：Attribute 'user' is longer than platform limit of 4096 chars"},
      {"https://a\xff.example", "无法访问系统钥匙串：Attribute user is invalid: must be UTF-8 text without NUL"},
      {std::string("https://a\0b.example", 19),
       "无法访问系统钥匙串：Attribute user is invalid: must be UTF-8 text without NUL"},
  };
  for (const auto& c : cases) {
    auto saved = vault.save_token(c.account, "tok");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
    // load_token has no way to give a reason, so an invalid account reads like one without a
    // token.
    EXPECT_EQ(vault.load_token(c.account), std::nullopt);
  }
  EXPECT_EQ(items_for("https://a"), 0) << "an account with a NUL was cut short";
  // The limit is inclusive.
  const std::string longest(SecretServiceVault::attribute_limit, 'b');
  EXPECT_TRUE(vault.save_token(longest, "tok").ok());
  EXPECT_EQ(vault.load_token(longest), "tok");
}

TEST_F(SecretVault, ATokenThatIsNotUtf8ReadsAsNone) {
  const std::string account = "https://binary.corvane.example";
  // 0xc3 opens a two-byte sequence, but 0x28 is no continuation byte. The save succeeds all the
  // same; only reading turns the token down.
  ASSERT_TRUE(vault.save_token(account, "\xc3\x28").ok());
  EXPECT_EQ(vault.load_token(account), std::nullopt);
}

// Runs in its own keyring: the collection stays locked afterwards.
TEST(LockedKeyring, ReadsAsNoTokenAndRefusesSavesWithoutPrompting) {
  SecretServiceVault vault;
  const std::string stored = "https://stored.corvane.example";
  // Saved before the lock, so that there is a real item to be hidden afterwards.
  ASSERT_TRUE(vault.save_token(stored, "tok").ok());

  auto s = service();
  GError* error = nullptr;
  std::unique_ptr<SecretCollection, Unref> collection(secret_collection_for_alias_sync(
      s.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  ASSERT_EQ(error, nullptr);
  ASSERT_TRUE(collection);
  // A one-element list on the stack, which the lock call only reads, so nothing is freed. The call
  // returns how many objects it locked, hence the 1.
  GList objects{collection.get(), nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(s.get(), &objects, nullptr, nullptr, &error), 1);

  // load_token folds a fault into "no token"; read_token keeps them apart, which is what lets a
  // caller tell a locked keyring from a missing token.
  EXPECT_EQ(vault.load_token(stored), std::nullopt);
  auto read = vault.read_token(stored, Unlock::Never);
  ASSERT_FALSE(read.ok()) << "a locked keyring is not a sign-out";
  EXPECT_EQ(read.error().kind, VaultFault::Kind::Locked);
  // One account already has an item and the other has none, so both replacing and creating are
  // refused.
  for (const std::string& account : {stored, std::string("https://new.corvane.example")}) {
    auto saved = vault.save_token(account, "other");
    ASSERT_FALSE(saved.ok()) << account;
    EXPECT_THAT(saved.error(), StartsWith("无法写入系统钥匙串：系统钥匙串已锁定。"));
    EXPECT_THAT(saved.error(), HasSubstr("\nCouldn't access platform secure storage: "));
  }
  vault.delete_token(stored);
  // delete_token reports nothing, so the store is asked directly; the count includes locked items.
  EXPECT_EQ(items_for(stored), 1) << "the locked item must stay as it was";
}

// Runs on a bus without a secret service, and with no bus at all.
TEST(Unreachable, SaveFailsOpeningTheStoreAndLoadFindsNothing) {
  SecretServiceVault vault;
  vault.prepare();  // fails quietly; each command still meets the failure itself
  const std::string account = "https://corvane.example";
  auto saved = vault.save_token(account, "tok");
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error(), StartsWith("无法访问系统钥匙串：没有找到系统钥匙串服务。"));
  const std::string detail = "\nCouldn't access platform secure storage: ";
  // Has to be fatal: if the text were missing, find would return npos and the sum below would wrap
  // around.
  ASSERT_THAT(saved.error(), HasSubstr(detail));
  // The position plus the length is where the fixed wording ends. A fixed part ending at byte 100
  // needs a total size of at least 101, so a message with nothing after the colon fails.
  EXPECT_GT(saved.error().size(), saved.error().find(detail) + detail.size())
      << "the system's own message follows";
  EXPECT_EQ(vault.load_token(account), std::nullopt);
  // There is no result to check; the test is that the call returns without a store to talk to.
  vault.delete_token(account);
}

}  // namespace
}  // namespace corvane::platform
