#include "app/facilities/chosen_paths.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "headless_app.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(ChosenPaths, AChosenFileIsThatFileOnly) {
  TempDir dir;
  ChosenPaths chosen;
  chosen.add_file(dir.path() / "photos" / "a.png");
  EXPECT_TRUE(chosen.allows(dir.path() / "photos" / "a.png"));
  EXPECT_TRUE(chosen.allows(dir.path() / "photos" / "." / "b" / ".." / "a.png"));  // the same, lexically
  EXPECT_TRUE(chosen.allows(dir.path() / "photos//a.png"));
  EXPECT_FALSE(chosen.allows(dir.path() / "photos" / "b.png"));
  EXPECT_FALSE(chosen.allows(dir.path() / "photos"));
  EXPECT_FALSE(chosen.allows(dir.path() / "photos" / "a.png" / "x"));
  EXPECT_FALSE(chosen.allows(""));
}

TEST(ChosenPaths, AChosenFolderHoldsEverythingInsideAndNothingBeside) {
  TempDir dir;
  fs::create_directories(dir.path() / "photos" / "2024");
  fs::create_directories(dir.path() / "private");
  ChosenPaths chosen;
  chosen.add_directory(dir.path() / "photos/");
  EXPECT_TRUE(chosen.allows(dir.path() / "photos"));
  EXPECT_TRUE(chosen.allows(dir.path() / "photos" / "2024" / "a.png"));
  EXPECT_TRUE(chosen.allows(dir.path() / "photos" / "not-yet-there" / "b.png"));
  EXPECT_FALSE(chosen.allows(dir.path() / "photos" / ".." / "private" / "key"));
  EXPECT_FALSE(chosen.allows(dir.path() / "photos-old" / "a.png"));  // a prefix of the name is no parent
  EXPECT_FALSE(chosen.allows(dir.path()));
}

TEST(ChosenPaths, ASymbolicLinkOutOfAChosenFolderDoesNotCount) {
  TempDir dir;
  fs::create_directories(dir.path() / "photos" / "inner");
  fs::create_directories(dir.path() / "private");
  std::ofstream(dir.path() / "private" / "key") << "secret";
  fs::create_directory_symlink(dir.path() / "private", dir.path() / "photos" / "escape");
  fs::create_directory_symlink(dir.path() / "photos" / "inner", dir.path() / "photos" / "within");
  fs::create_directory_symlink(dir.path() / "photos", dir.path() / "photos-link");
  ChosenPaths chosen;
  chosen.add_directory(dir.path() / "photos");
  EXPECT_FALSE(chosen.allows(dir.path() / "photos" / "escape" / "key"));
  EXPECT_FALSE(chosen.allows(dir.path() / "photos" / "escape" / "missing"));
  EXPECT_TRUE(chosen.allows(dir.path() / "photos" / "within" / "a.png"));
  // A chosen folder that is itself a link holds what its target holds.
  ChosenPaths through_link;
  through_link.add_directory(dir.path() / "photos-link");
  EXPECT_TRUE(through_link.allows(dir.path() / "photos-link" / "inner" / "a.png"));
  EXPECT_FALSE(through_link.allows(dir.path() / "photos-link" / "escape" / "key"));
}

TEST(ChosenPaths, RelativePathsAreTakenFromTheWorkingDirectory) {
  ChosenPaths chosen;
  chosen.add_file("chosen-relative.png");
  EXPECT_TRUE(chosen.allows(fs::current_path() / "chosen-relative.png"));
  EXPECT_TRUE(chosen.allows("./chosen-relative.png"));
}

}  // namespace
}  // namespace corvane
