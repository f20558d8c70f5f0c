#include "app/facilities/chosen_paths.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/regular_file.hpp"

#include <gtest/gtest.h>

#include "file_fixture.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::HangGuard;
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

// --- Reading what was chosen ------------------------------------------------

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The content read through `chosen` at `path`, or the refusal.
std::string read_through(const ChosenPaths& chosen, const fs::path& path) {
  auto file = chosen.open_for_reading(path, "无法打开：");
  if (!file) return "refused: " + file.error();
  auto bytes = read_bounded(file->get(), 1024);
  return bytes ? *bytes : "unreadable";
}

bool refused(const std::string& read) { return read.starts_with("refused: "); }

// A chosen folder "photos" with a picture in it, and a secret beside it.
struct Folders {
  TempDir dir;
  fs::path photos = dir.path() / "photos";
  fs::path secret = dir.path() / "private" / "key";
  Folders() {
    fs::create_directories(photos / "2024");
    fs::create_directories(secret.parent_path());
    write_text(photos / "2024" / "a.png", "inside");
    write_text(secret, "outside");
  }
};

TEST(ChosenPathsReading, OnlyRegularFilesBeneathTheFolderWithNoLinkOnTheWayAreRead) {
  HangGuard guard;  // a FIFO that is opened for reading waits for ever
  Folders f;
  fs::create_directory_symlink(f.secret.parent_path(), f.photos / "escape");
  fs::create_symlink(f.secret, f.photos / "key.png");
  fs::create_symlink(f.photos / "2024" / "a.png", f.photos / "within.png");
  fs::create_directory_symlink(f.photos / "2024", f.photos / "also-2024");
  fs::create_symlink("/dev/zero", f.photos / "zero.png");
  ASSERT_EQ(::mkfifo((f.photos / "pipe.png").c_str(), 0600), 0);
  ChosenPaths chosen;
  chosen.add_directory(f.photos);

  EXPECT_EQ(read_through(chosen, f.photos / "2024" / "a.png"), "inside");
  EXPECT_EQ(read_through(chosen, f.photos / "2024" / ".." / "2024" / "a.png"), "inside");
  const struct {
    const char* name;
    fs::path path;
    const char* says;
  } refusals[] = {
      {"a link out, as a folder", f.photos / "escape" / "key", "符号链接"},
      {"a link out, as the file", f.photos / "key.png", "符号链接"},
      {"a link within, as the file", f.photos / "within.png", "符号链接"},
      {"a link within, as a folder", f.photos / "also-2024" / "a.png", "符号链接"},
      {"a link to a device", f.photos / "zero.png", "符号链接"},
      {"a FIFO", f.photos / "pipe.png", "命名管道"},
      {"a folder", f.photos / "2024", "文件夹"},
      {"missing", f.photos / "gone.png", "os error"},
      {"beside the folder", f.secret, "页面只能使用"},
  };
  for (const auto& r : refusals) {
    const std::string read = read_through(chosen, r.path);
    EXPECT_TRUE(refused(read)) << r.name << ": " << read;
    EXPECT_NE(read.find(r.says), std::string::npos) << r.name << ": " << read;
  }
}

// While a thread swaps what bears a name inside the chosen folder between a
// file (or folder) of its own and a link leading out, reads see the inside
// content or a refusal, never the outside one.
TEST(ChosenPathsReading, ALinkSwappedInDuringReadsNeverLeadsOut) {
  HangGuard guard;
  struct Swap {
    const char* name;
    fs::path read;        // what the page reads
    fs::path swapped;     // the name swapped
    std::function<void(const Folders&, const fs::path& spare)> make_spare;  // the link leading out
  };
  Folders f;
  const Swap swaps[] = {
      {"the file", f.photos / "2024" / "a.png", f.photos / "2024" / "a.png",
       [](const Folders& f, const fs::path& spare) { fs::create_symlink(f.secret, spare); }},
      {"a folder on the way", f.photos / "2024" / "a.png", f.photos / "2024",
       [](const Folders& f, const fs::path& spare) {
         // Leads to a folder holding an "a.png" with the outside content.
         fs::create_directories(f.dir.path() / "outside-2024");
         write_text(f.dir.path() / "outside-2024" / "a.png", "outside");
         fs::create_directory_symlink(f.dir.path() / "outside-2024", spare);
       }},
  };
  for (const auto& s : swaps) {
    ChosenPaths chosen;
    chosen.add_directory(f.photos);
    const fs::path spare = f.photos / "spare";
    s.make_spare(f, spare);
    std::atomic<bool> stop{false};
    std::atomic<long> exchanges{0};
    std::thread swapper([&] {
      while (!stop) {
        if (::renameat2(AT_FDCWD, s.swapped.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0) ++exchanges;
      }
    });
    int inside = 0;
    int outside = 0;
    for (int i = 0; i < 3000; ++i) {
      const std::string read = read_through(chosen, s.read);
      if (read == "inside") ++inside;
      if (read == "outside") ++outside;
    }
    stop = true;
    swapper.join();
    // Back in place for the next case.
    if (exchanges % 2 == 1) ::renameat2(AT_FDCWD, s.swapped.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    fs::remove(spare);
    EXPECT_EQ(outside, 0) << s.name;
    EXPECT_GT(exchanges.load(), 0) << s.name;
    EXPECT_EQ(read_through(chosen, s.read), "inside") << s.name;
    (void)inside;
  }
}

TEST(ChosenPathsReading, AChosenFileReplacedAfterTheChoiceIsRefused) {
  HangGuard guard;
  Folders f;
  const fs::path chosen_file = f.photos / "2024" / "a.png";
  ChosenPaths chosen;
  chosen.add_file(chosen_file);
  EXPECT_EQ(read_through(chosen, chosen_file), "inside");

  const fs::path kept = f.dir.path() / "a.png.kept";
  fs::rename(chosen_file, kept);
  fs::create_symlink(f.secret, chosen_file);
  const std::string read = read_through(chosen, chosen_file);
  EXPECT_EQ(read, "refused: " + std::string(chosen_file_replaced_text));

  // Another file under the name is not the one chosen either.
  fs::remove(chosen_file);
  write_text(chosen_file, "another");
  EXPECT_EQ(read_through(chosen, chosen_file), "refused: " + std::string(chosen_file_replaced_text));

  // The file chosen, back under its name, is.
  fs::remove(chosen_file);
  fs::rename(kept, chosen_file);
  EXPECT_EQ(read_through(chosen, chosen_file), "inside");
}

TEST(ChosenPathsReading, AChosenLinkReadsWhatItLedToAndAChosenFolderStaysTheOneChosen) {
  HangGuard guard;
  Folders f;
  // The user chose a name that is a link: what it led to then is the file.
  fs::create_symlink(f.photos / "2024" / "a.png", f.dir.path() / "shortcut.png");
  ChosenPaths chosen;
  chosen.add_file(f.dir.path() / "shortcut.png");
  chosen.add_directory(f.photos);
  EXPECT_EQ(read_through(chosen, f.dir.path() / "shortcut.png"), "inside");

  // The chosen folder's name now leads elsewhere: reads stay in the folder
  // the user chose.
  fs::rename(f.photos, f.dir.path() / "photos-moved");
  fs::create_directories(f.dir.path() / "decoy" / "2024");
  write_text(f.dir.path() / "decoy" / "2024" / "a.png", "outside");
  fs::create_directory_symlink(f.dir.path() / "decoy", f.photos);
  EXPECT_EQ(read_through(chosen, f.photos / "2024" / "a.png"), "inside");
}

}  // namespace
}  // namespace corvane
