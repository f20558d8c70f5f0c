#pragma once

// The contents the crash test's writer saves, numbered, so that a file read
// after a kill names the save it came from and can be compared byte for byte
// with what that save wrote. Sizes vary with the number, from a few hundred
// bytes to a few pages, so a torn write cannot pass for a whole one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/platform/platform.hpp"
#include "app/state/settings_store.hpp"

namespace corvane::crash {

inline constexpr const char* window_label = "main";
// Saved once before the first writer starts; every save must keep it.
inline constexpr const char* bystander_label = "other";

inline Persisted numbered_settings(std::uint32_t n) {
  Persisted p;
  p.server_url = "https://s" + std::to_string(n) + ".example";
  p.update_enabled = n % 2 == 0;
  p.startup_mode = "web";
  p.web_entry_path = "/" + std::string(n * 7919 % 12000, 'p');
  p.shell_theme = "dark";
  return p;
}

// The number of a settings record this test wrote, if it is one.
inline std::optional<std::uint32_t> settings_number(const Persisted& p) {
  if (!p.server_url) return std::nullopt;
  const std::string& url = *p.server_url;
  const std::string head = "https://s", tail = ".example";
  if (!url.starts_with(head) || !url.ends_with(tail)) return std::nullopt;
  try {
    return static_cast<std::uint32_t>(
        std::stoul(url.substr(head.size(), url.size() - head.size() - tail.size())));
  } catch (...) {
    return std::nullopt;
  }
}

inline platform::WindowState numbered_window(std::uint32_t n) {
  platform::WindowState s;
  s.width = n;
  s.height = 480 + n % 977;
  s.x = -static_cast<std::int32_t>(n % 5000);
  s.y = static_cast<std::int32_t>(n % 3001);
  s.maximized = n % 3 == 0;
  return s;
}

inline platform::WindowState bystander_window() {
  platform::WindowState s;
  s.width = 640;
  s.height = 480;
  s.fullscreen = true;
  return s;
}

}  // namespace corvane::crash
