#pragma once

// A session vault in memory, for tests. Thread-safe; failures can be
// switched on to stand for a locked or missing secret store.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/state/session_vault.hpp"

namespace corvane {

class MemoryVault final : public SessionVault {
 public:
  Result<std::optional<std::string>, VaultFault> read_token(const std::string& account,
                                                            Unlock unlock) override {
    if (auto locked = still_locked(unlock, vault_read_prefix)) return fail(std::move(*locked));
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(account);
    if (it == tokens_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status<VaultFault> write_token(const std::string& account, const std::string& token,
                                 Unlock unlock) override {
    std::lock_guard lock(mutex_);
    if (save_error_) return fail(VaultFault{VaultFault::Kind::Refused, *save_error_});
    if (locked_) {
      if (unlock == Unlock::Never || !unlock_locked()) return fail(locked_fault(unlock, vault_write_prefix));
    }
    tokens_[account] = token;
    return Unit{};
  }
  Status<VaultFault> remove_token(const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (locked_) return fail(locked_fault(Unlock::Never, vault_remove_prefix));
    tokens_.erase(account);
    return Unit{};
  }
  Status<VaultFault> unlock(const std::string&) override {
    std::lock_guard lock(mutex_);
    if (locked_ && !unlock_locked()) return fail(locked_fault(Unlock::Ask, vault_read_prefix));
    return Unit{};
  }

  // Every save fails with `error` (e.g. "无法写入系统钥匙串：…") until reset.
  void fail_saves(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    save_error_ = std::move(error);
  }
  // The store is locked: nothing can be read, written or removed. An ask to
  // unlock unlocks it when `unlockable`, as when the user types the password.
  void set_unavailable(bool locked, bool unlockable = false) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
    unlockable_ = unlockable;
  }
  std::map<std::string, std::string> tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
  }
  // How often somebody asked to unlock the store.
  int unlock_asks() const {
    std::lock_guard lock(mutex_);
    return unlock_asks_;
  }

 private:
  std::optional<VaultFault> still_locked(Unlock unlock, std::string_view prefix) {
    std::lock_guard lock(mutex_);
    if (!locked_ || (unlock == Unlock::Ask && unlock_locked())) return std::nullopt;
    return locked_fault(unlock, prefix);
  }
  // Needs mutex_.
  bool unlock_locked() {
    ++unlock_asks_;
    if (unlockable_) locked_ = false;
    return !locked_;
  }
  static VaultFault locked_fault(Unlock asked, std::string_view prefix) {
    return vault_fault(asked == Unlock::Ask ? VaultFault::Kind::Dismissed : VaultFault::Kind::Locked,
                       prefix, "memory vault locked");
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> tokens_;
  std::optional<std::string> save_error_;
  bool locked_ = false;
  bool unlockable_ = false;
  int unlock_asks_ = 0;
};

}  // namespace corvane
