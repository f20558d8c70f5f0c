#pragma once

// Whether the engine's sandbox for web processes (bubblewrap with its own
// namespaces, a seccomp filter and xdg-dbus-proxy in front of the session
// bus) can start here. The engine aborts the whole program when bubblewrap
// fails under it, and silently runs pages unconfined when an environment
// variable says so, so the program finds out first: a trial run of
// bubblewrap with the namespaces the engine asks for, started with the
// program and taken just before the first web process, by which time GTK
// has opened the display and the trial (a few milliseconds) is over.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "app/platform/platform.hpp"

namespace corvane::platform::gtk {

// What decides the confinement, gathered from the machine.
struct SandboxFacts {
  bool disabled_by_environment = false;  // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS
  bool flatpak = false;                  // the engine uses flatpak's own sub-sandbox instead
  bool bubblewrap = false;               // the engine's bubblewrap is there
  bool dbus_proxy = false;               // and its xdg-dbus-proxy
  bool private_runtime_dir = false;      // XDG_RUNTIME_DIR: ours, 0700
  bool root = false;                     // the program runs as root
  // The trial's exit status: 0 when bubblewrap made its namespaces; none
  // when it did not run (or was stopped for taking too long).
  std::optional<int> trial_status;
};

// The confinement those facts allow.
PageConfinement judge_confinement(const SandboxFacts& facts);

// The facts of this machine and process, the trial aside.
SandboxFacts machine_facts();

class SandboxProbe {
 public:
  // Starts the trial, when the facts leave one to make.
  SandboxProbe();
  // Waits for a trial nobody asked about, so that no zombie stays behind.
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // The answer; the first call waits for the trial (two seconds at most:
  // a trial that hangs counts as failed). Thread-safe.
  PageConfinement result() const;

 private:
  mutable std::mutex mutex_;
  mutable SandboxFacts facts_;
  mutable pid_t trial_ = -1;
  mutable std::optional<PageConfinement> result_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace corvane::platform::gtk
