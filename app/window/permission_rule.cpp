/*
 * Judges a request by comparing the page's origin with the server's and then looking up each
 * permission in the store. permission_origin gates the verdict: an empty result means refusal, and
 * any other result is the key under which decisions are stored. The remaining functions give the
 * prompt's wording and tell whether its answer is kept.
 */
#include "app/window/permission_rule.hpp"

#include <algorithm>

#include "core/url.hpp"

namespace corvane {

namespace {

using platform::Permission;

std::string_view wish(Permission permission) {
  switch (permission) {
    case Permission::Camera: return "使用你的摄像头";
    case Permission::Microphone: return "使用你的麦克风";
    case Permission::Geolocation: return "获取你的位置信息";
    case Permission::Notifications: return "向你显示通知";
    case Permission::ClipboardRead: return "读取你的剪贴板";
    case Permission::ScreenShare: return "共享你的屏幕";
    case Permission::PointerLock: return "锁定鼠标指针";
    case Permission::Fullscreen: return "全屏显示";
  }
  return "";
}

bool asked_never(Permission permission) {
  return permission == Permission::PointerLock || permission == Permission::Fullscreen;
}

}  // namespace

std::string permission_origin(std::string_view page_url, std::string_view server_url) {
  auto page = Url::parse(page_url);
  auto server = Url::parse(server_url);
  if (!page.ok() || !server.ok()) return {};
  const std::string origin = page->origin();
  // Opaque origins are written "null", so two unrelated ones would compare equal; they are ruled
  // out before the comparison counts.
  if (origin == "null" || origin != server->origin()) return {};
  return origin;
}

PermissionVerdict permission_verdict(const platform::PermissionRequest& request, std::string_view server_url,
                                     const PermissionStore& store) {
  const std::string origin = permission_origin(request.page_url, server_url);
  // Without the second test an empty list would skip the loop and come out as Allow.
  if (origin.empty() || request.permissions.empty()) return PermissionVerdict::Deny;
  bool all_allowed = true;
  for (Permission permission : request.permissions) {
    if (asked_never(permission)) {
      if (!request.top_frame) return PermissionVerdict::Deny;
      // Leaves all_allowed untouched, so full screen alone, asked by the page itself, is allowed
      // without a prompt.
      continue;
    }
    const auto decided = store.decision(origin, permission);
    // An undecided permission is an empty optional, which equals neither false nor true. Camera
    // granted with microphone undecided gives Ask; a stored refusal of either gives Deny at once.
    if (decided == false) return PermissionVerdict::Deny;
    if (decided != true) all_allowed = false;
  }
  return all_allowed ? PermissionVerdict::Allow : PermissionVerdict::Ask;
}

bool remembers(Permission permission) { return !permission_name(permission).empty() && permission != Permission::ScreenShare; }

std::string permission_question(std::string_view origin, const std::vector<Permission>& permissions) {
  const bool camera = std::ranges::count(permissions, Permission::Camera) > 0;
  const bool microphone = std::ranges::count(permissions, Permission::Microphone) > 0;
  std::string text = std::string(origin) + " 想要";
  if (camera && microphone) return text + "使用你的摄像头和麦克风";
  return text + std::string(permissions.empty() ? std::string_view() : wish(permissions.front()));
}

}  // namespace corvane
