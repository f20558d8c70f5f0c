/*
 * Numbers the resources a document opens and keeps their total within its budget. The total is not
 * stored: `held` adds up the current costs at each check, so a resource that changes its cost
 * needs no bookkeeping here. `close` and `clear` take resources out under the lock and notify them
 * after releasing it.
 */
#include "app/facilities/resource_table.hpp"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// Rounds down: 1,572,864 bytes read as "1 MiB".
std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

Result<std::uint64_t, std::string> ResourceTable::add(std::shared_ptr<PageResource> resource) {
  std::lock_guard lock(mutex_);
  // Check and insertion share one lock, so two threads cannot both take the last free share. A
  // refusal uses up no number.
  if (auto problem = over_budget(held(), resource->cost())) return fail(std::move(*problem));
  const std::uint64_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

Status<std::string> ResourceTable::allows_change(const ResourceCost& before, const ResourceCost& after) const {
  std::lock_guard lock(mutex_);
  ResourceCost others = held();
  // Clamped because an unsigned subtraction below zero would wrap to a huge total. With 200 MiB
  // held, growing from 50 to 100 MiB is judged as 150 + 100, which fits 256.
  others.image_bytes -= std::min(others.image_bytes, before.image_bytes);
  others.tray_icons -= std::min(others.tray_icons, before.tray_icons);
  others.menus -= std::min(others.menus, before.menus);
  if (auto problem = over_budget(others, after)) return fail(std::move(*problem));
  return Unit{};
}

ResourceCost ResourceTable::held() const {
  ResourceCost total;
  for (const auto& [rid, resource] : resources_) {
    const ResourceCost cost = resource->cost();
    total.image_bytes += cost.image_bytes;
    total.tray_icons += cost.tray_icons;
    total.menus += cost.menus;
  }
  return total;
}

std::optional<std::string> ResourceTable::over_budget(const ResourceCost& held, const ResourceCost& adding) const {
  // A kind the newcomer does not use is not checked, so a menu is never refused over pictures.
  if (adding.image_bytes > 0 && held.image_bytes + adding.image_bytes > budget_.image_bytes) {
    return "页面的图片已占用 " + mib(held.image_bytes) + "，一个页面最多 " + mib(budget_.image_bytes) +
           "：请先用 resources.close 关闭不再需要的图片";
  }
  if (adding.tray_icons > 0 && held.tray_icons + adding.tray_icons > budget_.tray_icons) {
    return "一个页面最多 " + std::to_string(budget_.tray_icons) + " 个托盘图标";
  }
  if (adding.menus > 0 && held.menus + adding.menus > budget_.menus) {
    return "一个页面最多 " + std::to_string(budget_.menus) + " 个菜单";
  }
  return std::nullopt;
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
  // The mutex is not recursive: calling this under the lock would deadlock a resource that uses
  // the table.
  closing->closed();
  return true;
}

void ResourceTable::clear() {
  std::map<std::uint64_t, std::shared_ptr<PageResource>> closing;
  {
    std::lock_guard lock(mutex_);
    // `next_` is kept, so a number from the old document finds nothing in the new one.
    closing.swap(resources_);
  }
  for (const auto& [rid, resource] : closing) resource->closed();
}

}  // namespace corvane
