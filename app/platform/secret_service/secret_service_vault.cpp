#include "app/platform/secret_service/secret_service_vault.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

#include "app/platform/glib_handles.hpp"
#include "core/build_info.hpp"
#include "core/text.hpp"

namespace corvane::platform {

// What went wrong, before it is put into words for one operation.
struct SecretServiceVault::Problem {
  VaultFault::Kind kind;
  std::string detail;
};

namespace {

// --- owned GLib/libsecret handles --------------------------------------------

struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

using ServicePtr = GObjectPtr<SecretService>;
using CollectionPtr = GObjectPtr<SecretCollection>;
using ItemList = std::unique_ptr<GList, ItemListFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

constexpr std::string_view unusable = "Couldn't access platform secure storage: ";
constexpr std::string_view failure = "Platform secure storage failure: ";

using Problem = SecretServiceVault::Problem;
template <class T>
using Try = Result<T, Problem>;

VaultFault fault(std::string_view prefix, const Problem& problem) {
  return vault_fault(problem.kind, prefix, problem.detail);
}

// The cancellable of one operation, cancelled when `bound` has passed: every
// D-Bus call libsecret makes for the operation takes it, so a secret service
// that stalls costs the caller at most the bound. libsecret's synchronous
// calls spin a private main context, so the timer runs on its own thread.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds bound)
      : cancellable_(g_cancellable_new()),
        timer_([cancellable = cancellable_, bound](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          if (!wake.wait_for(lock, stop, bound, [&stop] { return stop.stop_requested(); }))
            g_cancellable_cancel(cancellable.get());
        }) {}

  GCancellable* get() const { return cancellable_.get(); }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::jthread timer_;  // joined before the cancellable goes
};

std::string seconds(std::chrono::milliseconds bound) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
}

// No bus or no secret service on it: the store as a whole is missing. A
// locked keyring and a silent service are told apart; anything else is a
// failure of the one operation.
Problem problem(const GError* e, const Deadline& deadline) {
  if (deadline.passed())
    return {VaultFault::Kind::NoAnswer,
            std::string(unusable) + "no answer from the secret service within " +
                seconds(SecretServiceVault::call_bound)};
  const char* message = (e && e->message) ? e->message : "unknown error";
  if (e && g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
    return {VaultFault::Kind::Locked, std::string(unusable) + message};
  if (e && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
            g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
            g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)))
    return {VaultFault::Kind::NoAnswer, std::string(unusable) + message};
  if (e && (e->domain == G_IO_ERROR || e->domain == G_DBUS_ERROR))
    return {VaultFault::Kind::Unreachable, std::string(unusable) + message};
  return {VaultFault::Kind::Refused, std::string(failure) + message};
}

Problem locked() { return {VaultFault::Kind::Locked, std::string(unusable) + "The keyring is locked"}; }

Problem no_default_keyring(std::string_view why) {
  return {VaultFault::Kind::NoKeyring, std::string(unusable) + std::string(why)};
}

// The keychain layer's own validation of one attribute; empty when valid.
std::string attribute_problem(std::string_view name, std::string_view value) {
  if (value.empty()) return "Attribute " + std::string(name) + " is invalid: cannot be empty";
  if (value.size() > SecretServiceVault::attribute_limit)
    return "Attribute '" + std::string(name) + "' is longer than platform limit of " +
           std::to_string(SecretServiceVault::attribute_limit) + " chars";
  // D-Bus strings must be UTF-8 without NUL; anything else would not reach
  // the store byte for byte (GLib refuses it, or cuts it at the NUL).
  if (!is_utf8(value) || value.find('\0') != std::string_view::npos)
    return "Attribute " + std::string(name) + " is invalid: must be UTF-8 text without NUL";
  return {};
}

std::string validate_attributes(std::string_view account) {
  if (auto p = attribute_problem("service", build::bundle_identifier); !p.empty()) return p;
  // Stored under the attribute "account" (the schema below; renaming it would
  // make every stored sign-in unreadable), but described as "user": the
  // descriptions are the keychain layer's texts, which call it that, and the
  // pages show them unchanged.
  return attribute_problem("user", account);
}

Try<ServicePtr> connect(const Deadline& deadline) {
  GErrorPtr error;
  ServicePtr service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), GErrorOut(error)));
  if (!service) return fail(problem(error.get(), deadline));
  return service;
}

bool is_locked(GList* node) { return secret_item_get_locked(SECRET_ITEM(node->data)); }

}  // namespace

struct SecretServiceVault::Schema {
  Schema() : name(std::string(build::bundle_identifier) + ".SessionToken") {
    schema.name = name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  // The attribute table borrows `account`, which must outlive it.
  AttributesPtr attributes(const std::string& account) const {
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(build::bundle_identifier.data()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
  }

  // Every matching item, locked ones included. Never unlocks: searching with
  // the unlock flag would raise a desktop password prompt in the caller.
  Try<ItemList> find(SecretService* service, const std::string& account, bool load_secrets,
                     const Deadline& deadline) const {
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GErrorPtr error;
    GList* items = secret_service_search_sync(service, &schema, attributes(account).get(), flags,
                                              deadline.get(), GErrorOut(error));
    if (error) return fail(problem(error.get(), deadline));
    return ItemList(items);
  }

  std::string name;
  SecretSchema schema{};
};

// Asks to unlock share one prompt: whoever comes while one waits takes its
// answer instead of raising a second.
struct SecretServiceVault::Prompting {
  std::mutex one_at_a_time;
  std::mutex mutex;  // guards the members below
  std::uint64_t rounds = 0;
  std::optional<Problem> last;  // the last round's answer; nothing = unlocked
  GCancellable* waiting = nullptr;
  bool stopped = false;
};

SecretServiceVault::SecretServiceVault()
    : schema_(std::make_unique<Schema>()), prompting_(std::make_unique<Prompting>()) {}
SecretServiceVault::~SecretServiceVault() = default;

namespace {

// Reads without ever prompting. A locked item is not "no token".
Try<std::optional<std::string>> token_of(GList* items) {
  bool any_locked = false;
  for (GList* node = items; node; node = node->next) {
    if (is_locked(node)) {
      any_locked = true;
      continue;
    }
    ValuePtr value(secret_item_get_secret(SECRET_ITEM(node->data)));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string token(bytes, length);
    if (!is_utf8(token)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(token));
  }
  if (any_locked) return fail(locked());
  return std::optional<std::string>();
}

}  // namespace

Result<std::optional<std::string>, VaultFault> SecretServiceVault::read_token(
    const std::string& account, Unlock unlock) {
  if (!validate_attributes(account).empty()) return std::optional<std::string>();
  auto read = [&]() -> Try<std::optional<std::string>> {
    Deadline deadline(call_bound);
    auto service = connect(deadline);
    if (!service) return fail(std::move(service.error()));
    auto items = schema_->find(service->get(), account, true, deadline);
    if (!items) return fail(std::move(items.error()));
    return token_of(items->get());
  };
  auto token = read();
  if (!token && token.error().kind == VaultFault::Kind::Locked && unlock == Unlock::Ask) {
    if (auto unlocked = unlock_shared(account); !unlocked) return fail(fault(vault_read_prefix, unlocked.error()));
    token = read();
  }
  if (!token) return fail(fault(vault_read_prefix, token.error()));
  return std::move(*token);
}

Status<VaultFault> SecretServiceVault::write_token(const std::string& account,
                                                   const std::string& token, Unlock unlock) {
  if (auto invalid = validate_attributes(account); !invalid.empty())
    return fail(VaultFault{VaultFault::Kind::Refused, std::string(vault_open_prefix) + invalid});
  auto written = write_now(account, token);
  const auto kind = written ? VaultFault::Kind::Refused : written.error().kind;
  if ((kind == VaultFault::Kind::Locked || kind == VaultFault::Kind::NoKeyring) && unlock == Unlock::Ask) {
    if (auto unlocked = unlock_shared(account); !unlocked)
      return fail(fault(vault_write_prefix, unlocked.error()));
    written = write_now(account, token);
  }
  return written;
}

Status<VaultFault> SecretServiceVault::write_now(const std::string& account,
                                                 const std::string& token) {
  Deadline deadline(call_bound);
  auto service = connect(deadline);
  if (!service) return fail(fault(vault_open_prefix, service.error()));

  auto write_failed = [](const Problem& p) { return fail(fault(vault_write_prefix, p)); };
  auto items = schema_->find(service->get(), account, false, deadline);
  if (!items) return write_failed(items.error());

  ValuePtr value(secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
  GErrorPtr error;
  bool any_locked = false;
  for (GList* node = items->get(); node; node = node->next) {
    if (is_locked(node)) {
      any_locked = true;
      continue;
    }
    // Replace in place: the item keeps its identity, label and collection.
    if (!secret_item_set_secret_sync(SECRET_ITEM(node->data), value.get(), deadline.get(),
                                     GErrorOut(error)))
      return write_failed(problem(error.get(), deadline));
    return Unit{};
  }
  // The item exists but sits in a locked keyring: a new one beside it would
  // leave two tokens for one server once the keyring is unlocked again.
  if (any_locked) return write_failed(locked());

  // Storing into a missing or locked default keyring makes the service ask
  // the user (create or unlock), so look first and refuse instead: asking
  // is unlock_now's, for callers that may wait for the user.
  CollectionPtr collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, deadline.get(),
                                                            GErrorOut(error)));
  if (error) return write_failed(problem(error.get(), deadline));
  if (!collection)
    return write_failed(no_default_keyring("There is no default keyring"));
  if (secret_collection_get_locked(collection.get())) return write_failed(locked());

  const std::string label = std::string(build::product_name) + " (" + account + ")";
  if (!secret_service_store_sync(service->get(), &schema_->schema,
                                 schema_->attributes(account).get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), deadline.get(), GErrorOut(error)))
    return write_failed(problem(error.get(), deadline));
  return Unit{};
}

Status<VaultFault> SecretServiceVault::remove_token(const std::string& account) {
  if (!validate_attributes(account).empty()) return Unit{};
  Deadline deadline(call_bound);
  auto removal_failed = [](const Problem& p) { return fail(fault(vault_remove_prefix, p)); };
  auto service = connect(deadline);
  if (!service) return removal_failed(service.error());
  auto items = schema_->find(service->get(), account, false, deadline);
  if (!items) return removal_failed(items.error());
  bool any_locked = false;
  for (GList* node = items->get(); node; node = node->next) {
    // Never removed behind a locked keyring: that would need a prompt.
    if (is_locked(node)) {
      any_locked = true;
      continue;
    }
    GErrorPtr error;
    if (!secret_item_delete_sync(SECRET_ITEM(node->data), deadline.get(), GErrorOut(error)))
      return removal_failed(problem(error.get(), deadline));
  }
  if (any_locked) return removal_failed(locked());
  return Unit{};
}

Status<VaultFault> SecretServiceVault::unlock(const std::string& account) {
  if (!validate_attributes(account).empty()) return Unit{};
  auto unlocked = unlock_shared(account);
  if (!unlocked) return fail(fault(vault_open_prefix, unlocked.error()));
  return Unit{};
}

Status<Problem> SecretServiceVault::unlock_shared(const std::string& account) {
  Prompting& p = *prompting_;
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(p.mutex);
    seen = p.rounds;
  }
  std::lock_guard one(p.one_at_a_time);
  {
    std::lock_guard lock(p.mutex);
    if (p.rounds != seen) {
      if (p.last) return fail(*p.last);
      return Unit{};
    }
  }
  auto answer = unlock_now(account);
  std::lock_guard lock(p.mutex);
  ++p.rounds;
  p.last = answer ? std::nullopt : std::optional<Problem>(answer.error());
  return answer;
}

Status<Problem> SecretServiceVault::unlock_now(const std::string& account) {
  Deadline deadline(call_bound);
  auto service = connect(deadline);
  if (!service) return fail(std::move(service.error()));
  auto items = schema_->find(service->get(), account, false, deadline);
  if (!items) return fail(std::move(items.error()));

  // The token's own item when it exists; otherwise the default keyring, where
  // a new token would go, or, where there is none, a new one made default.
  GList* objects = nullptr;
  std::unique_ptr<GList, decltype(&g_list_free)> borrowed(nullptr, g_list_free);
  for (GList* node = items->get(); node; node = node->next)
    if (is_locked(node)) objects = g_list_prepend(objects, node->data);
  CollectionPtr collection;
  if (!objects) {
    GErrorPtr error;
    collection = CollectionPtr(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                SECRET_COLLECTION_NONE, deadline.get(),
                                                                GErrorOut(error)));
    if (error) return fail(problem(error.get(), deadline));
    if (collection && secret_collection_get_locked(collection.get()))
      objects = g_list_prepend(objects, collection.get());
  }
  borrowed.reset(objects);
  const bool create = !objects && !collection;
  if (!objects && !create) return Unit{};

  // The user takes as long as they need, within reason; shutting down ends
  // the wait at once.
  Deadline prompt(prompt_bound);
  {
    std::lock_guard lock(prompting_->mutex);
    if (prompting_->stopped) return fail(Problem{VaultFault::Kind::Dismissed, "Shutting down"});
    prompting_->waiting = prompt.get();
  }
  GErrorPtr error;
  gint count = 0;
  if (create) {
    // The service asks the user for the new keyring's password, where the
    // desktop runs a prompter; without one the creation fails.
    collection = CollectionPtr(secret_collection_create_sync(service->get(), "默认钥匙串", SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_CREATE_NONE, prompt.get(),
                                                             GErrorOut(error)));
  } else {
    GList* unlocked = nullptr;
    count = secret_service_unlock_sync(service->get(), objects, prompt.get(), &unlocked, GErrorOut(error));
    g_list_free_full(unlocked, g_object_unref);
  }
  {
    std::lock_guard lock(prompting_->mutex);
    prompting_->waiting = nullptr;
  }
  const bool cancelled = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (create) {
    if (collection) return Unit{};
    // A dismissed prompt reaches libsecret as a collection at "/", which it
    // then fails to find: either way no keyring came of it.
    std::string why = "No default keyring was created";
    if (error && !cancelled && error->message) why += std::string(" (") + error->message + ")";
    return fail(no_default_keyring(why));
  }
  if (error && !cancelled) return fail(problem(error.get(), prompt));
  if (error || count < static_cast<gint>(g_list_length(objects)))
    return fail(Problem{VaultFault::Kind::Dismissed, std::string(unusable) + "The unlock prompt was dismissed"});
  return Unit{};
}

void SecretServiceVault::prepare() {
  // libsecret keeps the connected service for the process (until its bus
  // name goes away), so every later connect() is answered from that.
  Deadline deadline(call_bound);
  (void)connect(deadline);
}

void SecretServiceVault::stop_prompting() {
  std::lock_guard lock(prompting_->mutex);
  prompting_->stopped = true;
  if (prompting_->waiting) g_cancellable_cancel(prompting_->waiting);
}

}  // namespace corvane::platform
