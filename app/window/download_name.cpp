/*
 * Reduces a suggested name to one plain file name; control characters go before the leading dots,
 * since one in front would otherwise shield a dot.
 */
#include "app/window/download_name.hpp"

#include "core/path_text.hpp"
#include "core/text.hpp"

namespace corvane {

std::string safe_download_name(std::string_view suggested) {
  const std::string text = utf8_lossy(suggested);
  std::string_view base = text;
  if (const auto slash = base.find_last_of("/\\"); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  std::string name;
  for (const char ch : base) {
    const auto byte = static_cast<unsigned char>(ch);
    // Compared as unsigned: the bytes of multi-byte UTF-8 characters, 0x80 and up, are negative
    // where char is signed and would be dropped here.
    if (byte < 0x20 || byte == 0x7F) continue;
    name += ch;
  }
  // Dots and spaces in any order at the front ("..", ". .bashrc") all go.
  std::string_view rest = name;
  while (true) {
    rest = trim(rest);
    if (rest.empty() || rest.front() != '.') break;
    rest.remove_prefix(1);
  }
  const std::string out = path_text::fit_name(rest);
  return out.empty() ? std::string("下载") : out;
}

}  // namespace corvane
