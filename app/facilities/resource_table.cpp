#include "app/facilities/resource_table.hpp"

#include <utility>

namespace corvane {

std::uint64_t ResourceTable::add(std::shared_ptr<PageResource> resource) {
  std::lock_guard lock(mutex_);
  const std::uint64_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

bool ResourceTable::close(std::uint64_t rid) {
  std::shared_ptr<PageResource> closing;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return false;
    closing = std::move(it->second);
    resources_.erase(it);
  }
  closing->closed();
  return true;
}

void ResourceTable::clear() {
  std::map<std::uint64_t, std::shared_ptr<PageResource>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(resources_);
  }
  for (const auto& [rid, resource] : closing) resource->closed();
}

}  // namespace corvane
