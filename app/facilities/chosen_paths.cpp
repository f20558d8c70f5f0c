#include "app/facilities/chosen_paths.hpp"

#include <system_error>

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

}  // namespace

void ChosenPaths::add_file(const fs::path& path) {
  std::lock_guard lock(mutex_);
  files_.insert(plain(path));
}

void ChosenPaths::add_directory(const fs::path& path) {
  std::lock_guard lock(mutex_);
  directories_.insert(plain(path));
}

bool ChosenPaths::allows(const fs::path& path) const {
  if (path.empty()) return false;
  const fs::path wanted = plain(path);
  std::lock_guard lock(mutex_);
  if (files_.contains(wanted)) return true;
  for (const auto& directory : directories_) {
    if (!inside(wanted, directory)) continue;
    const fs::path real_wanted = real(wanted);
    const fs::path real_directory = real(directory);
    if (!real_wanted.empty() && !real_directory.empty() && inside(real_wanted, real_directory)) return true;
  }
  return false;
}

}  // namespace corvane
