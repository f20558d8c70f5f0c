#pragma once

// File operations for the small state files in the config directory. Error
// texts read like "Permission denied (os error 13)".

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/regular_file.hpp"
#include "core/result.hpp"

namespace corvane {

// The state files are a few hundred bytes; this bound leaves ample room.
inline constexpr std::size_t state_file_max_bytes = 64 * 1024;

// The whole file, or nothing when it cannot be read. Only a regular file (or
// a link to one: reading what the user points at harms nothing) of at most
// `max_bytes` bytes is read: a FIFO, a device, a directory or a larger file
// counts as unreadable, and nothing waits for a writer or reads more than
// `max_bytes` + 1 bytes, whatever size the file claims.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = state_file_max_bytes);

// Gives the directory entry `path` a second name beside it,
// "<name>.<tag>-<UTC time>" ("-2", "-3"… added when taken), so that the
// content survives the next replacement of `path`. Never replaces an
// existing file and never opens the old one: a hard link, whatever the entry
// is (a file, a symbolic link, a FIFO). Returns the new name, or an empty
// path when there is nothing to keep (no entry, or a directory, which no
// save can replace anyway).
Result<std::filesystem::path, std::string> keep_beside(const std::filesystem::path& path,
                                                       std::string_view tag);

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
// are removed on the way. A FIFO, device or socket at `path` is never opened:
// the new file simply takes its name. Nor is a symbolic link followed: the
// rename replaces the link itself, never the file it points to, whose
// content and mode stay as they were (and in a directory that admits no new
// file, a link is refused rather than written through).
//
// With `mode`, the file gets exactly these permission bits instead, from its
// creation on (for a file no one else should read).
Status<std::string> write_file_atomically(const std::filesystem::path& path,
                                          std::string_view bytes,
                                          std::optional<unsigned> mode = std::nullopt);

}  // namespace corvane
