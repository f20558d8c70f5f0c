#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace corvane {

namespace {

std::string kind_word(mode_t kind) {
  switch (kind & S_IFMT) {
    case S_IFIFO: return "命名管道";
    case S_IFDIR: return "文件夹";
    case S_IFCHR: return "字符设备";
    case S_IFBLK: return "块设备";
    case S_IFSOCK: return "套接字";
    case S_IFLNK: return "符号链接";
    default: return "特殊文件";
  }
}

Failure<OpenProblem> not_regular(mode_t mode) { return fail(OpenProblem{0, static_cast<mode_t>(mode & S_IFMT)}); }
Failure<OpenProblem> os_problem(int error_number) { return fail(OpenProblem{error_number, 0}); }

// Looks before opening: a device is never opened, so never set to work, and
// a FIFO is refused without ever becoming a descriptor. A missing name is
// left to the open (O_CREAT may make it). The open checks again.
Status<OpenProblem> look_before_open(int directory_fd, const char* name, Links links) {
  struct stat st {};
  const int follow = links == Links::Refuse ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(directory_fd, name, &st, follow) != 0) {
    if (errno == ENOENT) return Unit{};
    return os_problem(errno);
  }
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  return Unit{};
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string open_problem_text(const OpenProblem& problem) {
  if (problem.kind != 0) return "不是普通文件（而是" + kind_word(problem.kind) + "）";
  return os_error_text(problem.error_number);
}

Status<OpenProblem> require_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_problem(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ((status & O_NONBLOCK) && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
    return os_problem(errno);
  }
  return Unit{};
}

Result<FileDescriptor, OpenProblem> open_regular_file_at(int directory_fd, const char* name, int flags,
                                                         Links links, mode_t create_mode) {
  if (auto looked = look_before_open(directory_fd, name, links); !looked) return fail(looked.error());
  int all = flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == Links::Refuse) all |= O_NOFOLLOW;
  FileDescriptor file(::openat(directory_fd, name, all, create_mode));
  if (!file.valid()) {
    // O_NOFOLLOW's answer for a link: say what it is.
    if (errno == ELOOP && links == Links::Refuse) return not_regular(S_IFLNK);
    if (errno == ENXIO) return not_regular(S_IFIFO);  // a FIFO without a reader, swapped in meanwhile
    return os_problem(errno);
  }
  if (auto regular = require_regular(file.get()); !regular) return fail(regular.error());
  return file;
}

Result<FileDescriptor, OpenProblem> open_regular_file(const std::filesystem::path& path, int flags, Links links,
                                                      mode_t create_mode) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), flags, links, create_mode);
}

Result<std::string, int> read_bounded(int fd, std::size_t max_bytes) {
  std::string bytes;
  char block[16 * 1024];
  while (bytes.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof block, max_bytes + 1 - bytes.size());
    const ssize_t n = ::read(fd, block, want);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
  return fail(EFBIG);
}

}  // namespace corvane
