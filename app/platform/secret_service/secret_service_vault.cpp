#include "app/platform/secret_service/secret_service_vault.hpp"

#include <libsecret/secret.h>

#include <string_view>
#include <utility>

#include "app/platform/glib_handles.hpp"
#include "core/build_info.hpp"
#include "core/text.hpp"

namespace corvane::platform {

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

constexpr std::string_view open_prefix = "无法访问系统钥匙串：";
constexpr std::string_view write_prefix = "无法写入系统钥匙串：";
constexpr std::string_view unusable = "Couldn't access platform secure storage: ";
constexpr std::string_view failure = "Platform secure storage failure: ";

// No bus, no secret service on it, a service that went away or a locked
// keyring: the store as a whole cannot be used. Anything else is a failure of
// the one operation.
bool store_unusable(const GError& e) {
  return e.domain == G_IO_ERROR || e.domain == G_DBUS_ERROR ||
         g_error_matches(&e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
}

std::string describe(const GError* e) {
  const char* message = (e && e->message) ? e->message : "unknown error";
  return std::string(e && store_unusable(*e) ? unusable : failure) + message;
}

std::string locked_description() {
  return std::string(unusable) + "The keyring is locked";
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

Result<ServicePtr, std::string> connect() {
  GErrorPtr error;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, GErrorOut(error)));
  if (!service) return fail(describe(error.get()));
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
  // the unlock flag can raise a desktop password prompt and block the caller.
  Result<ItemList, std::string> find(SecretService* service, const std::string& account,
                                     bool load_secrets) const {
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GErrorPtr error;
    GList* items = secret_service_search_sync(service, &schema, attributes(account).get(), flags,
                                              nullptr, GErrorOut(error));
    if (error) return fail(describe(error.get()));
    return ItemList(items);
  }

  std::string name;
  SecretSchema schema{};
};

SecretServiceVault::SecretServiceVault() : schema_(std::make_unique<Schema>()) {}
SecretServiceVault::~SecretServiceVault() = default;

Status<std::string> SecretServiceVault::save_token(const std::string& account,
                                                   const std::string& token) {
  if (auto problem = validate_attributes(account); !problem.empty())
    return fail(std::string(open_prefix) + problem);
  auto service = connect();
  if (!service) return fail(std::string(open_prefix) + service.error());

  auto write_failed = [](std::string description) {
    return fail(std::string(write_prefix) + std::move(description));
  };
  auto items = schema_->find(service->get(), account, false);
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
    if (!secret_item_set_secret_sync(SECRET_ITEM(node->data), value.get(), nullptr, GErrorOut(error)))
      return write_failed(describe(error.get()));
    return Unit{};
  }
  // The item exists but sits in a locked keyring: a new one beside it would
  // leave two tokens for one server once the keyring is unlocked again.
  if (any_locked) return write_failed(locked_description());

  // Storing into a missing or locked default keyring makes the service ask
  // the user (create or unlock), so look first and refuse instead.
  CollectionPtr collection(secret_collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, GErrorOut(error)));
  if (error) return write_failed(describe(error.get()));
  if (!collection) return write_failed(std::string(unusable) + "There is no default keyring");
  if (secret_collection_get_locked(collection.get())) return write_failed(locked_description());

  const std::string label = std::string(build::product_name) + " (" + account + ")";
  if (!secret_service_store_sync(service->get(), &schema_->schema,
                                 schema_->attributes(account).get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), nullptr, GErrorOut(error)))
    return write_failed(describe(error.get()));
  return Unit{};
}

std::optional<std::string> SecretServiceVault::load_token(const std::string& account) {
  if (!validate_attributes(account).empty()) return std::nullopt;
  auto service = connect();
  if (!service) return std::nullopt;
  auto items = schema_->find(service->get(), account, true);
  if (!items) return std::nullopt;
  for (GList* node = items->get(); node; node = node->next) {
    // A locked item reads as no token: its secret is not loaded, and asking
    // for it would mean a prompt.
    if (is_locked(node)) continue;
    ValuePtr value(secret_item_get_secret(SECRET_ITEM(node->data)));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string token(bytes, length);
    if (!is_utf8(token)) return std::nullopt;
    return token;
  }
  return std::nullopt;
}

void SecretServiceVault::delete_token(const std::string& account) {
  if (!validate_attributes(account).empty()) return;
  auto service = connect();
  if (!service) return;
  auto items = schema_->find(service->get(), account, false);
  if (!items) return;
  for (GList* node = items->get(); node; node = node->next) {
    if (is_locked(node)) continue;
    GErrorPtr ignored;
    secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, GErrorOut(ignored));
  }
}

void SecretServiceVault::prepare() {
  // libsecret keeps the connected service for the process (until its bus
  // name goes away), so every later connect() is answered from that.
  (void)connect();
}

}  // namespace corvane::platform
