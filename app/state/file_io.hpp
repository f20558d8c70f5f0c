#pragma once

// File operations for the small state files in the config directory. Error
// texts read like "Permission denied (os error 13)".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

// "<system message> (os error N)".
std::string os_error_text(int error_number);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the parent directory of `path` and its missing ancestors (0777
// before the process's umask). Nothing to do for a bare file name.
Status<std::string> create_parent_directories(const std::filesystem::path& path);

// Replaces the file's content with `bytes` so that readers, and the disk
// after a crash, see either the old or the new content: the bytes go to a
// temporary file in the same directory, are flushed to disk, and the
// temporary file is renamed over `path`. An existing file keeps its
// permission bits; a new one gets 0666 before the umask. An existing file
// that this process may not write is refused with the permission error. In
// a directory that admits no new file, a writable file is rewritten in place.
// Temporary files of this path left by writers that died before their rename
// are removed on the way.
Status<std::string> write_file_atomically(const std::filesystem::path& path,
                                          std::string_view bytes);

}  // namespace corvane
