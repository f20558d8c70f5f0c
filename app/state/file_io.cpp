#include "app/state/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_descriptor.hpp"

namespace corvane {

namespace {

// Unlinks the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

Failure<std::string> last_error() { return fail(os_error_text(errno)); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Temporary files of `target` are named "<prefix><pid>-<attempt>".
std::string temporary_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

// The writer's process id in a temporary file's name, if the name is one.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  unsigned attempt = 0;
  const char* end = name.data() + name.size();
  auto [dash, pid_error] = std::from_chars(name.data(), end, pid);
  if (pid_error != std::errc() || pid <= 0 || dash == end || *dash != '-') return std::nullopt;
  auto [rest, attempt_error] = std::from_chars(dash + 1, end, attempt);
  if (attempt_error != std::errc() || rest != end) return std::nullopt;
  return pid;
}

// A writer killed between creating its temporary file and renaming it (a
// crash, SIGKILL, power loss) leaves the file behind, and nothing else would
// ever remove it: the config directory would collect one per crash. Before
// the next write of the same file, those of processes that no longer exist
// go. A live writer's own, this process's included, are left alone; so is a
// file whose owner cannot be asked.
void remove_stale_temporaries(const std::filesystem::path& target) {
  const std::string prefix = temporary_prefix(target);
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto owner = temporary_owner(it->path().filename().native(), prefix);
    if (!owner || *owner == ::getpid()) continue;
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

// Creates a new, empty file next to `target`, named after it; the error is
// the errno value.
Result<std::pair<FileDescriptor, std::filesystem::path>, int> create_temporary_beside(
    const std::filesystem::path& target, mode_t mode) {
  for (unsigned attempt = 0;; ++attempt) {
    std::filesystem::path candidate = target;
    candidate.replace_filename(temporary_prefix(target) + std::to_string(::getpid()) + "-" +
                               std::to_string(attempt));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{FileDescriptor(fd), std::move(candidate)};
    if (errno != EEXIST || attempt >= 100) return fail(errno);
  }
}

// Truncates and rewrites an open file. Only for a writable file in a
// directory where no temporary file may be created.
Status<std::string> overwrite_in_place(const FileDescriptor& file, std::string_view bytes) {
  if (::ftruncate(file.get(), 0) != 0) return last_error();
  if (!write_all(file.get(), bytes)) return last_error();
  if (::fsync(file.get()) != 0) return last_error();
  return Unit{};
}

// "20261215T123456Z": the current time in UTC, safe in a file name.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  if (::gmtime_r(&now, &utc) == nullptr ||
      std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc) == 0) {
    return std::to_string(now);
  }
  return text;
}

// Makes the rename durable; a directory that cannot be synced is no reason
// to report a write that did happen as failed.
void sync_directory(const std::filesystem::path& directory) {
  FileDescriptor dir(::open(directory.empty() ? "." : directory.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
  auto file = open_regular_file(path, O_RDONLY, Links::Follow);
  if (!file) return std::nullopt;
  auto bytes = read_bounded(file->get(), max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes.value());
}

Result<std::filesystem::path, std::string> keep_beside(const std::filesystem::path& path,
                                                       std::string_view tag) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::filesystem::path();
    return last_error();
  }
  if (S_ISDIR(st.st_mode)) return std::filesystem::path();
  const std::string name = path.filename().string() + "." + std::string(tag) + "-" + utc_stamp();
  for (unsigned attempt = 1;; ++attempt) {
    std::filesystem::path kept = path;
    kept.replace_filename(attempt == 1 ? name : name + "-" + std::to_string(attempt));
    // Without AT_SYMLINK_FOLLOW a symbolic link is linked itself, not what
    // it points to; a link never replaces an existing name.
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), 0) == 0) {
      sync_directory(path.parent_path());
      return kept;
    }
    if (errno != EEXIST || attempt >= 1000) return last_error();
  }
}

Status<std::string> create_parent_directories(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return Unit{};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return Unit{};
}

Status<std::string> write_file_atomically(const std::filesystem::path& path,
                                          std::string_view bytes,
                                          std::optional<unsigned> mode) {
  // An existing file we may not write stays refused, as a plain overwrite
  // would be; opening without O_TRUNC leaves its content alone. Whatever
  // else bears the name is not opened: a FIFO would wait for a reader, a
  // device may act on being opened, a link leads to a file that is not
  // ours. The new file takes the name.
  FileDescriptor existing;
  std::optional<mode_t> existing_mode;
  if (auto opened = open_regular_file(path, O_WRONLY, Links::Refuse)) {
    existing = std::move(opened.value());
    struct stat st {};
    if (::fstat(existing.get(), &st) == 0) existing_mode = st.st_mode & 07777;
  } else if (opened.error().kind == 0 && opened.error().error_number != ENOENT) {
    return fail(os_error_text(opened.error().error_number));
  }

  remove_stale_temporaries(path);
  auto created = create_temporary_beside(path, mode ? static_cast<mode_t>(*mode) : 0666);
  if (!created) {
    const int error = created.error();
    // A writable file in a directory we may not add to: writing in place is
    // all that is possible, and still better than failing.
    if (existing.valid() && (error == EACCES || error == EPERM)) {
      if (mode && ::fchmod(existing.get(), static_cast<mode_t>(*mode)) != 0) return last_error();
      return overwrite_in_place(existing, bytes);
    }
    return fail(os_error_text(error));
  }
  auto& [file, temporary_path] = created.value();
  TemporaryFile temporary(std::move(temporary_path));

  if (mode) existing_mode = static_cast<mode_t>(*mode);
  if (existing_mode && ::fchmod(file.get(), *existing_mode) != 0) return last_error();
  if (!write_all(file.get(), bytes)) return last_error();
  if (::fsync(file.get()) != 0) return last_error();
  if (!file.close_checked()) return last_error();
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return last_error();
  temporary.release();
  sync_directory(path.parent_path());
  return Unit{};
}

}  // namespace corvane
