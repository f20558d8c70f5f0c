#include "core/path_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::path_text {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(PathText, NormalizeFoldsSeparatorsDotsAndParents) {
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"./", "./"},
      {"/", "/"},
      {"//a//b/", "/a/b/"},
      {"/a/./b/../c", "/a/c"},
      {"/../..", "/"},          // the root has no parent
      {"/a/../../b", "/b"},
      {"a/../..", ".."},        // a relative path keeps what it climbs
      {"../a/../../b", "../../b"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"a/../", "./"},
      {"...", "..."},           // only "." and ".." are special
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.input), c.expected) << c.input;
}

TEST(PathText, JoinSkipsEmptyPartsAndNormalizes) {
  EXPECT_EQ(join({}), ".");
  EXPECT_EQ(join({"", ""}), ".");
  EXPECT_EQ(join({"/a", "b", "../c"}), "/a/c");
  EXPECT_EQ(join({"a", "/b"}), "a/b");  // a later absolute part is just a part
  EXPECT_EQ(join({"a/", "", "b/"}), "a/b/");
}

TEST(PathText, DirnameBasenameExtname) {
  struct Parts {
    std::string path, dirname, basename, extname;
  };
  const std::vector<Parts> cases = {
      {"/a/b/c.txt", "/a/b", "c.txt", ".txt"},
      {"/a/b/", "/a", "b", ""},
      {"a", ".", "a", ""},
      {"/a", "/", "a", ""},
      {"/", "/", "", ""},
      {"", ".", "", ""},
      {"//x//", "/", "x", ""},
      {"a.tar.gz", ".", "a.tar.gz", ".gz"},
      {".profile", ".", ".profile", ""},
      {"a.", ".", "a.", "."},
      {"a/..", "a", "..", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dirname(c.path), c.dirname) << c.path;
    EXPECT_EQ(basename(c.path), c.basename) << c.path;
    EXPECT_EQ(extname(c.path), c.extname) << c.path;
  }
  EXPECT_EQ(basename("/a/c.txt", ".txt"), "c");
  EXPECT_EQ(basename("/a/.txt", ".txt"), ".txt");  // nothing would be left
  EXPECT_EQ(basename("/a/c.txt", ".png"), "c.txt");
  EXPECT_EQ(basename("/a/c.txt/", "txt"), "c.");
}

TEST(PathText, ResolveStartsFromTheLastAbsolutePart) {
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/"));
  EXPECT_FALSE(is_absolute(""));
  EXPECT_EQ(resolve("/work", {}), "/work");
  EXPECT_EQ(resolve("/work", {"a", "b/"}), "/work/a/b");
  EXPECT_EQ(resolve("/work", {"/x", "y", "/z", "w"}), "/z/w");
  EXPECT_EQ(resolve("/work", {"../..", "..", "q"}), "/q");
  EXPECT_EQ(resolve("/work", {"", "a"}), "/work/a");
  EXPECT_EQ(resolve("/", {"."}), "/");
}

}  // namespace
}  // namespace corvane::path_text
