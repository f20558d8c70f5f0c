#pragma once

// Where the access token lives: one secret per server address, in the
// system's secret store. There is no other copy of the token anywhere.

#include <optional>
#include <string>

#include "core/result.hpp"

namespace corvane {

class SessionVault {
 public:
  virtual ~SessionVault() = default;
  // Creates or replaces the token for `account` (the server address).
  // Fails with "无法访问系统钥匙串：…" or "无法写入系统钥匙串：…".
  virtual Status<std::string> save_token(const std::string& account, const std::string& token) = 0;
  // The token, or nothing on any failure (missing, locked, refused, not UTF-8).
  virtual std::optional<std::string> load_token(const std::string& account) = 0;
  // Removes the token; never fails.
  virtual void delete_token(const std::string& account) = 0;
  // Called once off the main thread at start-up, so that the first command
  // that reads the store on the main thread does not pay for connecting to
  // it. A failure here is left for that command to meet.
  virtual void prepare() {}
};

}  // namespace corvane
