// Whether the engine's sandbox can start, judged from the machine's facts,
// and the probe on this machine itself.

#include "app/platform/gtk/web_sandbox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace corvane::platform::gtk {
namespace {

using Level = PageConfinement::Level;

// Starts from facts that allow full confinement and spoils one or two of them per case, so a
// changed level can be traced to those facts alone.
TEST(WebSandbox, TheFactsDecideAndTheFirstMissingOneIsNamed) {
  SandboxFacts ready;
  ready.bubblewrap = ready.dbus_proxy = ready.private_runtime_dir = true;
  ready.trial_status = 0;
  // Works on a copy, so one case's change never reaches the next.
  const auto with = [&](auto change) {
    SandboxFacts facts = ready;
    change(facts);
    return facts;
  };
  struct Case {
    const char* name;
    SandboxFacts facts;
    Level level;
    const char* reason_part;
  };
  // Some rows settle precedence. Root alone lowers the level to Partial, but root with a failed
  // trial gives None and the namespace reason. Without bubblewrap the trial has no status either,
  // yet the reason must name bubblewrap, the cause. Inside flatpak a missing bubblewrap does not
  // count against the level.
  const Case cases[] = {
      {"everything there", ready, Level::Full, ""},
      {"as root", with([](SandboxFacts& f) { f.root = true; }), Level::Partial, "root"},
      {"no user namespaces", with([](SandboxFacts& f) { f.trial_status = 1; }), Level::None, "命名空间"},
      {"a trial that hung", with([](SandboxFacts& f) { f.trial_status.reset(); }), Level::None, "命名空间"},
      {"no user namespaces as root", with([](SandboxFacts& f) { f.root = true; f.trial_status = 1; }),
       Level::None, "命名空间"},
      {"no bubblewrap", with([](SandboxFacts& f) { f.bubblewrap = false; f.trial_status.reset(); }), Level::None,
       "bubblewrap"},
      {"no proxy", with([](SandboxFacts& f) { f.dbus_proxy = false; }), Level::None, "xdg-dbus-proxy"},
      {"no runtime directory", with([](SandboxFacts& f) { f.private_runtime_dir = false; }), Level::None,
       "XDG_RUNTIME_DIR"},
      {"switched off by the environment", with([](SandboxFacts& f) { f.disabled_by_environment = true; }),
       Level::None, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"},
      {"inside flatpak", with([](SandboxFacts& f) { f.flatpak = true; f.bubblewrap = false; }), Level::Full, ""},
  };
  for (const Case& c : cases) {
    const PageConfinement judged = judge_confinement(c.facts);
    EXPECT_EQ(judged.level, c.level) << c.name;
    // A reason is present exactly when something is missing: Partial needs one as much as None
    // does.
    EXPECT_EQ(judged.reason.empty(), c.level == Level::Full) << c.name;
    // Searching for an empty part succeeds at position 0, so for the Full rows the check above is
    // the one that counts.
    EXPECT_NE(judged.reason.find(c.reason_part), std::string::npos) << c.name << ": " << judged.reason;
  }
}

TEST(WebSandbox, TheProbeAgreesWithBubblewrapOnThisMachine) {
  // A private runtime directory of the test's own (mkdtemp makes it 0700).
  std::string runtime = (std::filesystem::temp_directory_path() / "corvane-runtime-XXXXXX").string();
  ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // Read after the variable is set, since the runtime directory is one of the facts.
  const SandboxFacts facts = machine_facts();
  EXPECT_TRUE(facts.private_runtime_dir);
  if (!facts.bubblewrap || !facts.dbus_proxy) GTEST_SKIP() << "no bubblewrap or xdg-dbus-proxy here";
  const SandboxProbe probe;
  const PageConfinement first = probe.result();
  // An independent trial of the same kind. system() gives 0 only if the shell ran bwrap and it
  // exited with 0.
  const int status = std::system("/usr/bin/bwrap --unshare-pid --unshare-net --unshare-uts --unshare-ipc "
                                 "--ro-bind / / -- /bin/true >/dev/null 2>&1");
  // Compares only None against the rest, so a Partial result, as for root, also agrees with a
  // trial that worked.
  EXPECT_EQ(first.level == Level::None, status != 0) << first.reason;
  // Answered once: a second question waits for nothing.
  const PageConfinement second = probe.result();
  EXPECT_EQ(second.level, first.level);
  // An equal waiting time shows the stored answer came back, not a new measurement.
  EXPECT_EQ(second.waited_ms, first.waited_ms);
  std::filesystem::remove_all(runtime);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(WebSandbox, OnlyAPrivateRuntimeDirectoryOfOursWillDo) {
  std::string runtime = (std::filesystem::temp_directory_path() / "corvane-runtime-XXXXXX").string();
  ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
  // Values that are set but name no absolute path; the unset variable is tried separately at the
  // end.
  const std::pair<const char*, bool> cases[] = {{"", false}, {"relative/run", false}};
  for (const auto& [value, usable] : cases) {
    ::setenv("XDG_RUNTIME_DIR", value, 1);
    EXPECT_EQ(machine_facts().private_runtime_dir, usable) << value;
  }
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // mkdtemp made this directory 0700 and owned by the current user, so it qualifies.
  EXPECT_TRUE(machine_facts().private_runtime_dir);
  ::chmod(runtime.c_str(), 0755);
  // Only the mode has changed since the accepted call, from 0700 to 0755, so the refusal is due to
  // the permissions. It also shows that the facts are read afresh on each call.
  EXPECT_FALSE(machine_facts().private_runtime_dir) << "readable by others";
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(machine_facts().private_runtime_dir) << "unset";
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace corvane::platform::gtk
