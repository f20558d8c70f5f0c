#pragma once

// What pages made through the facilities and refer to by number: images,
// menus, tray icons. A page closes what it no longer needs
// ("resources.close"); whatever a page leaves open goes when the window's
// next document replaces it, so a page that makes its tray icon at every
// load never piles icons up. What one document holds at once is bounded
// (its budget): pictures by their bytes, tray icons and menus by number;
// a resource beyond it is refused with a Chinese text, and the budget is
// free again when the document goes. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane {

// What a resource holds against its document's budget.
struct ResourceCost {
  std::size_t image_bytes = 0;  // pixels held, a tray icon's picture included
  std::size_t tray_icons = 0;
  std::size_t menus = 0;
};

// What one document may hold at once: a few pictures of the largest size
// allowed, more icons and menus than any page shows.
struct ResourceBudget {
  std::size_t image_bytes = std::size_t{256} << 20;
  std::size_t tray_icons = 16;
  std::size_t menus = 256;
};

class PageResource {
 public:
  virtual ~PageResource() = default;
  // The page closed it, or its document went: whatever shows it lets it go
  // now, even while something else still holds a reference. Called once,
  // outside the table's lock, on the thread that closed it.
  virtual void closed() {}
  // Read under the table's lock, from any thread.
  virtual ResourceCost cost() const { return {}; }
};

class ResourceTable {
 public:
  explicit ResourceTable(ResourceBudget budget = {}) : budget_(budget) {}

  // Numbers start at 1 and are never given out twice in a run. Refused
  // when the resource does not fit the budget beside what is open.
  Result<std::uint64_t, std::string> add(std::shared_ptr<PageResource> resource);

  // Whether an open resource may grow from `before` to `after`; the Chinese
  // refusal when not.
  Status<std::string> allows_change(const ResourceCost& before, const ResourceCost& after) const;

  // The resource numbered `rid` when it is still open and of type T.
  template <class T>
  std::shared_ptr<T> find(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  // The same for a number a page sent, which may be anything: one that is
  // not positive finds nothing.
  template <class T>
  std::shared_ptr<T> find_named(std::int64_t rid) const {
    return rid > 0 ? find<T>(static_cast<std::uint64_t>(rid)) : nullptr;
  }

  // Every open resource of type T, oldest first.
  template <class T>
  std::vector<std::pair<std::uint64_t, std::shared_ptr<T>>> all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::uint64_t, std::shared_ptr<T>>> found;
    for (const auto& [rid, resource] : resources_) {
      if (auto typed = std::dynamic_pointer_cast<T>(resource)) found.emplace_back(rid, std::move(typed));
    }
    return found;
  }

  // False when nothing is open under `rid`. The resource is destroyed
  // outside the lock, so that its destructor may use the table.
  bool close(std::uint64_t rid);
  void clear();

 private:
  // What is open, and why `adding` beside it would not fit. Under the lock.
  ResourceCost held() const;
  std::optional<std::string> over_budget(const ResourceCost& held, const ResourceCost& adding) const;

  const ResourceBudget budget_;
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<PageResource>> resources_;
};

}  // namespace corvane
