#pragma once

// The files and folders the user chose in the pages' dialogs during this
// run: the only places a page may read from or learn about (a folder
// counts with everything in it). Kept across documents: the user chose for
// the program's page, whichever document of it asked. Thread-safe.

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

namespace corvane {

// The refusal of any other path. It names none: where things are on disk is
// what a page must not learn.
inline constexpr std::string_view not_chosen_text = "页面只能使用用户本次在对话框中选择的文件或文件夹";

class ChosenPaths {
 public:
  // Relative paths are taken from the working directory.
  void add_file(const std::filesystem::path& path);
  void add_directory(const std::filesystem::path& path);

  // Whether `path` is a chosen file, or a chosen folder or lies inside one.
  // Compared absolute and lexically normal; a path inside a chosen folder
  // whose symbolic links lead out of it (resolved as far as they exist) does
  // not count.
  bool allows(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;
  std::set<std::filesystem::path> directories_;
};

}  // namespace corvane
