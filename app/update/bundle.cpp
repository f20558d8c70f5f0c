/*
 * Derives the install directory from an executable's path, checking its last two names and then a
 * desktop entry on disk.
 */
#include "app/update/bundle.hpp"

#include <system_error>

#include "core/build_info.hpp"

namespace corvane {

namespace {

const std::string not_installed_text =
    "本程序不是从安装目录运行的（例如从构建目录），无法自动更新；请安装后再更新";

}  // namespace

Result<std::filesystem::path, std::string> bundle_of(const std::filesystem::path& program) {
  const std::filesystem::path bin = program.parent_path();
  if (program.filename() != "corvane" || bin.filename() != "bin") return fail(not_installed_text);
  const std::filesystem::path bundle = bin.parent_path();
  // The desktop entry is what an install adds and a build tree lacks.
  std::error_code error;
  // For /opt/x/bin/corvane the bundle is /opt/x and the entry is sought in
  // /opt/x/share/applications.
  const auto entry = bundle / "share" / "applications" /
                     (std::string(build::bundle_identifier) + ".desktop");
  // With the error_code overload a failed lookup yields false, not an exception, so an unreadable
  // entry counts as not installed.
  if (!std::filesystem::is_regular_file(entry, error)) return fail(not_installed_text);
  return bundle;
}

Result<std::filesystem::path, std::string> running_bundle() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("无法确定本程序的安装位置：" + error.message());
  return bundle_of(program);
}

}  // namespace corvane
