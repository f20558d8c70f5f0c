#include "app/facilities/unread_badge.hpp"

#include "core/unread_count.hpp"

namespace corvane {

void UnreadBadge::title_changed(std::string_view title) {
  title_count_ = unread_count_from_title(title).value_or(0);
  show();
}

void UnreadBadge::set_page_count(std::optional<std::uint32_t> count) {
  page_count_ = count;
  show();
}

void UnreadBadge::page_loaded() { set_page_count(std::nullopt); }

void UnreadBadge::show() {
  if (count() == shown_) return;
  shown_ = count();
  platform_.set_badge(shown_);
}

}  // namespace corvane
