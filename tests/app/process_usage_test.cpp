// What the diagnostics say each process costs, read for this test's own
// process and a child it starts: found in the tree, with memory and CPU
// figures a live process can have. Where the system has no reader yet the
// tree is empty and the text says so.

#include "app/platform/process_usage/process_usage.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/state/process_figures.hpp"

extern char** environ;

namespace corvane {
namespace {

using platform::ProcessUsage;

// A child that lives until it is ended.
class Child {
 public:
  Child() {
    char sleep[] = "sleep", seconds[] = "300";
    char* argv[] = {sleep, seconds, nullptr};
    if (posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

TEST(ProcessUsage, TheTreeOfThisProcessHoldsItAndItsChildWithPlausibleFigures) {
  const std::int64_t self = platform::own_process_id();
  if (platform::process_tree_usage(self).empty()) GTEST_SKIP() << "no process figures on this system";
  // Some CPU time of our own to see.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  volatile unsigned spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  const Child child;
  ASSERT_GT(child.pid(), 0);

  const auto tree = platform::process_tree_usage(self);
  ASSERT_GE(tree.size(), 2u);
  const ProcessUsage& root = tree.front();
  EXPECT_EQ(root.pid, self);
  EXPECT_EQ(root.role, ProcessUsage::Role::Program);
  ASSERT_TRUE(root.pss_kib && root.cpu_seconds && root.running_seconds);
  // A test program maps at least a few hundred KiB and far less than 4 GiB.
  EXPECT_GT(*root.pss_kib, 200u);
  EXPECT_LT(*root.pss_kib, 4u * 1024 * 1024);
  EXPECT_GT(*root.cpu_seconds, 0.0);
  EXPECT_GE(*root.running_seconds, *root.cpu_seconds / 64);  // no more cores than that

  const auto found = std::find_if(tree.begin(), tree.end(),
                                  [&](const ProcessUsage& p) { return p.pid == child.pid(); });
  ASSERT_NE(found, tree.end());
  EXPECT_EQ(found->role, ProcessUsage::Role::Other);
  EXPECT_FALSE(found->name.empty());
  EXPECT_TRUE(found->pss_kib.has_value());

  const std::string text = process_lines(tree);
  EXPECT_NE(text.find("界面进程 " + root.name + "（PID " + std::to_string(self) + "）：内存 "), std::string::npos)
      << text;
  EXPECT_NE(text.find("合计 " + std::to_string(tree.size()) + " 个进程"), std::string::npos) << text;
}

TEST(ProcessUsage, AProcessThatIsGoneHasNoTree) {
  pid_t gone = 0;
  {
    const Child child;
    gone = child.pid();
  }
  ASSERT_GT(gone, 0);
  EXPECT_TRUE(platform::process_tree_usage(gone).empty());
}

TEST(ProcessFigures, EachProcessGetsALineAndUnknownFiguresSaySo) {
  std::vector<ProcessUsage> tree(3);
  tree[0] = {.pid = 10, .name = "corvane", .role = ProcessUsage::Role::Program, .pss_kib = 81920,
             .cpu_seconds = 12.3, .running_seconds = 3725};
  tree[1] = {.pid = 11, .name = "WebKitWebProces", .role = ProcessUsage::Role::WebContent,
             .pss_kib = 102400, .cpu_seconds = 30.0, .running_seconds = 59};
  tree[2] = {.pid = 12, .name = "WebKitNetworkPr", .role = ProcessUsage::Role::Network};
  EXPECT_EQ(process_lines(tree),
            "界面进程 corvane（PID 10）：内存 80.0 MiB，CPU 12.30 秒，已运行 1 小时 2 分\n"
            "网页进程 WebKitWebProces（PID 11）：内存 100.0 MiB，CPU 30.00 秒，已运行 59 秒\n"
            "网络进程 WebKitNetworkPr（PID 12）：内存 未知，CPU 未知\n"
            "合计 3 个进程：内存 180.0 MiB，CPU 42.30 秒\n");
  EXPECT_EQ(process_lines({}), "（本系统上读不到进程的内存和 CPU 时间）\n");
}

}  // namespace
}  // namespace corvane
