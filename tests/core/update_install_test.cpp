// Installing a package into a scratch bundle: the good path swaps the whole
// tree; every hostile or broken package leaves the bundle exactly as it was,
// with nothing left beside it.

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "core/update/install.hpp"
#include "update_fixture.hpp"

namespace corvane::update {
namespace {

using namespace testing_support;
using Kind = Entry::Kind;

// Both lists are taken by value, so a row can build on good_bundle() without changing it for
// others. The extra entries go last, and that order counts: a link must come before the file that
// tries to pass through it, and a duplicate after the entry it repeats.
std::vector<Entry> plus(std::vector<Entry> entries, std::vector<Entry> more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

TEST(UpdateInstall, ReplacesTheWholeBundleAfterTheCheckAndLeavesNothingBeside) {
  ScratchBundle scratch;
  // Left by an install that died half-way.
  fs::create_directories(scratch.parent() / ".corvane.update-Ab12Cd/tree");
  // The two added entries are writable by everyone on purpose; the mode checks at the end see that
  // this bit is gone after the install.
  const std::string package = make_package(plus(
      good_bundle(), {directory("share/open/", 0777), file("lib/open.txt", "x", 0666)}));
  // With std::nullopt the check accepts the package. The second argument is the directory it lists
  // at the moment of its verdict, which fills at_verdict.
  StandInCheck check(std::nullopt, scratch.parent());

  auto installed = install_package_file(scratch.package_file(package), scratch.bundle(), check);
  ASSERT_TRUE(installed) << installed.error();

  // The check saw exactly the package, and gave its verdict before anything
  // was unpacked: the staging directory then held the package alone.
  EXPECT_EQ(check.seen, package);
  // Names are relative to the parent directory. Skipping what lies inside "corvane/" leaves the
  // bundle directory itself and whatever stands beside it.
  std::vector<std::string> beside;
  for (const auto& [name, _] : check.at_verdict) {
    if (!name.starts_with("corvane/")) beside.push_back(name);
  }
  // Three names also prove that the half-dead install was cleared before the verdict, since its
  // directory and "tree" would add two more. The size must be asserted first because the lines
  // below index the vector; they also rely on name order, where "." sorts before "c".
  ASSERT_EQ(beside.size(), 3u);
  EXPECT_TRUE(beside[0].starts_with(".corvane.update-")) << beside[0];
  EXPECT_EQ(beside[1], beside[0] + "/package");
  EXPECT_EQ(beside[2], "corvane");

  const auto after = scratch.state();
  std::vector<std::string> names;
  for (const auto& [name, _] : after) names.push_back(name);
  // The list is compared whole, so a staging directory left behind or a file kept from the old
  // bundle would show up as an extra name.
  EXPECT_EQ(names, (std::vector<std::string>{"corvane", "corvane/bin", "corvane/bin/corvane",
                                             "corvane/lib", "corvane/lib/current",
                                             "corvane/lib/data.txt", "corvane/lib/open.txt",
                                             "corvane/lib/说明.txt",
                                             "corvane/share", "corvane/share/open",
                                             "corvane/share/up"}));
  EXPECT_EQ(read_file(scratch.bundle() / "bin/corvane"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(scratch.bundle() / "share/up"), "new data");
  EXPECT_EQ(fs::read_symlink(scratch.bundle() / "lib/current"), "data.txt");
  // 0755 has no write bit for others, so the mode from the package arrives unchanged.
  EXPECT_EQ(fs::status(scratch.bundle() / "bin/corvane").permissions(), fs::perms(0755));
  // Nothing in the bundle is writable by everyone.
  EXPECT_EQ(fs::status(scratch.bundle() / "lib/open.txt").permissions(), fs::perms(0664));
  // 0777 without the write bit for others (0002) is 0775, just as 0666 became 0664 above.
  EXPECT_EQ(fs::status(scratch.bundle() / "share/open").permissions(), fs::perms(0775));
  // The bundle directory keeps its own mode, whatever the package says.
  EXPECT_EQ(fs::status(scratch.bundle()).permissions(), fs::perms(0750));
}

// One row of the table below. The limits come last and have a default, so a row that is not about
// limits can leave them out.
struct Hostile {
  const char* name;
  std::vector<Entry> entries;
  const char* expected;  // part of the failure text
  InstallLimits limits = {};
};

// The files come on top of good_bundle(), so the entry count is higher than the argument. With 20
// files the contents are 20 bytes plus at least 19 for the program and 8 for share/up, 47 in all,
// which is over the 30-byte total used below.
std::vector<Entry> many_files(int count) {
  std::vector<Entry> entries = good_bundle();
  for (int i = 0; i < count; ++i) entries.push_back(file("lib/f" + std::to_string(i), "x"));
  return entries;
}

// The three numbers have the same type, so a swapped pair would compile unnoticed: entry count,
// bytes per entry, bytes in total. The package size limit keeps its default.
InstallLimits limits_with(std::uint64_t entries, std::uint64_t entry_bytes, std::uint64_t total) {
  InstallLimits limits;
  limits.max_entries = entries;
  limits.max_entry_bytes = entry_bytes;
  limits.max_total_bytes = total;
  return limits;
}

TEST(UpdateInstall, HostilePackagesLeaveTheBundleUntouched) {
  const Entry exe = file("bin/corvane", "#!/bin/sh\n", 0755);
  // Link targets count from the directory of the link: "../../outside" in lib/ climbs once to the
  // tree root and once more out of it. In the limit rows the other limits stay wide, so 5000 bytes
  // break the 4096 of one entry but not the total of 1 << 20. The last four rows are harmless
  // trees without a regular, executable file at bin/corvane.
  const std::vector<Hostile> table = {
      {"traversal", plus(good_bundle(), {file("../evil", "x")}), "“..”"},
      {"nested traversal", plus(good_bundle(), {file("lib/../../evil", "x")}), "“..”"},
      {"absolute path", plus(good_bundle(), {file("/tmp/corvane-evil", "x")}), "绝对路径"},
      {"link out of the tree", plus(good_bundle(), {symlink("lib/out", "../../outside")}),
       "链接指向安装目录之外"},
      {"absolute link", plus(good_bundle(), {symlink("lib/passwd", "/etc/passwd")}),
       "链接指向安装目录之外"},
      // "l1" is the tree root, so "l1/.." would be its parent.
      {"link through a link", plus(good_bundle(), {symlink("l1", "."), symlink("l2", "l1/..")}),
       "链接指向安装目录之外"},
      {"write through an in-tree link",
       plus(good_bundle(), {symlink("sub", "lib"), file("sub/planted", "x")}), "经由链接"},
      {"program replaced through a link",
       {directory("lib/"), symlink("bin", "lib"), exe}, "经由链接"},
      {"hard link", plus(good_bundle(), {{"lib/passwd", Kind::Hardlink, "/etc/passwd"}}),
       "硬链接"},
      {"in-tree hard link", plus(good_bundle(), {{"lib/copy", Kind::Hardlink, "bin/corvane"}}),
       "硬链接"},
      {"device node", plus(good_bundle(), {{"lib/null", Kind::CharDevice, "", 0666}}),
       "设备文件"},
      {"fifo", plus(good_bundle(), {{"lib/pipe", Kind::Fifo, "", 0644}}), "管道"},
      {"set-uid program", {file("bin/corvane", "#!/bin/sh\n", 04755)}, "set-uid"},
      {"set-gid directory", plus(good_bundle(), {directory("lib/shared", 02775)}), "set-gid"},
      {"duplicate entry", plus(good_bundle(), {file("lib/data.txt", "again")}), "重复的条目"},
      {"file over a directory", plus(good_bundle(), {file("lib", "x")}), "重复的条目"},
      {"too many entries", many_files(40), "条目超过 30 个", limits_with(30, 1 << 20, 1 << 20)},
      {"oversized entry", plus(good_bundle(), {file("lib/big", std::string(5000, 'b'))}),
       "文件超过 4096 字节", limits_with(100, 4096, 1 << 20)},
      {"unpacked total", many_files(20), "解包后超过 30 字节", limits_with(100, 4096, 30)},
      {"no program", {directory("bin/"), file("lib/data.txt", "x")}, "没有可执行的 bin/corvane"},
      {"program not executable", {file("bin/corvane", "#!/bin/sh\n", 0644)},
       "没有可执行的 bin/corvane"},
      {"program is a link", {file("lib/corvane", "#!/bin/sh\n", 0755), symlink("bin/corvane", "../lib/corvane")},
       "没有可执行的 bin/corvane"},
      {"program is a directory", {directory("bin/corvane/")}, "没有可执行的 bin/corvane"},
  };
  for (const Hostile& row : table) {
    SCOPED_TRACE(row.name);
    // A fresh bundle for each row keeps damage done by one package from hiding or causing a
    // failure in the next.
    ScratchBundle scratch;
    // Taken before the package file is written, so the comparison below also relies on that file
    // lying outside the listed tree.
    const auto before = scratch.state();
    StandInCheck check;
    const auto result = install_package_file(scratch.package_file(make_package(row.entries)),
                                             scratch.bundle(), check, row.limits);
    EXPECT_FALSE(result);
    // A success carries no error text, so the lines below must not run for it.
    if (result) continue;
    EXPECT_NE(result.error().find(row.expected), std::string::npos) << result.error();
    EXPECT_EQ(scratch.state(), before);
    // The absolute path points outside the scratch tree, where state() cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/corvane-evil"));
  }
}

// Packages the check or the reader rejects: nothing is unpacked at all.
TEST(UpdateInstall, BrokenOrUnverifiedPackagesLeaveTheBundleUntouched) {
  const std::string good = make_package(good_bundle());
  // A row with a refusal has intact bytes, so the check alone can stop it; a row without one has a
  // check that accepts, so the reader must fail.
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<std::string> refusal;
    const char* expected;
  };
  const std::vector<Row> table = {
      {"wrong signature", good, "签名无效", "签名无效"},
      {"truncated", good.substr(0, good.size() / 2), std::nullopt, "更新包无法解开"},
      {"not an archive", std::string(4096, 'z'), std::nullopt, "更新包无法解开"},
      {"empty", "", std::nullopt, "更新包无法解开"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    ScratchBundle scratch;
    const auto before = scratch.state();
    StandInCheck check(row.refusal);
    const auto result = install_package_file(scratch.package_file(row.bytes), scratch.bundle(), check);
    EXPECT_FALSE(result);
    if (result) continue;
    EXPECT_NE(result.error().find(row.expected), std::string::npos) << result.error();
    // The check is brought to its end once even for bytes that are no archive, the empty package
    // included.
    EXPECT_EQ(check.finishes, 1);
    EXPECT_EQ(scratch.state(), before);
  }
}

TEST(UpdateInstall, PackageOverTheSizeLimitIsRefusedWhileArriving) {
  ScratchBundle scratch;
  const auto before = scratch.state();
  StandInCheck check;
  InstallLimits limits;
  // The other limits keep their defaults, so this one must be what stops the package.
  limits.max_package_bytes = 100;
  const auto result = install_package_file(
      scratch.package_file(make_package(good_bundle(std::string(10'000, '#')))), scratch.bundle(),
      check, limits);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("超过 100 字节的上限"), std::string::npos) << result.error();
  // The check was never asked for its verdict, unlike for the broken packages above, where it
  // finishes once: the refusal comes first.
  EXPECT_EQ(check.finishes, 0);
  EXPECT_EQ(scratch.state(), before);
}

TEST(UpdateInstall, SecondInstallOfTheSameBundleIsRefusedWhileOneRuns) {
  ScratchBundle scratch;
  const fs::path package = scratch.package_file(make_package(good_bundle()));
  {
    // The inner block bounds the life of the first installation, which has to be gone before the
    // third install below is tried.
    StandInCheck first_check;
    auto first = Installation::begin(scratch.bundle(), first_check);
    ASSERT_TRUE(first) << first.error();

    // Taken after begin(), so it includes whatever the first install has set up. The refused one
    // must not clear that away as if it were a leftover.
    const auto before = scratch.state();
    StandInCheck second_check;
    const auto second = install_package_file(package, scratch.bundle(), second_check);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), install_busy_text);
    EXPECT_EQ(scratch.state(), before);

    // The first goes on undisturbed.
    ASSERT_TRUE(first->write_package(make_package(good_bundle("#!/bin/sh\necho first\n"))));
    ASSERT_TRUE(first->finish());
    EXPECT_EQ(read_file(scratch.bundle() / "bin/corvane"), "#!/bin/sh\necho first\n");
  }
  // Once it is over, installs are possible again.
  StandInCheck third_check;
  // The program now says "first", so finding "new" afterwards proves that this install really
  // replaced the tree.
  EXPECT_TRUE(install_package_file(package, scratch.bundle(), third_check));
  EXPECT_EQ(read_file(scratch.bundle() / "bin/corvane"), "#!/bin/sh\necho new\n");
}

// A bundle in a directory the user may not write (a system package) is
// refused before anything is fetched or written. As root the install runs
// in a child that has given up root.
TEST(UpdateInstall, BundleTheUserCannotWritePointsToThePackageManager) {
  ScratchBundle scratch;
  // When the child gives up root it is a stranger to these files, so it needs read and search
  // rights down to the bundle. The parent gets no write bit for anyone, and that is what must stop
  // the install.
  fs::permissions(scratch.root(), fs::perms(0755));
  fs::permissions(scratch.parent(), fs::perms(0555));
  fs::permissions(scratch.bundle(), fs::perms(0755));
  const fs::path package = scratch.package_file(make_package(good_bundle()));
  fs::permissions(package, fs::perms(0644));
  // Taken after the modes are set, so that these changes do not count as a difference.
  const auto before = scratch.state();

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first, because after setuid() the process may no longer change it. Exit code
    // 3 makes the parent's status check fail.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    StandInCheck check;
    // The child reports through the pipe and leaves with _exit(), so it neither runs the
    // destructor of scratch nor goes on with the test program.
    const auto result = install_package_file(package, scratch.bundle(), check);
    const std::string text = result ? "installed" : result.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  // The loop ends at end of file, which comes only when no write end is open; hence the parent
  // closes its own copy first. Reading before waitpid() keeps a child with a long text from
  // blocking on a full pipe.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(text, "安装目录不可写（" + scratch.bundle().string() +
                      "），请通过系统的软件包管理器更新本程序");
  // The write bit has to be back before the entries in this directory can be removed.
  fs::permissions(scratch.parent(), fs::perms(0755));
  EXPECT_EQ(scratch.state(), before);
}

// A bundle reached through a link ("/opt/corvane" -> "corvane-1.1"): the
// directory is replaced, the link stays a link.
TEST(UpdateInstall, BundleBehindALinkIsReplacedWhereItLies) {
  ScratchBundle scratch;
  const fs::path link = scratch.parent() / "current";
  fs::create_directory_symlink("corvane", link);
  StandInCheck check;
  const auto result = install_package_file(scratch.package_file(make_package(good_bundle())), link, check);
  ASSERT_TRUE(result) << result.error();
  // A rename onto the path as given would have put a directory where the link was.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "corvane");
  EXPECT_EQ(read_file(scratch.bundle() / "bin/corvane"), "#!/bin/sh\necho new\n");
}

TEST(UpdateInstall, MissingBundleOrPackageFailsWithTheirPaths) {
  ScratchBundle scratch;
  StandInCheck check;
  // The package is a good one, so the absent directory is the sole reason to fail.
  const auto no_bundle = install_package_file(scratch.package_file(make_package(good_bundle())),
                                              scratch.parent() / "absent", check);
  ASSERT_FALSE(no_bundle);
  EXPECT_NE(no_bundle.error().find("找不到安装目录"), std::string::npos) << no_bundle.error();
  const auto no_package = install_package_file(scratch.root() / "absent.tar.gz", scratch.bundle(), check);
  ASSERT_FALSE(no_package);
  EXPECT_NE(no_package.error().find("absent.tar.gz"), std::string::npos) << no_package.error();
}

}  // namespace
}  // namespace corvane::update
