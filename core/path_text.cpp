#include "core/path_text.hpp"

#include <cstddef>

#include "core/text.hpp"

namespace corvane::path_text {

namespace {

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view last_name(std::string_view path) {
  path = without_trailing_separators(path);
  if (path == "/") return {};
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == ".") {
      // folded away
    } else if (name == "..") {
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
      } else if (!absolute) {
        names.push_back(name);
      }
    } else {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  if (out.empty()) out = ".";
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_separators(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(without_trailing_separators(path.substr(0, slash == 0 ? 1 : slash)));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view name = last_name(path);
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  const std::string_view name = last_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return std::string(name.substr(dot));
}

std::string resolve(std::string_view working_directory, const std::vector<std::string>& parts) {
  std::string resolved;
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(resolved); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
  }
  if (!is_absolute(resolved)) {
    resolved = resolved.empty() ? std::string(working_directory) : std::string(working_directory) + "/" + resolved;
  }
  return std::string(without_trailing_separators(normalize(resolved)));
}

std::string fit_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  // Longer than this it is no extension a program opens files by.
  constexpr std::size_t longest_extension = 16;
  const std::string extension = extname(name);
  std::string_view keep;
  if (extension.size() > 1 && extension.size() <= longest_extension && extension.size() * 2 <= max_bytes &&
      extension.find_first_of(" \t") == std::string::npos) {
    keep = extension;
  }
  const std::string_view stem = name.substr(0, name.size() - keep.size());
  std::string fitted(trim(utf8_head_bytes(stem, max_bytes - keep.size())));
  fitted += keep;
  return fitted;
}

}  // namespace corvane::path_text
