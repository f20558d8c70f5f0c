/*
 * Gathers facts about the machine, runs bubblewrap once as a child process and turns both into a
 * verdict on how well web pages are confined. SandboxProbe's constructor reads the facts and may
 * spawn the trial; the first result() reaps it, stores its exit status with the facts, judges them
 * and keeps the verdict for later calls. A child that was started is reaped exactly once, by
 * result() or else by the destructor.
 */
#include "app/platform/gtk/web_sandbox.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace corvane::platform::gtk {

namespace {

// Where Debian's engine looks for them: the paths are built into it, and
// another bubblewrap on PATH is never used.
constexpr char kBubblewrap[] = "/usr/bin/bwrap";
constexpr char kDbusProxy[] = "/usr/bin/xdg-dbus-proxy";
constexpr char kDisableVariable[] = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// A trial that has not ended by then is not going to help the first page.
constexpr auto kTrialLimit = std::chrono::seconds(2);

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// An unset or relative path fails. Any group or other bit fails too: 0700 & 077 is 0, but 0750 &
// 077 leaves 050.
bool private_directory(const char* path) {
  struct stat st {};
  if (path == nullptr || path[0] != '/' || ::stat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The namespaces the engine's bubblewrap makes for a web process; as
// anyone but root, bubblewrap needs a user namespace of its own for them.
pid_t start_trial() {
  // /bin/true exits 0 once it runs, so a nonzero status comes from the setup before it. The
  // read-only bind of / lets it find its libraries.
  const char* argv[] = {kBubblewrap,   "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-ipc",
                        "--ro-bind",   "/",             "/",             "--",            "/bin/true",
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, kBubblewrap, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::optional<int> wait_for_trial(pid_t pid, std::chrono::steady_clock::time_point started) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // Asked before the clock is checked, so a trial that ended in time still counts when result()
    // is first called long after the limit. Death by a signal gives no status.
    if (done == pid) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() - started > kTrialLimit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

PageConfinement judge_confinement(const SandboxFacts& facts) {
  using Level = PageConfinement::Level;
  const auto none = [](std::string reason) { return PageConfinement{Level::None, std::move(reason), 0}; };
  if (facts.disabled_by_environment) {
    return none(std::string("环境变量 ") + kDisableVariable + " 关闭了网页引擎的沙箱");
  }
  if (facts.flatpak) return {};
  if (!facts.bubblewrap) return none(std::string("找不到 ") + kBubblewrap + "（未安装 bubblewrap）");
  if (!facts.dbus_proxy) return none(std::string("找不到 ") + kDbusProxy + "（未安装 xdg-dbus-proxy）");
  if (!facts.private_runtime_dir) return none("XDG_RUNTIME_DIR 未设置，或不是只有本用户能进入的目录");
  // An empty optional also differs from 0, so a trial that failed to spawn, was killed or timed
  // out lands here like a nonzero exit.
  if (facts.trial_status != 0) {
    return none("bubblewrap 无法创建沙箱所需的命名空间（本机可能不允许非特权用户命名空间）");
  }
  // Comes after the trial check: root with a failed trial gets None, not Partial.
  if (facts.root) {
    return {Level::Partial, "程序以 root 身份运行，网页进程会保留 root 的权限，沙箱挡不住它", 0};
  }
  return {};
}

SandboxFacts machine_facts() {
  SandboxFacts facts;
  const char* disabled = std::getenv(kDisableVariable);
  // Unset, empty and "0" leave the sandbox on; any other value, such as "1", counts as disabled.
  facts.disabled_by_environment = disabled != nullptr && *disabled != '\0' && std::string(disabled) != "0";
  facts.flatpak = ::access("/.flatpak-info", F_OK) == 0;
  facts.bubblewrap = executable(kBubblewrap);
  facts.dbus_proxy = executable(kDbusProxy);
  facts.private_runtime_dir = private_directory(std::getenv("XDG_RUNTIME_DIR"));
  facts.root = ::geteuid() == 0;
  return facts;
}

// These conditions mirror the early returns of judge_confinement, which come before it reads
// trial_status. Skipping the trial in any other case would be judged as a failure.
SandboxProbe::SandboxProbe() : facts_(machine_facts()) {
  // A trial only where its answer counts.
  if (!facts_.disabled_by_environment && !facts_.flatpak && facts_.bubblewrap && facts_.dbus_proxy &&
      facts_.private_runtime_dir) {
    trial_ = start_trial();
  }
}

SandboxProbe::~SandboxProbe() {
  if (trial_ > 0) (void)wait_for_trial(trial_, started_);
}

PageConfinement SandboxProbe::result() const {
  // Held through the wait, so concurrent callers block until the one verdict exists.
  std::lock_guard lock(mutex_);
  if (!result_) {
    const auto asked = std::chrono::steady_clock::now();
    // Clearing trial_ keeps the destructor from waiting again on a pid already reaped, which the
    // system may have reused.
    if (trial_ > 0) facts_.trial_status = wait_for_trial(std::exchange(trial_, -1), started_);
    result_ = judge_confinement(facts_);
    result_->waited_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
  }
  return *result_;
}

}  // namespace corvane::platform::gtk
