#include "app/facilities/tray_resource.hpp"

#include <utility>

#include "app/surface/page_trust.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

// Menu items travel to the platform under a prefix, so that a page's item
// id can never be taken for a click on the icon itself.
constexpr std::string_view kItemPrefix = "item:";
constexpr std::string_view kIconClick = "click";

}  // namespace

TrayResource::TrayResource(platform::Platform& platform, EventBus& events, std::string id)
    : platform_(platform), events_(events), id_(std::move(id)) {}

TrayResource::~TrayResource() {
  if (watched_) watched_->unwatch(watch_);
  platform_.remove_tray(id_);
}

void TrayResource::change(const std::function<void(TraySettings&)>& edit) {
  edit(settings_);
  icon_bytes_ = cost_with(settings_.icon).image_bytes;
  if (settings_.menu != watched_) {
    if (watched_) watched_->unwatch(watch_);
    watched_ = settings_.menu;
    if (watched_) {
      watch_ = watched_->watch([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->show();
      });
    }
  }
  show();
}

void TrayResource::show() {
  if (!settings_.visible) {
    platform_.remove_tray(id_);
    return;
  }
  // The handler outlives no icon: the icon leaves the tray with this
  // resource, and the event bus lives as long as the application.
  platform_.set_tray(
      id_, build(), [this](const std::string& item) { report(item); }, {});
}

platform::Tray TrayResource::build() const {
  platform::Tray tray;
  tray.title = settings_.title.value_or(std::string(build::product_name));
  tray.activate_id = std::string(kIconClick);
  if (settings_.menu) {
    for (platform::MenuItem item : settings_.menu->items()) {
      if (item.kind != platform::MenuItem::Kind::Separator) item.id = std::string(kItemPrefix) + item.id;
      tray.menu.items.push_back(std::move(item));
    }
  }
  if (settings_.icon) tray.icon = settings_.icon->image;
  tray.tooltip = settings_.tooltip.value_or(std::string());
  tray.menu_on_activate = settings_.menu_on_left_click;
  return tray;
}

void TrayResource::report(const std::string& item) const {
  const std::string window(main_window_label);
  if (item == kIconClick) {
    events_.emit_to(window, "tray.action", Json{{"tray", id_}, {"kind", "click"}});
  } else if (item.starts_with(kItemPrefix)) {
    events_.emit_to(window, "tray.action",
                    Json{{"tray", id_}, {"kind", "menu"}, {"item", item.substr(kItemPrefix.size())}});
  }
}

}  // namespace corvane
