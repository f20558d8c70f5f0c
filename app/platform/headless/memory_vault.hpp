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
  Status<std::string> save_token(const std::string& account, const std::string& token) override {
    std::lock_guard lock(mutex_);
    if (save_error_) return fail(*save_error_);
    tokens_[account] = token;
    return Unit{};
  }
  std::optional<std::string> load_token(const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return std::nullopt;
    auto it = tokens_.find(account);
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
  }
  void delete_token(const std::string& account) override {
    std::lock_guard lock(mutex_);
    tokens_.erase(account);
  }

  // Every save fails with `error` (e.g. "无法写入系统钥匙串：…") until reset.
  void fail_saves(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    save_error_ = std::move(error);
  }
  // Every load finds nothing, as with a locked store.
  void set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
  }
  std::map<std::string, std::string> tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> tokens_;
  std::optional<std::string> save_error_;
  bool unavailable_ = false;
};

}  // namespace corvane
