#pragma once

// The unread count on the launcher and the program's tray icon. A count the
// page sets itself (app.set_badge_count) wins; a page that sets none is read
// by its title ("(3) 收件箱"). Main thread only.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/platform/platform.hpp"

namespace corvane {

class UnreadBadge {
 public:
  explicit UnreadBadge(platform::Platform& platform) : platform_(platform) {}

  void title_changed(std::string_view title);
  // The page's own count; none hands the badge back to the title.
  void set_page_count(std::optional<std::uint32_t> count);
  // A new document is shown: a count the page before set goes with it.
  void page_loaded();

  std::uint32_t count() const { return page_count_.value_or(title_count_); }

 private:
  // Tells the platform, when the count differs from what it shows.
  void show();

  platform::Platform& platform_;
  std::optional<std::uint32_t> page_count_;
  std::uint32_t title_count_ = 0;
  std::uint32_t shown_ = 0;  // the platform starts with no badge
};

}  // namespace corvane
