#pragma once

// The files and folders the user chose in the pages' dialogs during this
// run: the only places a page may read from or learn about (a folder
// counts with everything in it). Kept across documents: the user chose for
// the program's page, whichever document of it asked. Thread-safe.
//
// What a page reads is opened from what the user chose, not from a name
// looked up again: each chosen folder is held open from the choice on and
// read beneath that descriptor with no symbolic link on the way, and a
// chosen file is known by its identity on disk, so swapping a link or a
// file in under a chosen name never leads a read elsewhere.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

namespace corvane {

// The refusal of any other path. It names none: where things are on disk is
// what a page must not learn.
inline constexpr std::string_view not_chosen_text = "页面只能使用用户本次在对话框中选择的文件或文件夹";

// A chosen file that is no longer the file the user chose.
inline constexpr std::string_view chosen_file_replaced_text = "所选文件已被替换，请重新选择";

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

  // `path` opened for reading, when the page may read it: a chosen file
  // that is still the file chosen, or a regular file beneath a chosen
  // folder reached without any symbolic link. Never waits: a FIFO or a
  // device is refused, not opened. The error is the text for the page:
  // not_chosen_text, chosen_file_replaced_text, or `cannot_open` followed
  // by why it could not be opened.
  Result<FileDescriptor, std::string> open_for_reading(const std::filesystem::path& path,
                                                       std::string_view cannot_open) const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  mutable std::mutex mutex_;
  // Unknown for a file that did not exist when chosen (a save dialog's
  // name): the first file read under it is the one.
  mutable std::map<std::filesystem::path, std::optional<Identity>> files_;
  // Each folder's descriptor from the time of the choice; invalid when it
  // could not be opened then (nothing in it can be read).
  std::map<std::filesystem::path, FileDescriptor> directories_;
};

}  // namespace corvane
