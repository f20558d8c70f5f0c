// The web context and web view: the scheme of the window's own pages, page
// loads, script evaluation and WebDriver automation.

#include <utility>

#include <libsoup/soup.h>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"
#include "app/platform/gtk/web_profile.hpp"
#include "app/platform/gtk/webkit_handles.hpp"
#include "app/platform/page_origin.hpp"
#include "core/build_info.hpp"

namespace corvane::platform::gtk {

namespace {

void finish_with(WebKitURISchemeRequest* request, guint status, const char* reason,
                 std::string_view bytes, std::string_view mime, const std::string& csp) {
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  const std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

#ifdef CORVANE_TESTING_BUILD
// Tests hold the shell page's script module back for a while, to look at the
// page as it is before the module has asked the native side for anything:
// the boot splash in the colours the page remembered.
constexpr char kHoldModuleVariable[] = "CORVANE_TEST_HOLD_MODULE_MS";

guint held_module_ms(std::string_view path) {
  const char* value = g_getenv(kHoldModuleVariable);
  if (path != "app.js" || value == nullptr) return 0;
  return static_cast<guint>(g_ascii_strtoull(value, nullptr, 10));
}

void finish_later(WebKitURISchemeRequest* request, Resource resource, std::string csp,
                  guint delay_ms) {
  struct Held {
    GObjectPtr<WebKitURISchemeRequest> request;
    Resource resource;
    std::string csp;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      +[](gpointer data) -> gboolean {
        auto* held = static_cast<Held*>(data);
        finish_with(held->request.get(), 200, "OK", held->resource.bytes, held->resource.mime,
                    held->csp);
        return G_SOURCE_REMOVE;
      },
      new Held{GObjectPtr<WebKitURISchemeRequest>::retain(request), resource, std::move(csp)},
      +[](gpointer data) { delete static_cast<Held*>(data); });
}
#endif

// Without a GPU, GTK's OpenGL is left off on purpose and the engine, looking
// for it once as its first settings and view are made, warns that it renders
// in software: the choice made, no news for the user's log. For that one
// moment, that one warning goes; any other still reaches the log.
class SoftwareRenderingNoticeDropped {
 public:
  explicit SoftwareRenderingNoticeDropped(bool active) : active_(active) {
    if (active_) previous_ = g_log_set_default_handler(drop, &previous_);
  }
  ~SoftwareRenderingNoticeDropped() {
    if (active_) g_log_set_default_handler(previous_, nullptr);
  }
  SoftwareRenderingNoticeDropped(const SoftwareRenderingNoticeDropped&) = delete;
  SoftwareRenderingNoticeDropped& operator=(const SoftwareRenderingNoticeDropped&) = delete;

 private:
  static void drop(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer previous) {
    if ((level & G_LOG_LEVEL_WARNING) && message &&
        g_str_has_prefix(message, "Disabled hardware acceleration because GTK failed to initialize GL")) {
      return;
    }
    (*static_cast<GLogFunc*>(previous))(domain, level, message, nullptr);
  }
  bool active_;
  GLogFunc previous_ = g_log_default_handler;
};

// A page out of sight has its repeating timers held to one firing a second
// by the engine; the longer it stays out of sight, the further apart they
// go (the engine stretches the interval step by step, up to its limit).
// Event handlers (a message on the page's live connection) run at once as
// before, and so do timers they set: only the repeating ones wait.
constexpr const char* kHiddenPageFeatures[] = {"HiddenPageDOMTimerThrottling",
                                               "HiddenPageDOMTimerThrottlingAutoIncreases",
                                               "HiddenPageCSSAnimationSuspension"};

void throttle_hidden_pages(WebKitSettings* settings) {
  const FeatureListPtr features(webkit_settings_get_all_features());
  for (gsize i = 0, n = webkit_feature_list_get_length(features.get()); i < n; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    const std::string_view name = webkit_feature_get_identifier(feature);
    for (const char* wanted : kHiddenPageFeatures) {
      if (name == wanted) webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
}

}  // namespace

WebKitWebContext* GtkPlatform::web_context() {
  if (context_) return context_.get();
  WebProfile profile = web_profile_for(std::string(build::bundle_identifier));
  if (cookie_store_) profile.cookie_file = cookie_store_().value_or(std::filesystem::path());
  context_ = open_web_context(profile);
  WebKitWebContext* context = context_.get();
  confine(context);

  if (!pages_.scheme.empty()) {
    webkit_web_context_register_uri_scheme(context, pages_.scheme.c_str(), serve_page, this, nullptr);
    // Secure: the window's own pages are a secure context. Not "local": that
    // would stop module scripts from loading. Display-isolated: only pages
    // of the scheme itself may show or load them, so no remote document can
    // put the shell page, with its look and its texts, in a frame or in the
    // window.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, pages_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, pages_.scheme.c_str());
  }

  downloads_.watch(context);
#ifdef CORVANE_TESTING_BUILD
  // A test's own TLS server on 127.0.0.1 (its certificate named here) is
  // trusted as the system's store would trust a company's: nothing else is.
  if (const char* path = g_getenv("CORVANE_TEST_TRUSTED_CERTIFICATE")) {
    if (GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_file(path, nullptr)); certificate) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), "127.0.0.1");
    }
  }
#endif

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    connect(context, "automation-started", on_automation_started, this);
  }
  return context;
}

WebKitWebView* GtkPlatform::create_web_view(const WindowConfig& config) {
  const SoftwareRenderingNoticeDropped quiet(!gpu_);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  install_bridge(content.get());
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  throttle_hidden_pages(settings.get());
  if (const auto policy = acceleration_policy(gpu_)) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), *policy);
  }
  // Voice input and calls of the workspace, where the user allows them for
  // the server's pages; every request is put to the permission hook first.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_webrtc(settings.get(), TRUE);
#ifdef CORVANE_TESTING_BUILD
  // The web inspector (webview.toggle_devtools); release builds have none.
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content.get(),
      "settings", settings.get(), "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
      nullptr));
  connect(view, "load-changed", on_load_changed, this);
  connect(view, "load-failed", on_load_failed, this);
  connect(view, "load-failed-with-tls-errors", on_tls_failed, this);
  connect(view, "notify::uri", on_uri_changed, this);
  connect(view, "notify::title", on_title_changed, this);
  connect(view, "decide-policy", on_decide_policy, this);
  connect(view, "create", on_create, this);
  connect(view, "script-dialog", on_script_dialog, this);
  connect(view, "permission-request", on_permission_request, this);
  connect(view, "query-permission-state", on_query_permission_state, this);
  connect(view, "enter-fullscreen", on_enter_fullscreen, this);
  connect(view, "authenticate", on_authenticate, this);
  connect(view, "show-notification", on_show_notification, this);
  connect(view, "context-menu", on_context_menu, this);
  connect(view, "web-process-terminated", on_web_process_terminated, this);
  if (config.zoom > 0) webkit_web_view_set_zoom_level(view, config.zoom);
  return view;
}

void GtkPlatform::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  static constexpr std::string_view not_found = "Not Found";
  const LocalPages& pages = static_cast<GtkPlatform*>(data)->pages_;
  const UriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  const bool our_host = uri && g_strcmp0(g_uri_get_host(uri.get()), pages.host.c_str()) == 0;
  std::string path = uri ? g_uri_get_path(uri.get()) : "";
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  GCharPtr decoded(g_uri_unescape_string(path.c_str(), nullptr));
  const auto resource =
      our_host && decoded && pages.fetch ? pages.fetch(decoded.get()) : std::nullopt;
  if (!resource) {
    finish_with(request, 404, "Not Found", not_found, "text/plain; charset=utf-8",
                pages.content_security_policy);
    return;
  }
#ifdef CORVANE_TESTING_BUILD
  if (const guint delay_ms = held_module_ms(decoded.get())) {
    finish_later(request, *resource, pages.content_security_policy, delay_ms);
    return;
  }
#endif
  finish_with(request, 200, "OK", resource->bytes, resource->mime, pages.content_security_policy);
}

Status<std::string> GtkPlatform::load_url(const std::string& label, const std::string& url) {
  assert_main_thread();
  Window* w = find(label);
  if (!w) return fail(std::string("找不到窗口：") + label);
  dismiss_script_dialog();
  webkit_web_view_load_uri(w->view, url.c_str());
  return Unit{};
}

std::string GtkPlatform::current_url(const std::string& label) const {
  std::lock_guard lock(committed_mutex_);
  if (label == sign_in_window_label) return sign_in_uri_;
  return label == committed_label_ ? committed_uri_ : std::string();
}

void GtkPlatform::evaluate_script(const std::string& label, std::string script) {
  on_main([this, label, script = std::move(script)] {
    if (Window* w = find(label)) {
      webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void GtkPlatform::evaluate_script_for(const std::string& label, const std::string& page_url,
                                      std::string script) {
  on_main([this, label, page_url, script = std::move(script)]() mutable {
    {
      std::lock_guard lock(committed_mutex_);
      if (label != committed_label_ || !same_origin(page_url, committed_uri_)) return;
    }
    evaluate_script(label, std::move(script));
  });
}

void GtkPlatform::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkPlatform* self) {
  if (!self->window_) return;
  Window& w = *self->window_;
  if (event == WEBKIT_LOAD_STARTED) {
    w.load_failed = false;
    w.main_load_pending = true;
    w.certificate_asked = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    w.main_load_pending = false;
    {
      std::lock_guard lock(self->committed_mutex_);
      const char* uri = webkit_web_view_get_uri(view);
      self->committed_uri_ = uri ? uri : "";
    }
    if (w.find_bar) w.find_bar->forget_matches();
    if (self->page_hooks_.document_committed) {
      const char* uri = webkit_web_view_get_uri(view);
      self->page_hooks_.document_committed(uri ? uri : "");
    }
    self->report_server_error(view);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // After a failure the view's address has reverted to the page from
    // before, which is still shown: nothing new finished, nothing to seed.
    if (std::exchange(w.load_failed, false)) return;
    const char* current = webkit_web_view_get_uri(view);
    std::string uri = current ? current : "";
    if (self->load_finished_handler_) self->load_finished_handler_(std::move(uri));
  }
}

void GtkPlatform::on_uri_changed(WebKitWebView* view, GParamSpec*, GtkPlatform* self) {
  // History changes within a document (pushState, fragments) keep the origin
  // and change the address without a new load; a load started by the
  // application changes the address before the new document exists, and is
  // picked up when it commits instead.
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;
  std::lock_guard lock(self->committed_mutex_);
  if (same_origin(uri, self->committed_uri_)) self->committed_uri_ = uri;
}

void GtkPlatform::on_title_changed(WebKitWebView* view, GParamSpec*, GtkPlatform* self) {
  const char* title = webkit_web_view_get_title(view);
  if (self->title_handler_) self->title_handler_(title ? title : "");
}

void GtkPlatform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        GtkPlatform* self) {
  const ApplicationInfoPtr info(webkit_application_info_new());
  const std::string name(build::product_name);
  webkit_application_info_set_name(info.get(), name.c_str());
  webkit_application_info_set_version(info.get(), CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR,
                                      CORVANE_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info.get());
  connect(session, "create-web-view", on_automation_create_web_view, self);
}

WebKitWebView* GtkPlatform::on_automation_create_web_view(WebKitAutomationSession*,
                                                          GtkPlatform* self) {
  return self->window_ ? self->window_->view : nullptr;
}

}  // namespace corvane::platform::gtk
