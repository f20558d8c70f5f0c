/*
 * Builds small file trees under a fresh temporary root and checks what the GTK web profile code
 * makes of them: the permission bits left by make_private, and the rendering choices drawn from a
 * DRM directory. Both suites are aliases of one fixture, which creates the root before a test and
 * removes it afterwards. The tests set modes explicitly first, so what they read back comes from
 * the code under test. The last test uses no files but changes the process environment, and puts
 * GDK_GL back at the end.
 */
#include "app/platform/gtk/web_profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace corvane::platform::gtk {
namespace {

namespace fs = std::filesystem;

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "corvane-web-profile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path make_file(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement. The mode is set afterwards because
    // the umask would trim one given at creation.
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
    return path;
  }
  // lstat reports on a link itself, not its target. The mask drops the file type, so a regular
  // file's 0100644 becomes 0644; a failed call gives 0, which matches no mode expected here.
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  fs::path root;
};

using MakePrivate = ScratchDir;

TEST_F(MakePrivate, OpenTreeBecomesTheUsersAloneAndLinksAreLeftAlone) {
  const fs::path profile = root / "profile";
  const fs::path outside = make_file(root / "outside.txt", 0644);
  const fs::path files[] = {
      make_file(profile / "cookies.sqlite", 0644),
      make_file(profile / "WebsiteData" / "LocalStorage" / "https_example.localstorage", 0666),
      make_file(profile / "WebsiteData" / "IndexedDB" / "v1" / "deep" / "db.sqlite3", 0640),
      make_file(profile / "run.sh", 0755),
  };
  // Opened up by hand, so that 0700 later cannot be a mere effect of a strict umask.
  for (const fs::path& dir : {profile, profile / "WebsiteData", profile / "WebsiteData" / "LocalStorage",
                              profile / "WebsiteData" / "IndexedDB" / "v1" / "deep"}) {
    ::chmod(dir.c_str(), 0755);
  }
  fs::create_symlink(outside, profile / "link");

  make_private(profile);

  // One mode for all, so run.sh goes from 0755 to 0600 and loses its execute bits too.
  for (const fs::path& file : files) EXPECT_EQ(mode_of(file), 0600u) << file;
  // The iterator does not yield its own root, hence the separate check of the profile below.
  for (fs::recursive_directory_iterator it(profile), end; it != end; ++it) {
    if (it->is_directory() && !it->is_symlink()) {
      EXPECT_EQ(mode_of(it->path()), 0700u) << it->path();
    }
  }
  EXPECT_EQ(mode_of(profile), 0700u);
  EXPECT_EQ(mode_of(outside), 0644u) << "a link is not followed";
}

TEST_F(MakePrivate, MissingRootAndRootLinkedElsewhere) {
  make_private(root / "missing");  // nothing to do, nothing created
  EXPECT_FALSE(fs::exists(root / "missing"));

  const fs::path elsewhere = root / "elsewhere";
  const fs::path inside = make_file(elsewhere / "f", 0644);
  ::chmod(elsewhere.c_str(), 0755);
  // A link given as the root is followed, unlike a link found inside the tree.
  fs::create_directory_symlink(elsewhere, root / "linked");
  make_private(root / "linked");
  EXPECT_EQ(mode_of(elsewhere), 0700u);
  EXPECT_EQ(mode_of(inside), 0600u);
}

using RenderingPolicy = ScratchDir;

TEST_F(RenderingPolicy, EngineDefaultOnlyWhereARenderNodeOpens) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    std::vector<const char*> dirs;
    bool gpu;
  };
  const Case cases[] = {
      {"no DRM directory at all", {}, {}, false},
      {"a display node but no render node", {"card0"}, {}, false},
      {"a render node", {"card0", "renderD128"}, {}, true},
      {"a render node that cannot be opened for writing", {}, {"renderD128"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dri = root / ("dri" + std::to_string(n++));
    // The first case has no entries, so its dri0 is never created and the path stays missing.
    if (!c.files.empty() || !c.dirs.empty()) fs::create_directories(dri);
    for (const char* name : c.files) make_file(dri / name, 0666);
    // A directory named like the node refuses to open for writing even for root, whom mode bits
    // would not stop.
    for (const char* name : c.dirs) fs::create_directories(dri / name);

    EXPECT_EQ(gpu_usable(dri), c.gpu) << c.what;
    const auto policy = acceleration_policy(gpu_usable(dri));
    if (c.gpu) {
      // No value means the engine keeps its own default.
      EXPECT_FALSE(policy.has_value()) << c.what;
    } else {
      ASSERT_TRUE(policy.has_value()) << c.what;
      EXPECT_EQ(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) << c.what;
    }
  }
}

TEST_F(RenderingPolicy, GtkLeavesOpenGlAloneOnlyWithoutGpuAndUnlessTheUserChose) {
  struct Case {
    const char* what;
    bool gpu;
    const char* before;  // GDK_GL as the user left it; null: unset
    const char* after;
  };
  const Case cases[] = {
      {"a GPU: GTK as it comes", true, nullptr, nullptr},
      {"no GPU: OpenGL off", false, nullptr, "disable"},
      {"no GPU, the user's own choice", false, "always", "always"},
  };
  const char* saved = g_getenv("GDK_GL");
  // Copied because the pointer from g_getenv may not outlive the changes made in the loop.
  const std::string restore = saved ? saved : "";
  for (const Case& c : cases) {
    if (c.before) {
      g_setenv("GDK_GL", c.before, TRUE);
    } else {
      g_unsetenv("GDK_GL");
    }
    leave_gtk_opengl_off_without_gpu(c.gpu);
    const char* now = g_getenv("GDK_GL");
    // Null becomes "(unset)", so an unset variable and an empty one stay different.
    EXPECT_EQ(now ? std::string(now) : "(unset)", c.after ? std::string(c.after) : "(unset)") << c.what;
  }
  if (saved) {
    g_setenv("GDK_GL", restore.c_str(), TRUE);
  } else {
    g_unsetenv("GDK_GL");
  }
}

}  // namespace
}  // namespace corvane::platform::gtk
