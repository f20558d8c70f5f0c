// The release script's package, signature and manifest, taken by the
// program's own install: what a team ships is what an installation accepts.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/update/install.hpp"
#include "update_fixture.hpp"

namespace corvane::update {
namespace {

using namespace testing_support;

int run_release(const fs::path& tree, const fs::path& out, const fs::path& secret_key,
                const std::string& rollout = "25") {
  const std::string command = std::string("bash ") + CORVANE_SOURCE_DIR +
                              "/scripts/release-update.sh --tree " + tree.string() +
                              " --version v1.2.0 --url https://updates.example/p.tar.gz" +
                              " --notes '修复若干问题' --min-supported 1.1.0 --platform linux-test" +
                              " --rollout '" + rollout + "'" +
                              " --secret-key " + secret_key.string() + " --out " + out.string() +
                              " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateRelease, ScriptOutputInstallsAndRefusesTreesNoInstallWouldTake) {
  if (!have_minisign()) GTEST_SKIP() << "no minisign";
  ScratchBundle scratch;
  const fs::path keys = scratch.root();
  ASSERT_EQ(std::system(("minisign -GW -p " + (keys / "key.pub").string() + " -s " +
                         (keys / "key.sec").string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  const fs::path tree = scratch.root() / "tree";
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "lib");
  write_file(tree / "bin/corvane", "#!/bin/sh\necho released\n");
  fs::permissions(tree / "bin/corvane", fs::perms(0755));
  write_file(tree / "lib/data.txt", "data");
  // tar stores it as UTF-8, which the C locale of the tests cannot show.
  write_file(tree / "lib/说明.txt", "中文名");
  fs::create_symlink("data.txt", tree / "lib/current");
  // Stored as a second file: the install takes no hard links.
  fs::create_hard_link(tree / "lib/data.txt", tree / "lib/copy.txt");

  const fs::path out = scratch.root() / "out";
  ASSERT_EQ(run_release(tree, out, keys / "key.sec"), 0);
  const fs::path package = out / "corvane-1.2.0-linux-test.tar.gz";
  const auto manifest = nlohmann::json::parse(read_file(out / "latest.json"));
  EXPECT_EQ(manifest["version"], "1.2.0");
  EXPECT_EQ(manifest["notes"], "修复若干问题");
  EXPECT_EQ(manifest["min_supported_version"], "1.1.0");
  EXPECT_EQ(manifest["rollout"], 25);
  EXPECT_EQ(manifest["pub_date"].get<std::string>().size(), 20u);  // 2026-01-02T03:04:05Z
  EXPECT_EQ(manifest["platforms"]["linux-test"]["url"], "https://updates.example/p.tar.gz");
  // The inline signature is the signature file, and it names the version.
  const std::string decoded = (out / "decoded.minisig").string();
  ASSERT_EQ(std::system(("echo " + manifest["platforms"]["linux-test"]["signature"].get<std::string>() +
                         " | base64 -d > " + decoded)
                            .c_str()),
            0);
  EXPECT_EQ(read_file(decoded), read_file(package.string() + ".minisig"));
  EXPECT_NE(read_file(decoded).find("trusted comment: version:1.2.0\n"), std::string::npos);

  MinisignCheck check(scratch.root(), decoded, (keys / "key.pub").string());
  const auto installed = install_package_file(package, scratch.bundle(), check);
  ASSERT_TRUE(installed) << installed.error();
  auto expected = listing(tree);
  auto got = listing(scratch.bundle());
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [name, _] : expected) EXPECT_TRUE(got.contains(name)) << name;
  EXPECT_EQ(read_file(scratch.bundle() / "lib/copy.txt"), "data");
  EXPECT_EQ(fs::read_symlink(scratch.bundle() / "lib/current"), "data.txt");

  // A tree the install would refuse is not packed at all.
  const std::vector<std::function<void(const fs::path&)>> spoilers = {
      [](const fs::path& t) { ASSERT_EQ(::mkfifo((t / "lib/pipe").c_str(), 0644), 0); },
      [](const fs::path& t) { fs::create_symlink("../../outside", t / "lib/out"); },
      [](const fs::path& t) { fs::permissions(t / "bin/corvane", fs::perms(0644)); },
  };
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path spoiled = scratch.root() / ("spoiled" + std::to_string(i));
    fs::copy(tree, spoiled, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    spoilers[i](spoiled);
    const fs::path spoiled_out = scratch.root() / ("out" + std::to_string(i));
    EXPECT_EQ(run_release(spoiled, spoiled_out, keys / "key.sec"), 2);
    EXPECT_FALSE(fs::exists(spoiled_out));
  }

  // A rollout the program would not read is refused before anything is made.
  for (const std::string rollout : {"101", "-1", "12.5", "10%", "050", ""}) {
    SCOPED_TRACE(rollout);
    const fs::path rollout_out = scratch.root() / "out-rollout";
    EXPECT_EQ(run_release(tree, rollout_out, keys / "key.sec", rollout), rollout.empty() ? 0 : 2);
    EXPECT_EQ(fs::exists(rollout_out), rollout.empty());
    if (rollout.empty()) {
      EXPECT_FALSE(nlohmann::json::parse(read_file(rollout_out / "latest.json")).contains("rollout"));
    }
  }
}

}  // namespace
}  // namespace corvane::update
