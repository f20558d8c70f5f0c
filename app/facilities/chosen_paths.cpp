#include "app/facilities/chosen_paths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/regular_file.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Absolute, lexically normal, without a trailing separator.
fs::path plain(const fs::path& path) {
  std::error_code ignored;
  fs::path normal = fs::absolute(path, ignored).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool inside(const fs::path& path, const fs::path& directory) {
  const fs::path relative = path.lexically_relative(directory);
  return !relative.empty() && *relative.begin() != "..";
}

// Where `path` really is, its links resolved as far as they exist.
fs::path real(const fs::path& path) {
  std::error_code failed;
  fs::path resolved = fs::weakly_canonical(path, failed);
  return failed ? fs::path() : plain(resolved);
}

// The folder `relative` (relative, lexically normal, no "..") beneath
// `root`, reached without following any symbolic link. openat2 refuses
// links and escapes in the kernel; without it (kernels before 5.6), the
// path is walked one folder at a time with O_NOFOLLOW.
Result<FileDescriptor, OpenProblem> open_beneath(int root, const fs::path& relative) {
  if (relative.empty() || relative == ".") {
    return FileDescriptor(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
  if (errno != ENOSYS) return fail(OpenProblem{errno == ELOOP ? 0 : errno, errno == ELOOP ? S_IFLNK : mode_t{0}});
  FileDescriptor here(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : relative) {
    if (!here.valid()) break;
    here = FileDescriptor(::openat(here.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!here.valid()) return fail(OpenProblem{errno == ELOOP ? 0 : errno, errno == ELOOP ? S_IFLNK : mode_t{0}});
  return here;
}

}  // namespace

void ChosenPaths::add_file(const fs::path& path) {
  const fs::path name = plain(path);
  struct stat st {};
  std::optional<Identity> identity;
  if (::stat(name.c_str(), &st) == 0) identity = Identity{st.st_dev, st.st_ino};
  std::lock_guard lock(mutex_);
  files_[name] = identity;
}

void ChosenPaths::add_directory(const fs::path& path) {
  const fs::path name = plain(path);
  // O_PATH opens nothing for reading and never waits; the folder the user
  // chose is the one held, whatever its name leads to later.
  FileDescriptor folder(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::lock_guard lock(mutex_);
  directories_[name] = std::move(folder);
}

bool ChosenPaths::allows(const fs::path& path) const {
  if (path.empty()) return false;
  const fs::path wanted = plain(path);
  std::lock_guard lock(mutex_);
  if (files_.contains(wanted)) return true;
  for (const auto& [directory, held] : directories_) {
    if (!inside(wanted, directory)) continue;
    const fs::path real_wanted = real(wanted);
    const fs::path real_directory = real(directory);
    if (!real_wanted.empty() && !real_directory.empty() && inside(real_wanted, real_directory)) return true;
  }
  return false;
}

Result<FileDescriptor, std::string> ChosenPaths::open_for_reading(const fs::path& path,
                                                                  std::string_view cannot_open) const {
  const auto unreadable_text = [cannot_open](const OpenProblem& problem) {
    return std::string(cannot_open) + open_problem_text(problem);
  };
  if (path.empty()) return fail(std::string(not_chosen_text));
  const fs::path wanted = plain(path);
  std::lock_guard lock(mutex_);
  if (auto file = files_.find(wanted); file != files_.end()) {
    // The user chose the name, link or not; what it leads to must still be
    // the file it led to then.
    auto opened = open_regular_file(wanted, O_RDONLY, file->second ? Links::Follow : Links::Refuse);
    if (!opened) return fail(unreadable_text(opened.error()));
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return fail(unreadable_text(OpenProblem{errno, 0}));
    const Identity now{st.st_dev, st.st_ino};
    if (!file->second) {
      file->second = now;
    } else if (*file->second != now) {
      return fail(std::string(chosen_file_replaced_text));
    }
    return std::move(opened.value());
  }
  for (const auto& [directory, held] : directories_) {
    if (!inside(wanted, directory)) continue;
    if (!held.valid()) return fail(unreadable_text(OpenProblem{ENOENT, 0}));
    const fs::path relative = wanted.lexically_relative(directory);
    auto parent = open_beneath(held.get(), relative.parent_path());
    if (!parent) return fail(unreadable_text(parent.error()));
    auto opened = open_regular_file_at(parent->get(), relative.filename().c_str(), O_RDONLY, Links::Refuse);
    if (!opened) return fail(unreadable_text(opened.error()));
    return std::move(opened.value());
  }
  return fail(std::string(not_chosen_text));
}

}  // namespace corvane
