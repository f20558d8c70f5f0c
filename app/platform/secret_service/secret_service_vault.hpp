#pragma once

// The session vault on the freedesktop Secret Service (gnome-keyring, KWallet)
// through libsecret. One item per server address: attributes service (the
// bundle identifier) and account (the address, byte for byte), secret = the
// token's UTF-8 bytes. No GLib type leaks out of this header.

#include <chrono>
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

  Result<std::optional<std::string>, VaultFault> read_token(const std::string& account,
                                                            Unlock unlock) override;
  Status<VaultFault> write_token(const std::string& account, const std::string& token,
                                 Unlock unlock) override;
  Status<VaultFault> remove_token(const std::string& account) override;
  Status<VaultFault> unlock(const std::string& account) override;
  void prepare() override;
  void stop_prompting() override;

  // Longest attribute value accepted (bytes). The Secret Service itself sets
  // no bound; this one keeps an absurd address from being shipped across the
  // bus into every search. Real server addresses stay far below it.
  static constexpr std::size_t attribute_limit = 4096;

  // Longest wait for the secret service to answer one operation. The main
  // thread's commands read the store, so a stalled service must cost them
  // little; a working one answers in milliseconds.
  static constexpr std::chrono::milliseconds call_bound{2500};
  // Longest wait for the user to answer an unlock prompt.
  static constexpr std::chrono::milliseconds prompt_bound{std::chrono::minutes(5)};

  // Defined beside the code that uses them.
  struct Problem;
  struct Schema;
  struct Prompting;

 private:
  Status<VaultFault> write_now(const std::string& account, const std::string& token);
  Status<Problem> unlock_shared(const std::string& account);
  Status<Problem> unlock_now(const std::string& account);

  std::unique_ptr<Schema> schema_;
  std::unique_ptr<Prompting> prompting_;
};

}  // namespace corvane::platform
