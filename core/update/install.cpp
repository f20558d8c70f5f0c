/*
 * Replaces an installed bundle directory with the contents of a package by one atomic swap.
 * Installation::begin locks the bundle and makes a staging directory beside it, write_package
 * takes the bytes in order and passes them to both the check and a file, and finish verifies,
 * unpacks into staging and swaps. State owns the descriptors and the staging directory, so
 * dropping an Installation at any step cleans up and leaves the bundle in place.
 * install_package_file takes a local file through the same steps.
 */
#include "core/update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_descriptor.hpp"
#include "core/regular_file.hpp"

namespace corvane::update {

// Used both when the lock is taken and when the directory was replaced before this install got the
// lock.
const std::string install_busy_text = "已有更新正在安装，请等它完成后再试";

namespace {

struct ArchiveDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// Serves as the read block for the archive, the buffer for unpacked data and the buffer for a
// local package file.
constexpr std::size_t chunk_bytes = 64 * 1024;
constexpr std::size_t package_write_bytes = 1024 * 1024;
// Longer than any path a real bundle holds, shorter than PATH_MAX.
constexpr std::size_t max_entry_path = 1024;

std::string system_text(int error) { return std::generic_category().message(error); }

// With the second argument left out, errno is read at the call, so nothing that may change it
// should come between the failed operation and this function.
Failure<std::string> system_failure(std::string_view what, int error = errno) {
  return fail(std::string(what) + "：" + system_text(error));
}

Failure<std::string> refused(std::string_view why, std::string_view path = {}) {
  std::string text = "更新包含有不允许的内容，已拒绝：" + std::string(why);
  if (!path.empty()) text += "（" + std::string(path) + "）";
  return fail(std::move(text));
}

Failure<std::string> unwritable(const std::filesystem::path& bundle) {
  return fail("安装目录不可写（" + bundle.string() + "），请通过系统的软件包管理器更新本程序");
}

// A read-only file system counts too: for the user it is the same case as missing rights, and gets
// the same advice from unwritable().
bool is_permission_error(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// write() may take fewer bytes than offered, so the loop goes on with the rest. A call that takes
// nothing counts as a failure, which keeps the loop from spinning.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Drops empty parts and ".", so "./bin//corvane" gives "bin" and "corvane". ".." is kept for the
// callers to judge. The parts are views into `path` and must not outlive it.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A link may climb only with leading ".." (from its own directory, which is a
// real directory of the tree) and then descend. A ".." after a name could
// climb out of whatever that name resolves to, another link included.
bool link_stays_inside(std::string_view target, std::size_t link_depth) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t climbs = 0;
  bool descended = false;
  // For a link in "bin" the depth is 1: "../lib/a" climbs once and passes, "../../a" climbs twice
  // and is refused, and "x/../a" is refused because ".." follows a name.
  for (const std::string_view part : split_path(target)) {
    if (part != "..") {
      descended = true;
    } else if (descended || ++climbs > link_depth) {
      return false;
    }
  }
  return true;
}

// Unpacks one package into an empty directory, entry by entry, through
// descriptors: every directory on the way is opened without following links,
// so nothing an earlier entry planted can redirect a later write.
class Unpacker {
 public:
  // Borrows the descriptor and the limits; both must outlive the Unpacker.
  Unpacker(int root, const InstallLimits& limits) : root_(root), limits_(limits) {}

  Status<std::string> run(int package_fd) {
    // The descriptor has just been used to write the package, so its position must go back to the
    // start before the archive is read.
    if (::lseek(package_fd, 0, SEEK_SET) < 0) return system_failure("读取更新包失败");
    ArchiveReader reader(archive_read_new());
    if (!reader) return fail(std::string("内存不足"));
    archive* a = reader.get();
    // Only what the release tooling makes: tar, gzip-compressed.
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_fd(a, package_fd, chunk_bytes) != ARCHIVE_OK) return unreadable(a);
    for (std::uint64_t entries = 0;;) {
      archive_entry* entry = nullptr;
      const int got = archive_read_next_header(a, &entry);
      if (got == ARCHIVE_EOF) return Unit{};
      // A warning is about names the process's locale cannot show (a C
      // locale and Chinese names, say): the name keeps its bytes, and
      // every part of the entry is checked below anyway.
      if (got != ARCHIVE_OK && got != ARCHIVE_WARN) return unreadable(a);
      // Counted before the entry is unpacked: with a limit of 3, the fourth header ends the run
      // and nothing of that entry is written. Directories and links count like files.
      if (++entries > limits_.max_entries) {
        return refused("条目超过 " + std::to_string(limits_.max_entries) + " 个");
      }
      if (auto done = unpack_entry(a, entry); !done) return done;
    }
  }

 private:
  static Failure<std::string> unreadable(archive* a) {
    // libarchive may have no text for an error, and building a string from a null pointer is
    // undefined.
    const char* detail = archive_error_string(a);
    return fail("更新包无法解开：" + std::string(detail ? detail : "格式错误"));
  }

  // Checks path and type before anything is created, then hands the entry on by type. A refusal
  // leaves the entries already unpacked where they are; they go when the staging directory is
  // removed.
  Status<std::string> unpack_entry(archive* a, archive_entry* entry) {
    const char* raw_path = archive_entry_pathname(entry);
    if (raw_path == nullptr) return fail(std::string("更新包无法解开：条目路径无法读取"));
    const std::string_view path(raw_path);
    // The message shows the first 80 bytes, since the whole path could be of any length.
    if (path.size() > max_entry_path) return refused("路径过长", path.substr(0, 80));
    if (path.empty() || path.front() == '/') return refused("绝对路径或空路径", path);
    const std::vector<std::string_view> parts = split_path(path);
    // Refused wherever it stands, even in "a/../b", which would stay inside. open_parent therefore
    // goes downwards with each part.
    for (const std::string_view part : parts) {
      if (part == "..") return refused("路径含有“..”", path);
    }
    // A hard link is marked by a field of its own, so the test of the entry's type below cannot be
    // relied on to find it.
    if (archive_entry_hardlink(entry) != nullptr) return refused("硬链接", path);
    // The sticky bit is not refused; the 0775 mask below drops it, so that a packed 01777 becomes
    // 0775.
    const mode_t mode = archive_entry_mode(entry);
    if ((mode & (S_ISUID | S_ISGID)) != 0) return refused("设置了 set-uid 或 set-gid 位", path);
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return refused("设备文件、管道或套接字", path);
    }
    // Past this block there is at least one part, which parts.back() and parts.size() - 1 below
    // rely on.
    if (parts.empty()) {
      // The tree's own root ("./"): it exists already and keeps the old bundle's mode.
      if (type == AE_IFDIR) return Unit{};
      return refused("条目不是目录却占用了根目录", path);
    }

    auto parent = open_parent(parts, path);
    if (!parent) return fail(std::move(parent.error()));
    // The *at calls need a terminated name, which a view into the path does not give.
    const std::string leaf(parts.back());
    // Nobody but the owner's group may change the installed program.
    const mode_t permissions = mode & 0775;
    if (type == AE_IFDIR) return make_directory(parent->get(), leaf, permissions, path);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The depth is the number of directories above the link: "lib/x/link" has three parts and so
      // a depth of 2.
      if (target == nullptr || !link_stays_inside(target, parts.size() - 1)) {
        return refused("链接指向安装目录之外", path);
      }
      // symlinkat does not replace an existing name, so a second entry for the same path fails
      // here instead of changing the first.
      if (::symlinkat(target, parent->get(), leaf.c_str()) != 0) {
        if (errno == EEXIST) return refused("重复的条目", path);
        return system_failure("解包失败");
      }
      return Unit{};
    }
    // Refuses early by the size in the header. The header may have none, so write_file also counts
    // the bytes it really gets.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits_.max_entry_bytes) {
      return refused(entry_too_large(), path);
    }
    return write_file(a, parent->get(), leaf, permissions, path);
  }

  std::string entry_too_large() const {
    return "文件超过 " + std::to_string(limits_.max_entry_bytes) + " 字节";
  }

  // The directory holding the entry, creating missing ones on the way.
  Result<FileDescriptor, std::string> open_parent(const std::vector<std::string_view>& parts,
                                      std::string_view path) {
    // Works on a duplicate, so that `current` can own its descriptor and be replaced on the way
    // down while root_ stays open for the next entry.
    FileDescriptor current(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return system_failure("解包失败");
    // Stops before the last part: for "lib/x/a.so" it opens "lib" and then "x". A path of one part
    // skips the loop and gets the root itself.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string name(parts[i]);
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int fd = ::openat(current.get(), name.c_str(), flags);
      if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(current.get(), name.c_str(), 0755) != 0) return system_failure("解包失败");
        fd = ::openat(current.get(), name.c_str(), flags);
      }
      if (fd < 0) {
        // A link or a plain file in the middle of the path shows up as one of these two errors,
        // because of O_NOFOLLOW and O_DIRECTORY.
        if (errno == ELOOP || errno == ENOTDIR) return refused("经由链接或文件写入", path);
        return system_failure("解包失败");
      }
      current = FileDescriptor(fd);
    }
    return current;
  }

  // A directory may be listed more than once or after its contents; the mode of its last entry
  // stays.
  Status<std::string> make_directory(int parent, const std::string& name, mode_t permissions,
                                     std::string_view path) {
    // Always writable by the owner, or the entries inside could not be written.
    const mode_t wanted = permissions | S_IRWXU;
    // The owner's bits are added to the packed mode, so 0555 becomes 0755.
    if (::mkdirat(parent, name.c_str(), wanted) != 0) {
      if (errno != EEXIST) return system_failure("解包失败");
      // Made earlier as the parent of an entry listed before it.
      struct stat existing {};
      // Looks at the name itself, not at a link's target. The fchmodat below would follow a link,
      // so the name must first be known to be a real directory.
      if (::fstatat(parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        return system_failure("解包失败");
      }
      if (!S_ISDIR(existing.st_mode)) return refused("重复的条目", path);
    }
    // The mode as packed, not as the umask leaves it.
    if (::fchmodat(parent, name.c_str(), wanted, 0) != 0) return system_failure("解包失败");
    return Unit{};
  }

  Status<std::string> write_file(archive* a, int parent, const std::string& name,
                                 mode_t permissions, std::string_view path) {
    // O_EXCL makes a repeated path an error instead of an overwrite. The file stays private to its
    // owner until its contents are complete and the packed mode is set.
    FileDescriptor file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600));
    if (!file.valid()) {
      if (errno == EEXIST) return refused("重复的条目", path);
      return system_failure("解包失败");
    }
    std::uint64_t written = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer_.data(), buffer_.size());
      if (n < 0) return unreadable(a);
      if (n == 0) break;
      // Both counts are checked after a block is unpacked but before it is written, so the block
      // that crosses a limit does not reach the disk.
      written += static_cast<std::uint64_t>(n);
      total_ += static_cast<std::uint64_t>(n);
      if (written > limits_.max_entry_bytes) return refused(entry_too_large(), path);
      if (total_ > limits_.max_total_bytes) {
        return refused("解包后超过 " + std::to_string(limits_.max_total_bytes) + " 字节", path);
      }
      if (!write_all(file.get(), std::string_view(buffer_.data(), static_cast<std::size_t>(n)))) {
        return system_failure("解包失败");
      }
    }
    // The mode is set through the descriptor, where the umask plays no part. A failed close fails
    // the entry too, since it can be the first sign of a write error.
    if (::fchmod(file.get(), permissions) != 0 || !file.close_checked()) {
      return system_failure("解包失败");
    }
    return Unit{};
  }

  int root_;
  const InstallLimits& limits_;
  // Runs over the whole package, so that many files below the size limit for one entry still
  // cannot exceed the total.
  std::uint64_t total_ = 0;
  // One buffer for the files of the whole package, instead of an allocation for each.
  std::vector<char> buffer_ = std::vector<char>(chunk_bytes);
};

// The program itself: a regular file its owner may run, not a link.
bool has_program(int root) {
  // "bin" must itself be a real directory; a link to one fails here, even if a program could be
  // reached through it.
  FileDescriptor bin(::openat(root, "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat program {};
  return bin.valid() && ::fstatat(bin.get(), "corvane", &program, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(program.st_mode) && (program.st_mode & S_IXUSR) != 0;
}

// Shared by begin and remove_stale_staging, which must agree on the name for leftovers to be
// found. A bundle "app" gives ".app.update-".
std::string staging_prefix(const std::string& bundle_name) {
  return "." + bundle_name + ".update-";
}

// Staging directories of installs that died half-way (a crash, a power cut):
// with the bundle's lock held no other install of it is running, so any
// that is left is debris.
void remove_stale_staging(const std::filesystem::path& parent, const std::string& bundle_name) {
  const std::string prefix = staging_prefix(bundle_name);
  std::error_code error;
  // If the directory cannot be opened, the loop has nothing to visit and the install goes on
  // without the cleaning.
  for (const auto& item : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = item.path().filename().string();
    std::error_code ignored;
    // Six is the length of the part mkdtemp fills in. For ".app.update-", 12 characters, names of
    // 18 match and longer ones with the same start are left alone. is_directory follows links, so
    // links are ruled out separately.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        item.is_directory(ignored) && !item.is_symlink(ignored)) {
      std::filesystem::remove_all(item.path(), ignored);
    }
  }
}

}  // namespace

// Everything one install holds. Its destructor is the single cleanup path for success, failure and
// an abandoned install alike.
struct Installation::State {
  State(PackageCheck& check, InstallLimits limits) : check(check), limits(limits) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { remove_staging(); }

  // May be called more than once: clearing the name turns later calls, such as the destructor's
  // after finish, into no-ops.
  void remove_staging() {
    package.reset();
    staging.reset();
    // With an empty name the path below would be the parent directory itself, and remove_all would
    // delete it with all its contents.
    if (staging_name.empty()) return;
    // Removes links themselves, never what they point to.
    std::error_code ignored;
    std::filesystem::remove_all(parent_path / staging_name, ignored);
    staging_name.clear();
  }

  // With nothing gathered it writes nothing and succeeds, so finish can call it without a test.
  Status<std::string> write_out() {
    if (!write_all(package.get(), unwritten)) return system_failure("保存更新包失败");
    unwritten.clear();
    return Unit{};
  }

  // Borrowed from the caller, and must outlive the installation.
  PackageCheck& check;
  InstallLimits limits;
  std::filesystem::path parent_path;
  std::string bundle_name;
  // Empty until mkdtemp has succeeded and again after removal; this tells remove_staging whether
  // there is anything to remove.
  std::string staging_name;
  FileDescriptor parent;
  FileDescriptor bundle;  // holds the install lock
  FileDescriptor staging;
  FileDescriptor package;
  // Bytes accepted so far, including those still in `unwritten`; never above max_package_bytes.
  std::uint64_t package_bytes = 0;
  std::string unwritten;
  bool finished = false;
};

Installation::Installation(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, after State is defined, because destroying a State needs the complete type. A
// moved-from Installation has no state, and its other methods must not be called.
Installation::Installation(Installation&&) noexcept = default;
Installation& Installation::operator=(Installation&&) noexcept = default;
Installation::~Installation() = default;

Result<Installation, std::string> Installation::begin(const std::filesystem::path& bundle,
                                                      PackageCheck& check, InstallLimits limits) {
  std::error_code error;
  // Links are resolved first, so that the swap replaces the real directory and not a link that
  // leads to it.
  const std::filesystem::path resolved = std::filesystem::canonical(bundle, error);
  if (error) return fail("找不到安装目录（" + bundle.string() + "）：" + error.message());
  auto state = std::make_unique<State>(check, limits);
  state->parent_path = resolved.parent_path();
  state->bundle_name = resolved.filename().string();
  if (state->bundle_name.empty()) return fail("安装目录不能是根目录");

  state->parent = FileDescriptor(::open(state->parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state->parent.valid()) return system_failure("无法打开安装目录的上级目录");
  state->bundle = FileDescriptor(::openat(state->parent.get(), state->bundle_name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!state->bundle.valid()) return system_failure("无法打开安装目录");
  // The lock belongs to the open directory and lasts until its descriptor is closed, also when the
  // process dies. LOCK_NB makes a second install fail at once instead of waiting.
  if (::flock(state->bundle.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(install_busy_text);
    return system_failure("无法锁定安装目录");
  }
  // An install that finished while this one waited for the lock has put a
  // new directory in place; the locked one is on its way out.
  struct stat locked {}, current {};
  // Device and inode together identify a directory; if they differ, the name now leads to another
  // one than the one locked.
  if (::fstat(state->bundle.get(), &locked) != 0 ||
      ::fstatat(state->parent.get(), state->bundle_name.c_str(), &current,
                AT_SYMLINK_NOFOLLOW) != 0 ||
      locked.st_dev != current.st_dev || locked.st_ino != current.st_ino) {
    return fail(install_busy_text);
  }

  // The parent must be writable to create staging and swap names, the bundle because moving a
  // directory under another parent changes its "..". Asked now, so that the user hears of it
  // before a download rather than at the swap.
  for (const int dir : {state->parent.get(), state->bundle.get()}) {
    if (::faccessat(dir, ".", W_OK, AT_EACCESS) != 0) {
      if (is_permission_error(errno)) return unwritable(resolved);
      return system_failure("无法检查安装目录的权限");
    }
  }

  // Needs the lock, or it could delete the staging of a running install, and must come before
  // mkdtemp, or it would delete this install's own.
  remove_stale_staging(state->parent_path, state->bundle_name);
  std::string staging_path =
      (state->parent_path / (staging_prefix(state->bundle_name) + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X's, hence the mutable string. Staging lies beside
  // the bundle because renameat2 cannot work across file systems.
  if (::mkdtemp(staging_path.data()) == nullptr) {
    if (is_permission_error(errno)) return unwritable(resolved);
    return system_failure("无法在安装目录旁创建临时目录");
  }
  // Recorded right away, so that a failure from here on removes the directory through State's
  // destructor.
  state->staging_name = std::filesystem::path(staging_path).filename().string();
  state->staging = FileDescriptor(::openat(state->parent.get(), state->staging_name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!state->staging.valid()) return system_failure("无法打开临时目录");
  // Opened for reading too: the check and the Unpacker later get this same descriptor, so no name
  // is looked up again between verifying and unpacking.
  state->package = FileDescriptor(::openat(state->staging.get(), "package",
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!state->package.valid()) return system_failure("无法创建更新包文件");
  return Installation(std::move(state));
}

Status<std::string> Installation::write_package(std::string_view chunk) {
  State& s = *state_;
  // package_bytes never exceeds the limit, so the subtraction cannot wrap; adding first could
  // overflow.
  if (chunk.size() > s.limits.max_package_bytes - s.package_bytes) {
    return fail("更新包超过 " + std::to_string(s.limits.max_package_bytes) + " 字节的上限");
  }
  s.check.update(chunk);
  s.package_bytes += chunk.size();
  // Network chunks are small (16 KiB); gathered, they cost far fewer writes.
  s.unwritten.append(chunk);
  // With chunks of 16 KiB, the 64th brings the buffer to 1 MiB and triggers the write. What
  // remains at the end is written by finish.
  if (s.unwritten.size() >= package_write_bytes) return s.write_out();
  return Unit{};
}

std::uint64_t Installation::package_bytes() const { return state_->package_bytes; }
const InstallLimits& Installation::limits() const { return state_->limits; }

Status<std::string> Installation::finish() {
  State& s = *state_;
  // Marked before the work starts, so a finish that failed cannot be tried again on the same
  // installation.
  if (std::exchange(s.finished, true)) return fail(std::string("这次安装已经结束"));
  if (auto written = s.write_out(); !written) return written;
  // Must come before unpacking, so that no part of a package the check refuses is ever parsed as
  // an archive.
  if (auto verified = s.check.finish(s.package.get()); !verified) return verified;

  if (::mkdirat(s.staging.get(), "tree", 0700) != 0) return system_failure("解包失败");
  FileDescriptor tree(::openat(s.staging.get(), "tree", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!tree.valid()) return system_failure("解包失败");
  if (auto unpacked = Unpacker(tree.get(), s.limits).run(s.package.get()); !unpacked) {
    return unpacked;
  }
  // Tested before the swap, while a package without its program can still be refused with the old
  // bundle in place.
  if (!has_program(tree.get())) return fail(std::string("更新包中没有可执行的 bin/corvane"));

  struct stat old_root {};
  // The new root takes over the old one's permission bits in place of the 0700 used while
  // unpacking.
  if (::fstat(s.bundle.get(), &old_root) != 0 ||
      ::fchmod(tree.get(), old_root.st_mode & 0777) != 0) {
    return system_failure("解包失败");
  }
  // The new files must be on disk before the name points at them, or a crash
  // right after the swap could leave empty files in the bundle.
  if (::syncfs(tree.get()) != 0) return system_failure("写入磁盘失败");
  // RENAME_EXCHANGE swaps both names in one step, so the bundle's name is never missing. The lock
  // stays with the old directory, which is why begin compares inodes after locking.
  if (::renameat2(s.staging.get(), "tree", s.parent.get(), s.bundle_name.c_str(),
                  RENAME_EXCHANGE) != 0) {
    return system_failure("替换安装目录失败");
  }
  ::fsync(s.parent.get());
  // The old tree now sits in the staging directory and goes with it.
  s.remove_staging();
  return Unit{};
}

Status<std::string> install_package_file(const std::filesystem::path& package,
                                         const std::filesystem::path& bundle, PackageCheck& check,
                                         InstallLimits limits) {
  // Opened before the installation begins, so that an unreadable package touches neither the lock
  // nor the disk.
  auto opened = open_regular_file(package, O_RDONLY, Links::Follow);
  if (!opened) {
    const std::string what = "无法读取更新包（" + package.string() + "）";
    if (opened.error().kind != 0) return fail(what + "：" + open_problem_text(opened.error()));
    return system_failure(what, opened.error().error_number);
  }
  FileDescriptor source = std::move(opened.value());
  auto installation = Installation::begin(bundle, check, limits);
  if (!installation) return fail(std::move(installation.error()));
  std::vector<char> buffer(chunk_bytes);
  for (;;) {
    const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure("无法读取更新包（" + package.string() + "）");
    if (n == 0) break;
    auto written = installation->write_package(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    // Returning here destroys the installation, which removes the partly written package with its
    // staging directory.
    if (!written) return written;
  }
  return installation->finish();
}

}  // namespace corvane::update
