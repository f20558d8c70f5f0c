#pragma once

// A menu a page made (menu.create): its title and items, and who shows it
// (a tray icon, the menu bar) to be told when they change or when the page
// closes it. Thread-safe; the watchers run on the thread that changed or
// closed the menu (the main thread, for every facility that does).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/facilities/resource_table.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

class MenuResource final : public PageResource {
 public:
  explicit MenuResource(std::vector<platform::MenuItem> items, std::string title = {})
      : title_(std::move(title)), items_(std::move(items)) {}

  ResourceCost cost() const override { return {.menus = 1}; }

  // Fixed when made.
  const std::string& title() const { return title_; }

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

  // `changed` runs after each set_items().
  std::uint64_t watch(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    watchers_.emplace(next_watcher_, std::move(changed));
    return next_watcher_++;
  }

  // `gone` runs once, when the page closes the menu or its document goes.
  std::uint64_t watch_close(std::function<void()> gone) {
    std::lock_guard lock(mutex_);
    close_watchers_.emplace(next_watcher_, std::move(gone));
    return next_watcher_++;
  }

  // Either kind of watcher.
  void unwatch(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
    close_watchers_.erase(id);
  }

  void closed() override {
    std::map<std::uint64_t, std::function<void()>> gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(close_watchers_);
    }
    for (const auto& [id, watcher] : gone) watcher();
  }

 private:
  const std::string title_;
  mutable std::mutex mutex_;
  std::vector<platform::MenuItem> items_;
  std::uint64_t next_watcher_ = 1;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::map<std::uint64_t, std::function<void()>> close_watchers_;
};

}  // namespace corvane
