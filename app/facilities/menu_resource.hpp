#pragma once

// A menu a page made (menu.create): its items, and who shows it (a tray
// icon, the menu bar) to be told when they change. Thread-safe; the
// watchers run on the thread that changed the menu (the main thread, for
// every facility that changes one).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "app/facilities/resource_table.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

class MenuResource final : public PageResource {
 public:
  explicit MenuResource(std::vector<platform::MenuItem> items) : items_(std::move(items)) {}

  std::vector<platform::MenuItem> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

  void set_items(std::vector<platform::MenuItem> items) {
    std::vector<std::function<void()>> watchers;
    {
      std::lock_guard lock(mutex_);
      items_ = std::move(items);
      for (const auto& [id, watcher] : watchers_) watchers.push_back(watcher);
    }
    for (const auto& watcher : watchers) watcher();
  }

  std::uint64_t watch(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    watchers_.emplace(next_watcher_, std::move(changed));
    return next_watcher_++;
  }

  void unwatch(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::MenuItem> items_;
  std::uint64_t next_watcher_ = 1;
  std::map<std::uint64_t, std::function<void()>> watchers_;
};

}  // namespace corvane
