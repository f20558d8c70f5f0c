#pragma once

// Replaces the installed application bundle with the one in an update
// package, or leaves it exactly as it was. The bundle is a directory holding
// `bin/corvane`; the package is a tar.gz of that directory's contents.
//
// The package is hostile until proven otherwise: its bytes go to a private
// staging directory beside the bundle while the signature check reads them,
// and nothing is unpacked before that check has passed. Unpacking refuses
// every entry that could reach outside the new tree or smuggle in more than
// plain files, directories and in-tree links. The new tree replaces the old
// one in a single atomic exchange of the two directories, and only then is
// the old one removed. Every failure before the exchange removes the staging
// directory and leaves the bundle untouched.
//
// One install at a time: the bundle directory is locked (flock) for the whole
// install, so a second install of the same bundle, from this process or
// another, is refused while one runs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::update {

// The package's signature check, fed the package bytes in order as they
// arrive; finish() decides once all have arrived.
class PackageCheck {
 public:
  virtual ~PackageCheck() = default;
  virtual void update(std::string_view chunk) = 0;
  // `package` is the whole staged package, open for reading, for a check
  // that cannot work piece by piece.
  virtual Status<std::string> finish(int package) = 0;
};

// Bounds on what a package may cost. The defaults are far above any real
// bundle (a few tens of megabytes), low enough that a hostile server or
// package cannot fill the disk.
struct InstallLimits {
  std::uint64_t max_package_bytes = std::uint64_t{1} << 30;  // 1 GiB compressed
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_entry_bytes = std::uint64_t{2} << 30;   // 2 GiB per file
  std::uint64_t max_total_bytes = std::uint64_t{4} << 30;   // 4 GiB unpacked
};

extern const std::string install_busy_text;

class Installation {
 public:
  // Locks the bundle and makes the staging directory beside it
  // (".<bundle name>.update-XXXXXX"). `check` must outlive the installation.
  // A bundle the user may not write (a system package, say) is refused with
  // a text pointing to the system's package manager.
  static Result<Installation, std::string> begin(const std::filesystem::path& bundle,
                                                 PackageCheck& check, InstallLimits limits = {});

  Installation(Installation&&) noexcept;
  Installation& operator=(Installation&&) noexcept;
  // Removes the staging directory with everything in it.
  ~Installation();

  // Appends the next piece of the package. Fails beyond the size limit.
  Status<std::string> write_package(std::string_view chunk);
  std::uint64_t package_bytes() const;
  const InstallLimits& limits() const;

  // Finishes the signature check, unpacks, checks for an executable
  // `bin/corvane` and swaps the new tree in. Call once.
  Status<std::string> finish();

 private:
  struct State;
  explicit Installation(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole install from a package file on disk (copied into the staging
// directory first, so the bytes checked are the bytes unpacked).
Status<std::string> install_package_file(const std::filesystem::path& package,
                                         const std::filesystem::path& bundle, PackageCheck& check,
                                         InstallLimits limits = {});

}  // namespace corvane::update
