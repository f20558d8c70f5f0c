#pragma once

// What pages made through the facilities and refer to by number: images,
// menus, tray icons. A page closes what it no longer needs
// ("resources.close"); whatever a page leaves open goes when the window's
// next document replaces it, so a page that makes its tray icon at every
// load never piles icons up. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

class PageResource {
 public:
  virtual ~PageResource() = default;
  // The page closed it, or its document went: whatever shows it lets it go
  // now, even while something else still holds a reference. Called once,
  // outside the table's lock, on the thread that closed it.
  virtual void closed() {}
};

class ResourceTable {
 public:
  // Numbers start at 1 and are never given out twice in a run.
  std::uint64_t add(std::shared_ptr<PageResource> resource);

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
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<PageResource>> resources_;
};

}  // namespace corvane
