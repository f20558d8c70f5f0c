// The updater's unpacking on arbitrary tar and tar.gz bytes, through the
// real install into a scratch bundle, with a signature check that accepts
// everything: what a package signed by a stolen or careless key could do.
// Property: whatever the bytes, nothing outside the bundle changes (the
// scratch tree around it is compared before and after, so an escape up the
// tree or leftover staging shows), a refused package leaves the old bundle
// exactly as it was, and an accepted one holds only plain files,
// directories and links that resolve inside it, with no set-id bits and
// nothing anyone may write.
//
// The scratch tree lives in /dev/shm when there is one (each run creates,
// unpacks and removes a few directories; memory keeps that fast), one per
// process, removed at exit.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "core/update/install.hpp"

namespace {

namespace fs = std::filesystem;

void require(bool holds) {
  if (!holds) std::abort();
}

class AcceptAll final : public corvane::update::PackageCheck {
 public:
  void update(std::string_view) override {}
  corvane::Status<std::string> finish(int) override { return corvane::Unit{}; }
};

// root/outer/parent/bundle: two levels of room above the bundle's parent,
// so that a climb out of the tree lands somewhere the listing sees.
class Scratch {
 public:
  Scratch() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / "corvane-fuzz-archive-XXXXXX").string();
    require(::mkdtemp(templ.data()) != nullptr);
    root_ = templ;
    bundle_ = root_ / "outer" / "parent" / "bundle";
    reset_bundle();
    outside_ = listing(root_, bundle_);
  }
  ~Scratch() { remove(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& bundle() const { return bundle_; }

  void remove() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A broken property: the scratch tree goes, the input stays as libFuzzer's artifact.
  [[noreturn]] void fail() {
    remove();
    std::abort();
  }

  // The installed program from before the update.
  void reset_bundle() {
    std::error_code ignored;
    fs::remove_all(bundle_, ignored);
    fs::create_directories(bundle_ / "bin");
    std::ofstream(bundle_ / "bin" / "corvane") << "old";
    fs::permissions(bundle_ / "bin" / "corvane", fs::perms::owner_all);
    old_bundle_ = listing(bundle_, {});
  }

  bool outside_unchanged() const { return listing(root_, bundle_) == outside_; }
  bool bundle_unchanged() const { return listing(bundle_, {}) == old_bundle_; }

  // Every entry of the accepted tree is one the entry policy allows.
  bool bundle_is_clean() const {
    const fs::path inside = fs::canonical(bundle_);
    for (auto it = fs::recursive_directory_iterator(bundle_); it != fs::recursive_directory_iterator(); ++it) {
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0) return false;
      if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
      if (!S_ISLNK(info.st_mode) && (info.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) != 0) return false;
      if (S_ISREG(info.st_mode) && info.st_nlink != 1) return false;
      if (S_ISLNK(info.st_mode)) {
        // Resolved from the link's own directory: a dangling link counts as
        // where it points, not as the link itself.
        std::error_code error;
        const fs::path target = fs::read_symlink(it->path(), error);
        if (error) return false;
        const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, error);
        // A loop of links resolves to nothing: harmless, and never outside.
        if (error) continue;
        const auto [end, ignored] = std::mismatch(inside.begin(), inside.end(), resolved.begin(), resolved.end());
        if (end != inside.end()) return false;
      }
    }
    return true;
  }

 private:
  // Each entry under `top` with its type, size, mode and link target,
  // leaving out what is under `skip`.
  static std::set<std::string> listing(const fs::path& top, const fs::path& skip) {
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      if (!skip.empty() && it->path() == skip) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat info {};
      require(::lstat(it->path().c_str(), &info) == 0);
      std::string entry = it->path().string() + '|' + std::to_string(info.st_mode) + '|';
      if (S_ISREG(info.st_mode)) entry += std::to_string(info.st_size);
      if (S_ISLNK(info.st_mode)) entry += fs::read_symlink(it->path()).string();
      entries.insert(std::move(entry));
    }
    return entries;
  }

  fs::path root_;
  fs::path bundle_;
  std::set<std::string> outside_;
  std::set<std::string> old_bundle_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  // Small limits, so that a bomb costs a fuzz run little and the limits
  // themselves are exercised.
  corvane::update::InstallLimits limits;
  limits.max_package_bytes = 1 << 20;
  limits.max_entries = 64;
  limits.max_entry_bytes = 64 << 10;
  limits.max_total_bytes = 256 << 10;

  AcceptAll check;
  bool installed = false;
  {
    auto installation = corvane::update::Installation::begin(scratch.bundle(), check, limits);
    if (!installation.ok()) scratch.fail();
    const std::string_view package(reinterpret_cast<const char*>(data), size);
    installed = installation->write_package(package).ok() && installation->finish().ok();
  }
  if (!scratch.outside_unchanged()) scratch.fail();
  if (installed) {
    if (!scratch.bundle_is_clean()) scratch.fail();
    scratch.reset_bundle();
  } else if (!scratch.bundle_unchanged()) {
    scratch.fail();
  }
  return 0;
}
