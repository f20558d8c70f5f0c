#pragma once

// The one managed state of the application, shared by the main thread and the
// worker pool. Each setting sits behind its own lock; settings_table.hpp
// lists the settings, one row each.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/cookie_store.hpp"
#include "app/state/locked.hpp"
#include "app/state/permission_store.hpp"
#include "app/state/policy.hpp"
#include "app/state/session_copies.hpp"
#include "app/state/setting_fields.hpp"
#include "app/state/settings_store.hpp"
#include "core/update/manifest.hpp"

namespace corvane {

class CancelNotifier;  // core/cancel_notifier.hpp

// Start-up values derived from the stored settings and the administrator's
// policy, with what they were derived from.
struct InitialValues {
#define CORVANE_INITIAL_MEMBER(member, view, Stored, Live, ...) Live member = {};
  CORVANE_SETTINGS(CORVANE_INITIAL_MEMBER)
#undef CORVANE_INITIAL_MEMBER
  Persisted stored = {};
  Policy policy = {};
};

// Each setting's value: locked by the policy, else what settings.json holds
// (when its rule takes it), else the policy's default, else the built-in one.
InitialValues derive_initial_values(const Persisted& stored, const Policy& policy = {});

// $XDG_CONFIG_HOME (else $HOME/.config) joined with the bundle identifier;
// "." when there is no home. Relative or empty variables count as unset.
std::filesystem::path config_directory();

// $XDG_STATE_HOME (else $HOME/.local/state) joined with the bundle
// identifier: where the log lives. Empty when there is no home.
std::filesystem::path state_directory();

struct AppState {
  // `update_public_key` is the build's key; only a testing build's own tests
  // give another.
  AppState(std::filesystem::path settings_path, const InitialValues& initial,
           std::optional<std::string> update_public_key = std::nullopt);

  const std::filesystem::path settings_path;
  // The minisign key update packages must be signed with (base64 of the
  // .pub file); empty turns self-update off.
  const std::string update_public_key;
#define CORVANE_LIVE_MEMBER(member, view, Stored, Live, ...) Locked<Live> member;
  CORVANE_SETTINGS(CORVANE_LIVE_MEMBER)
#undef CORVANE_LIVE_MEMBER
  // The administrator's policy, as start-up read it.
  const Policy policy;
  // settings.json as start-up read it. A save writes it back for a setting
  // the user has not chosen in this run: a locked one, whose value in effect
  // is the administrator's, or one still at the policy's default.
  const Persisted stored_at_start;
  // The update the last successful check found, kept until it is installed
  // or dropped. Held only to copy, store or empty it, never across a transfer.
  Locked<std::optional<UpdateRecord>> pending_update;
  Locked<std::shared_ptr<CancelNotifier>> chat_cancel;
  // What the user allowed or refused pages (permissions.json beside
  // settings.json).
  PermissionStore permissions{settings_path.parent_path() / permissions_file_name};
  // The copies of the stored sign-in this run put into pages' storage.
  Locked<SessionCopies> session_copies;
  // Set at start-up when settings.json was there but could not be used.
  // Bookkeeping of the file rather than a setting: the save, which sees the
  // state as const, notes here where it kept the old file.
  mutable Locked<std::optional<UnreadableSettings>> unreadable_settings;
  // Held by every save of settings.json from its snapshot of the settings to
  // its rename, so that saves from the main thread and from the worker pool
  // reach the file in the order they read the settings. Taken before, never
  // while holding, any other lock of this state.
  mutable std::mutex settings_save;
  // Set at start-up when the cookie store could not be used as it was,
  // until the user closes the notice about it.
  Locked<std::optional<CookieStoreCheck>> cookie_store_notice;
};

}  // namespace corvane
