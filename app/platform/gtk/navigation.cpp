// Where the windows' pages may go: link clicks, new-window requests and every
// document about to take a top frame are put to the application's hooks
// (the default browser takes what is not ours), and a failed top-frame load
// is reported to them instead of showing the engine's error text, as is a
// page whose web process crashed.

#include <utility>

#include <libsoup/soup.h>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Failures that are no failure of the server: a load we or the user stopped,
// a navigation the policy dropped, a response handed over to a download.
bool is_interruption(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE);
}

LoadFailure::Kind failure_kind(const GError* error, bool certificate_asked) {
  using Kind = LoadFailure::Kind;
  // The server wanted a certificate of the user's and got none it took
  // (none chosen, or one it refused): the handshake fails on our side.
  if (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED)) return Kind::ClientCertificate;
  if (certificate_asked && error->domain == G_TLS_ERROR) return Kind::ClientCertificate;
  if (error->domain == G_RESOLVER_ERROR) return Kind::NameResolution;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) return Kind::Refused;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return Kind::TimedOut;
  if (error->domain == G_TLS_ERROR) return Kind::Tls;
  return Kind::Other;
}

std::string tls_detail(GTlsCertificateFlags errors) {
  static constexpr std::pair<GTlsCertificateFlags, const char*> names[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown certificate authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "certificate does not match the host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "certificate not yet valid"},
      {G_TLS_CERTIFICATE_EXPIRED, "certificate expired"},
      {G_TLS_CERTIFICATE_REVOKED, "certificate revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure certificate algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "certificate error"},
  };
  std::string text;
  for (const auto& [flag, name] : names) {
    if (!(errors & flag)) continue;
    text += text.empty() ? "TLS: " : ", ";
    text += name;
  }
  return text.empty() ? "TLS certificate error" : text;
}

}  // namespace

Status<std::string> GtkPlatform::open_external(const std::string& url) {
  assert_main_thread();
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, GErrorOut(error))) {
    return fail(error_text(error));
  }
  return Unit{};
}

bool GtkPlatform::is_sign_in_view(const WebKitWebView* view) const {
  return sign_in_ && sign_in_->view == view;
}

bool GtkPlatform::may_show_response(WebKitWebView* view, WebKitResponsePolicyDecision* decision) {
  // Frames keep the web's own rules; only the top frame's document is ours
  // to judge.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  const std::string address = uri ? uri : "";
  if (is_sign_in_view(view)) {
    if (!page_hooks_.sign_in_navigation) return true;
    const SignInStep step = page_hooks_.sign_in_navigation(address);
    if (step == SignInStep::Close) close_sign_in_window();
    return step == SignInStep::Stay;
  }
  return !page_hooks_.top_level || page_hooks_.top_level(address);
}

gboolean GtkPlatform::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, GtkPlatform* self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE && self->refuse_unconfined(decision)) return TRUE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Whatever brought the document here (a script, a form, a refresh, a
    // redirect, also of the first page), the final address is known now,
    // before anything of it is shown. (Loads from the back-forward cache
    // bring no response; the window only ever shows documents that passed.)
    if (self->may_show_response(view, WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;  // new windows are decided in on_create
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // A click is put to the rule before anything is asked of the server: a
  // link elsewhere reaches the browser without the window requesting it.
  // The action does not tell which frame it is for, so a link clicked in a
  // frame is put to the same rule as one in the page. Every other kind is
  // judged by its response, once its final address is known.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return FALSE;
  }
  const std::string address = request_uri(action);
  if (self->is_sign_in_view(view)) {
    if (!self->page_hooks_.sign_in_navigation) return FALSE;
    const SignInStep step = self->page_hooks_.sign_in_navigation(address);
    if (step == SignInStep::Stay) return FALSE;
    if (step == SignInStep::Close) self->close_sign_in_window();
  } else {
    if (!self->page_hooks_.navigation || self->page_hooks_.navigation(address, false)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool GtkPlatform::refuse_unconfined(WebKitPolicyDecision* decision) {
  // Every kind of navigation, in any frame, redirects and the program's own
  // loads included: none may bring a foreign document into a web process
  // that nothing confines.
  const std::string uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  if (!refuses(uri)) return false;
  webkit_policy_decision_ignore(decision);
  // Whatever the hook loads instead starts after this decision is done.
  post([this, uri] {
    if (page_hooks_.unconfined_refused) page_hooks_.unconfined_refused(uri);
  });
  return true;
}

GtkWidget* GtkPlatform::on_create(WebKitWebView* view, WebKitNavigationAction* action, GtkPlatform* self) {
  const std::string address = request_uri(action);
  if (self->is_sign_in_view(view)) {
    // A pop-up of the sign-in window's page: the one sign-in window takes it.
    if (!self->page_hooks_.sign_in_navigation) return nullptr;
    const SignInStep step = self->page_hooks_.sign_in_navigation(address);
    if (step == SignInStep::Stay) webkit_web_view_load_uri(view, address.c_str());
    if (step == SignInStep::Close) self->close_sign_in_window();
    return nullptr;
  }
  // window.open and target="_blank" alike: a sign-in host's pop-up gets the
  // sign-in window, related to its opener; nothing else gets a window.
  if (!self->page_hooks_.navigation || !self->page_hooks_.navigation(address, true)) return nullptr;
  return GTK_WIDGET(self->open_sign_in_window(view));
}

bool GtkPlatform::report_failure(LoadFailure failure) {
  if (!page_hooks_.load_failed || !page_hooks_.load_failed(failure)) return false;
  if (!network_watch_) {
    network_watch_ = std::make_unique<NetworkWatch>([this] {
      if (page_hooks_.network_back) page_hooks_.network_back();
    });
  }
  return true;
}

gboolean GtkPlatform::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                     GtkPlatform* self) {
  if (!self->window_) return FALSE;
  // A TLS failure was reported already; the load then ends as cancelled.
  self->window_->main_load_pending = false;
  if (std::exchange(self->window_->load_failed, true)) return TRUE;
  if (error == nullptr || is_interruption(error)) return FALSE;
  LoadFailure failure{failure_kind(error, self->window_->certificate_asked), uri ? uri : "",
                      error->message ? error->message : ""};
  return self->report_failure(std::move(failure)) ? TRUE : FALSE;
}

gboolean GtkPlatform::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                    GTlsCertificateFlags errors, GtkPlatform* self) {
  // Never an exception for the certificate: the page is replaced, and the
  // user can only retry or change the server address.
  if (!self->window_) return FALSE;
  self->window_->load_failed = true;
  self->window_->main_load_pending = false;
  LoadFailure failure{LoadFailure::Kind::Tls, uri ? uri : "", tls_detail(errors)};
  return self->report_failure(std::move(failure)) ? TRUE : FALSE;
}

void GtkPlatform::on_web_process_terminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason, GtkPlatform* self) {
  // A termination the program asked for itself is no crash.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!self->window_ || !self->page_hooks_.page_crashed) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageCrash crash{reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageCrash::Reason::MemoryLimit
                                                                     : PageCrash::Reason::Crashed,
                  uri ? uri : ""};
  self->page_hooks_.page_crashed(crash);
}

void GtkPlatform::report_server_error(WebKitWebView* view) {
  if (!page_hooks_.load_failed) return;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  if (status < 500 || status > 599) return;
  const char* uri = webkit_web_view_get_uri(view);
  const char* reason = soup_status_get_phrase(status);
  LoadFailure failure{LoadFailure::Kind::ServerError, uri ? uri : "",
                      "HTTP " + std::to_string(status) + (reason ? std::string(" ") + reason : "")};
  // The error page committed; it goes from the window only if the hook
  // puts something in its place.
  (void)report_failure(std::move(failure));
}

}  // namespace corvane::platform::gtk
