#pragma once

// The session vault on the freedesktop Secret Service (gnome-keyring, KWallet)
// through libsecret. One item per server address: attributes service (the
// bundle identifier) and account (the address, byte for byte), secret = the
// token's UTF-8 bytes. No GLib type leaks out of this header.

#include <memory>
#include <optional>
#include <string>

#include "app/state/session_vault.hpp"

namespace corvane::platform {

class SecretServiceVault final : public SessionVault {
 public:
  SecretServiceVault();
  ~SecretServiceVault() override;
  SecretServiceVault(const SecretServiceVault&) = delete;
  SecretServiceVault& operator=(const SecretServiceVault&) = delete;

  Status<std::string> save_token(const std::string& account, const std::string& token) override;
  std::optional<std::string> load_token(const std::string& account) override;
  void delete_token(const std::string& account) override;
  void prepare() override;

  // Longest attribute value accepted (bytes). The Secret Service itself sets
  // no bound; this one keeps an absurd address from being shipped across the
  // bus into every search. Real server addresses stay far below it.
  static constexpr std::size_t attribute_limit = 4096;

 private:
  struct Schema;
  std::unique_ptr<Schema> schema_;
};

}  // namespace corvane::platform
