#pragma once

// Opening the program's files so that what bears a name cannot hold the
// program up or lead it elsewhere: a FIFO would make an open or a read wait
// for a writer for ever, a device may act on being opened, and a symbolic
// link where the program keeps its own file would have it write to, or
// change the mode of, a file of the user's. Everything the program opens by
// name goes through here.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

namespace corvane {

// "<system message> (os error N)".
std::string os_error_text(int error_number);

// Why a file was not opened: a system error, or what the name turned out to
// be instead of a regular file (a file-type value of st_mode).
struct OpenProblem {
  int error_number = 0;
  mode_t kind = 0;  // non-zero: not a regular file
};

// "不是普通文件（而是命名管道）" for a kind, the system error otherwise.
std::string open_problem_text(const OpenProblem& problem);

enum class Links {
  Follow,  // a link to a regular file is as good as the file (reading what the user points at)
  Refuse,  // the program's own file: a link there is not it
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, …) as a
// regular file, or refuses it. A name that is something else is not opened
// at all where a look before the open can tell, and the open never waits
// (O_NONBLOCK, cleared again once the descriptor is known to be a regular
// file); what was opened is what is checked, so a name swapped meanwhile is
// caught too. O_CLOEXEC and O_NOCTTY always; with Links::Refuse, O_NOFOLLOW.
// A file that O_CREAT makes gets `create_mode` before the umask.
Result<FileDescriptor, OpenProblem> open_regular_file(const std::filesystem::path& path, int flags,
                                                      Links links, mode_t create_mode = 0600);

// The same, for `name` relative to the directory `directory_fd`; `name` is
// one component or, for Links::Follow only, a relative path.
Result<FileDescriptor, OpenProblem> open_regular_file_at(int directory_fd, const char* name, int flags,
                                                         Links links, mode_t create_mode = 0600);

// Whether `fd` is a regular file; clears O_NONBLOCK on it when it is.
Status<OpenProblem> require_regular(int fd);

// Everything from `fd` to its end, if that is at most `max_bytes` bytes.
// The bound holds on the bytes read, whatever size the file claims; one
// byte past it tells a file at the bound from a larger one. The error is
// the errno value, or EFBIG for a larger file.
Result<std::string, int> read_bounded(int fd, std::size_t max_bytes);

}  // namespace corvane
