#pragma once

// A page's icon in the desktop's tray (tray.create): an item of its own
// beside the program's icon, shown through the platform under the page's
// id. Clicks on it and on its menu's items become "tray.action" events for
// the page. It leaves the tray when it is closed. Main thread only: the
// facilities that change it, and the menus it watches, change on the main
// thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/facilities/event_bus.hpp"
#include "app/facilities/image_resource.hpp"
#include "app/facilities/menu_resource.hpp"
#include "app/facilities/resource_table.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

struct TraySettings {
  std::shared_ptr<const ImageResource> icon;  // none: the program's own icon
  std::optional<std::string> title;           // none: the program's name
  std::optional<std::string> tooltip;         // none: the title
  std::shared_ptr<MenuResource> menu;         // none: an empty menu
  bool menu_on_left_click = false;
  // Kept for the page to have set them; neither has an effect here: the
  // desktop draws the icon as given, and icons reach it over the bus, not
  // through files.
  bool icon_as_template = false;
  std::optional<std::string> temp_dir_path;
  bool visible = true;
};

class TrayResource final : public PageResource, public std::enable_shared_from_this<TrayResource> {
 public:
  // Not in the tray until the first change().
  TrayResource(platform::Platform& platform, EventBus& events, std::string id);
  ~TrayResource() override;
  TrayResource(const TrayResource&) = delete;
  TrayResource& operator=(const TrayResource&) = delete;

  const std::string& id() const { return id_; }
  const TraySettings& settings() const { return settings_; }

  // An icon counts its picture apart from the image it came from: the
  // tray keeps it, and the desktop's copy, after the page closes the image.
  static ResourceCost cost_with(const std::shared_ptr<const ImageResource>& icon) {
    return {.image_bytes = icon ? icon->image.rgba.size() : 0, .tray_icons = 1};
  }
  ResourceCost cost() const override { return {.image_bytes = icon_bytes_.load(), .tray_icons = 1}; }

  // Applies `edit`, then shows the icon as it now is (or takes it out of the
  // tray when hidden).
  void change(const std::function<void(TraySettings&)>& edit);

 private:
  void show();
  platform::Tray build() const;
  void report(const std::string& item) const;

  platform::Platform& platform_;
  EventBus& events_;
  const std::string id_;
  TraySettings settings_;
  std::atomic<std::size_t> icon_bytes_ = 0;  // read by the table from any thread
  // The menu watched for changes, and the watch.
  std::shared_ptr<MenuResource> watched_;
  std::uint64_t watch_ = 0;
};

}  // namespace corvane
