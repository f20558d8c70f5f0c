#pragma once

// Where the access token lives: one secret per server address, in the
// system's secret store. There is no other copy of the token anywhere.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

// Why the secret store could not do what was asked. `text` is whole: a fixed
// prefix, a Chinese sentence saying what is wrong and what to do, and, after
// a line break, the store's own description as small print.
struct VaultFault {
  enum class Kind {
    Unreachable,  // no session bus, or no secret service on it
    Locked,       // the keyring is locked
    Dismissed,    // locked, and the user declined to unlock it
    NoAnswer,     // the secret service did not answer in time
    NoKeyring,    // the service runs, but has no default keyring to store into
    Refused,      // any other failure of the one operation
  };
  Kind kind;
  std::string text;
};

// The prefixes a fault's text starts with, by the step that failed.
inline constexpr std::string_view vault_open_prefix = "无法访问系统钥匙串：";
inline constexpr std::string_view vault_write_prefix = "无法写入系统钥匙串：";
inline constexpr std::string_view vault_read_prefix = "无法读取系统钥匙串：";
inline constexpr std::string_view vault_remove_prefix = "无法从系统钥匙串删除登录：";

// A fault of `kind` after `prefix`: the sentence for the kind, then `detail`
// (the store's own words) on a line of its own.
VaultFault vault_fault(VaultFault::Kind kind, std::string_view prefix, std::string_view detail);

// Whether a call may ask the secret service to unlock a locked keyring, or
// to create a default one where there is none. The desktop then shows its
// own password prompt and the call waits for the user: only worker threads
// may ask, never the main thread.
enum class Unlock { Never, Ask };

class SessionVault {
 public:
  virtual ~SessionVault() = default;

  // The token; nothing when no token is stored; a fault when the store could
  // not tell (locked, unreachable, no answer). A locked store is never "no
  // token": callers report it instead of a sign-out.
  virtual Result<std::optional<std::string>, VaultFault> read_token(const std::string& account,
                                                                    Unlock unlock) = 0;
  // Creates or replaces the token for `account` (the server address). Fails
  // with "无法访问系统钥匙串：…" or "无法写入系统钥匙串：…".
  virtual Status<VaultFault> write_token(const std::string& account, const std::string& token,
                                         Unlock unlock) = 0;
  // Removes the token. Never prompts; a locked item stays as it is and is
  // reported, so that a sign-out that did not happen is not shown as one.
  virtual Status<VaultFault> remove_token(const std::string& account) = 0;
  // Asks the secret service to unlock what holds `account`'s token, or to
  // create a default keyring where there is none (the desktop prompts), and
  // waits for the answer. Off the main thread only.
  // Asks made while one is waiting share its answer: one prompt at a time.
  virtual Status<VaultFault> unlock(const std::string& account) = 0;

  // Called once off the main thread at start-up, so that the first command
  // that reads the store on the main thread does not pay for connecting to
  // it. A failure here is left for that command to meet.
  virtual void prepare() {}
  // Ends a prompt still waiting, so that shutting down does not wait for the
  // user. Later asks fail at once.
  virtual void stop_prompting() {}

  // The short forms, never prompting.
  Status<std::string> save_token(const std::string& account, const std::string& token) {
    auto written = write_token(account, token, Unlock::Never);
    if (!written) return fail(std::move(written.error().text));
    return Unit{};
  }
  // The token, or nothing on any failure (missing, locked, refused, not UTF-8).
  std::optional<std::string> load_token(const std::string& account) {
    auto token = read_token(account, Unlock::Never);
    return token ? std::move(*token) : std::nullopt;
  }
  void delete_token(const std::string& account) { (void)remove_token(account); }
};

}  // namespace corvane
