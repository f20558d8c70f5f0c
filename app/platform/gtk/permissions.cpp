// What pages ask to use: each request the engine lets through its own
// permissions policy (a frame needs the page's allow= for the camera, the
// microphone, the location, screen sharing and full screen) is put to the
// application's hook under the top-level document's address. The engine
// names neither the frame nor the origin of a request; where it matters
// beyond that policy (pointer lock, which frames get without asking), the
// backend looks at which frame has the focus that the request needs.

#include <memory>
#include <utility>
#include <vector>

#include "app/platform/gtk/gtk_platform.hpp"

namespace corvane::platform::gtk {

namespace {

std::optional<std::vector<Permission>> permissions_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return std::vector{Permission::Notifications};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return std::vector{Permission::Geolocation};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return std::vector{Permission::ClipboardRead};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return std::vector{Permission::PointerLock};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Through the desktop's portal where one runs: it lets the user pick
    // what is shared, after our question.
    if (webkit_user_media_permission_is_for_display_device(media)) return std::vector{Permission::ScreenShare};
    std::vector<Permission> wanted;
    if (webkit_user_media_permission_is_for_video_device(media)) wanted.push_back(Permission::Camera);
    if (webkit_user_media_permission_is_for_audio_device(media)) wanted.push_back(Permission::Microphone);
    return wanted;
  }
  return std::nullopt;
}

std::optional<Permission> permission_named(const char* name) {
  static constexpr std::pair<const char*, Permission> names[] = {
      {"notifications", Permission::Notifications}, {"geolocation", Permission::Geolocation},
      {"camera", Permission::Camera},               {"microphone", Permission::Microphone},
      {"clipboard-read", Permission::ClipboardRead},
  };
  for (const auto& [known, permission] : names) {
    if (g_strcmp0(name, known) == 0) return permission;
  }
  return std::nullopt;
}

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

void settle(WebKitPermissionRequest* request, bool allowed) {
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

// A request that needs the user's gesture comes from the frame the user
// acted in, which has the focus: the top-level document itself unless its
// focused element is a frame. Looked at from a script world of our own, so
// the page's scripts cannot answer for it.
constexpr char kTopFrameFocused[] =
    "(() => { const e = document.activeElement;"
    " return !(e && ['iframe', 'frame', 'object', 'embed'].includes(e.localName)); })()";

void ask_in_top_frame(WebKitWebView* view, std::function<void(bool)> answer) {
  using Answer = std::function<void(bool)>;
  webkit_web_view_evaluate_javascript(
      view, kTopFrameFocused, -1, "corvane-frame-check", nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GErrorPtr error;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, GErrorOut(error)));
        (*answer)(value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get()));
      },
      new Answer(std::move(answer)));
}

}  // namespace

gboolean GtkPlatform::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                            GtkPlatform* self) {
  auto wanted = permissions_of(request);
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    // The names of the cameras and microphones, for a page that may use one.
    const auto granted = [&](Permission p) {
      return self->page_hooks_.permission_state &&
             self->page_hooks_.permission_state(view_uri(view), p) == "granted";
    };
    settle(request, granted(Permission::Camera) || granted(Permission::Microphone));
    return TRUE;
  }
  // Storage access for other sites, protected media and plug-ins: never.
  if (!wanted || wanted->empty() || !self->page_hooks_.permission) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  PermissionRequest asked{std::move(*wanted), view_uri(view), true};
  auto held = GObjectPtr<WebKitPermissionRequest>::retain(request);
  auto put = [self, asked, held](bool top_frame) mutable {
    asked.top_frame = top_frame;
    self->page_hooks_.permission(asked, [held](bool allowed) { settle(held.get(), allowed); });
  };
  if (asked.permissions.front() == Permission::PointerLock) {
    ask_in_top_frame(view, std::move(put));
  } else {
    put(true);
  }
  return TRUE;
}

gboolean GtkPlatform::on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query,
                                                GtkPlatform* self) {
  const auto permission = permission_named(webkit_permission_state_query_get_name(query));
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  GCharPtr origin_text(origin ? webkit_security_origin_to_string(origin) : nullptr);
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
  if (permission && origin_text && self->page_hooks_.permission_state) {
    const std::string answer = self->page_hooks_.permission_state(origin_text.get(), *permission);
    if (answer == "granted") state = WEBKIT_PERMISSION_STATE_GRANTED;
    if (answer == "prompt") state = WEBKIT_PERMISSION_STATE_PROMPT;
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

gboolean GtkPlatform::on_enter_fullscreen(WebKitWebView* view, GtkPlatform* self) {
  // Decided now or never: the engine waits for no answer. Frames the page
  // did not allow full screen never get here.
  bool allowed = false;
  if (self->page_hooks_.permission) {
    self->page_hooks_.permission({{Permission::Fullscreen}, view_uri(view), true},
                                 [&allowed](bool given) { allowed = given; });
  }
  return allowed ? FALSE : TRUE;
}

}  // namespace corvane::platform::gtk
