/*
 * Reads the stored id back or makes a new one. A new id is returned after it has been written, so
 * a failed write gives an error, not an id that would differ at the next call.
 */
#include "app/state/installation_id.hpp"

#include "app/state/file_io.hpp"
#include "core/text.hpp"
#include "core/update/rollout.hpp"

namespace corvane {

Result<std::string, std::string> load_installation_id(const std::filesystem::path& path) {
  if (const auto text = read_whole_file(path)) {
    const std::string_view id = trim(*text);
    // The bucket itself is not used here: getting one is the test that the text is an id. The
    // newline written below is trimmed off first.
    if (rollout_bucket(id)) return std::string(id);
  }
  std::string id = new_installation_id();
  if (auto made = create_parent_directories(path); !made) return fail(std::move(made.error()));
  if (auto written = write_file_atomically(path, id + '\n', 0600); !written) {
    return fail(std::move(written.error()));
  }
  return id;
}

}  // namespace corvane
