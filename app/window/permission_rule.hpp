#pragma once

// Which pages may use the camera, the microphone, the location,
// notifications, the clipboard, screen sharing, pointer lock and full
// screen, and what the program asks the user. Only documents of the
// configured server's exact origin may ask at all; everyone else is refused
// without a word. Frames get what the engine's permissions policy lets
// through (the page's allow= attribute) and ask under the page's name, the
// one the user knows; pointer lock and full screen are for the page itself
// only, never for a frame in it.

#include <string>
#include <string_view>
#include <vector>

#include "app/platform/platform.hpp"
#include "app/state/permission_store.hpp"

namespace corvane {

enum class PermissionVerdict { Allow, Deny, Ask };

// The origin a request is asked and remembered under: the top-level
// document's, when that is the configured server's; empty otherwise.
std::string permission_origin(std::string_view page_url, std::string_view server_url);

PermissionVerdict permission_verdict(const platform::PermissionRequest& request, std::string_view server_url,
                                     const PermissionStore& store);

// Whether the answer to a prompt is kept: screen sharing is asked each
// time, as browsers do, since what is shared is chosen each time anew.
bool remembers(platform::Permission permission);

// "<origin> 想要使用你的摄像头" and the like.
std::string permission_question(std::string_view origin, const std::vector<platform::Permission>& permissions);

// The prompt's title and buttons.
inline constexpr std::string_view permission_title = "权限请求";
inline constexpr std::string_view permission_allow = "允许";
inline constexpr std::string_view permission_deny = "拒绝";

}  // namespace corvane
