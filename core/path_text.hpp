#pragma once

// Paths as text, by POSIX rules: "/" separates, a leading "/" makes a path
// absolute, "." and ".." are resolved lexically. Nothing here looks at the
// disk, so a symbolic link's ".." is taken as written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::path_text {

// Repeated separators folded, "." dropped, ".." taking the name before it
// away (at the root it stays at the root; a relative path keeps its leading
// ".."); a trailing separator stays. What folds away to nothing is ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/" and normalized; "." when none is left.
std::string join(const std::vector<std::string>& parts);

// Everything before the last name: "/a/b/" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname(std::string_view path);

// The last name, trailing separators ignored; without `ext` when it ends
// with it and is more than it ("a.txt", ".txt" -> "a").
std::string basename(std::string_view path, std::string_view ext = {});

// From the last "." of the last name, when that name has one after its
// first character: "a.tar.gz" -> ".gz", ".profile" -> "", "a." -> ".".
std::string extname(std::string_view path);

bool is_absolute(std::string_view path);

// What most file systems take for one name (NAME_MAX).
inline constexpr std::size_t max_name_bytes = 255;

// `name` when it has at most `max_bytes` bytes; else cut to fit, on a UTF-8
// character boundary, keeping its extension (extname, when it is a short
// one and the name has more before it) and dropping white space left at
// the cut: "长名称….pdf" stays a PDF.
std::string fit_name(std::string_view name, std::size_t max_bytes = max_name_bytes);

// `parts` from right to left until one is absolute, in front of them
// `working_directory` (absolute) if none is; normalized, without a trailing
// separator.
std::string resolve(std::string_view working_directory, const std::vector<std::string>& parts);

}  // namespace corvane::path_text
