/*
 * Keeps a user name and password as one JSON object in the session vault, under an account name
 * made from the origin and the kind of asker. Saving and loading build that name the same way, so
 * both need the same origin text and the same for_proxy to meet.
 */
#include "app/state/saved_passwords.hpp"

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace corvane {

std::string saved_password_account(std::string_view origin, bool for_proxy) {
  // Server addresses are http(s) URLs: a name with another scheme in front
  // never meets a token's.
  return std::string(for_proxy ? "proxy-password:" : "http-password:") + std::string(origin);
}

std::optional<SavedPassword> load_saved_password(SessionVault& vault, std::string_view origin, bool for_proxy) {
  auto secret = vault.load_token(saved_password_account(origin, for_proxy));
  if (!secret) return std::nullopt;
  auto parsed = read_json<nlohmann::json>(*secret);
  // Text that does not parse, a non-object and a missing or non-string member all read as nothing
  // kept, never as half a login.
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto user = parsed->find("user");
  auto password = parsed->find("password");
  if (user == parsed->end() || password == parsed->end() || !user->is_string() || !password->is_string())
    return std::nullopt;
  return SavedPassword{user->get<std::string>(), password->get<std::string>()};
}

Status<std::string> save_password(SessionVault& vault, std::string_view origin, bool for_proxy,
                                  const SavedPassword& saved) {
  const nlohmann::json secret{{"user", saved.user}, {"password", saved.password}};
  // The replace handler puts U+FFFD where the text is not valid UTF-8; the default handler would
  // throw there.
  return vault.save_token(saved_password_account(origin, for_proxy),
                          secret.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace corvane
