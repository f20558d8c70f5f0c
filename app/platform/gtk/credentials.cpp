// HTTP authentication and TLS client certificates: the engine's request is
// put to the application's hook, which refuses it or answers it through the
// program's own dialog; the engine's own dialog never shows. The engine does
// not say which frame a request is for, so the backend tells what it knows
// for certain: whether the main frame was loading a document that is not yet
// shown (a request then comes from that load's host, or from a resource of
// the page still shown) and which address that load has reached.

#include <gnutls/gnutls.h>
#include <gnutls/pkcs11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

using Kind = CredentialRequest::Kind;

std::string scheme_name(WebKitAuthenticationScheme scheme) {
  switch (scheme) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: return "Basic";
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: return "Digest";
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM: return "NTLM";
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE: return "Negotiate";
    default: return "";
  }
}

std::string asker_origin(WebKitAuthenticationRequest* request) {
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  const char* protocol = origin ? webkit_security_origin_get_protocol(origin) : nullptr;
  std::string host = webkit_authentication_request_get_host(request);
  if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
  std::string text = std::string(protocol && *protocol ? protocol : "https") + "://" + host + ":" +
                     std::to_string(webkit_authentication_request_get_port(request));
  if (origin) webkit_security_origin_unref(origin);
  return text;
}

// --- the system's certificate store ----------------------------------------

struct StoredCertificate {
  std::string label;
  std::string uri;  // "pkcs11:…;type=cert"
};

// Certificates that come with a private key, on every token p11-kit knows
// (smart cards, USB keys, the desktop's own store). Empty where there is
// none or PKCS#11 is not set up.
std::vector<StoredCertificate> stored_certificates() {
  std::vector<StoredCertificate> found;
  gnutls_pkcs11_obj_t* objects = nullptr;
  unsigned int count = 0;
  if (gnutls_pkcs11_obj_list_import_url4(&objects, &count, "pkcs11:",
                                         GNUTLS_PKCS11_OBJ_FLAG_CRT | GNUTLS_PKCS11_OBJ_FLAG_WITH_PRIVKEY) < 0) {
    return found;
  }
  for (unsigned int i = 0; i < count; ++i) {
    char* url = nullptr;
    if (gnutls_pkcs11_obj_export_url(objects[i], GNUTLS_PKCS11_URL_GENERIC, &url) >= 0 && url) {
      char label[256] = {};
      size_t size = sizeof label - 1;
      if (gnutls_pkcs11_obj_get_info(objects[i], GNUTLS_PKCS11_OBJ_LABEL, label, &size) < 0) label[0] = 0;
      found.push_back({label[0] ? label : url, url});
      gnutls_free(url);
    }
    gnutls_pkcs11_obj_deinit(objects[i]);
  }
  gnutls_free(objects);
  return found;
}

// The key beside a token's certificate: the same object, of the other type.
std::string key_uri(std::string uri) {
  if (auto at = uri.find("type=cert"); at != std::string::npos) return uri.replace(at, 9, "type=private");
  return uri + ";type=private";
}

bool ends_with_any(const std::string& path, std::initializer_list<const char*> endings) {
  GCharPtr lower(g_ascii_strdown(path.c_str(), -1));
  for (const char* ending : endings) {
    if (g_str_has_suffix(lower.get(), ending)) return true;
  }
  return false;
}

// The certificate the user chose, with its key; none, with the reason, when
// it cannot be used.
GObjectPtr<GTlsCertificate> load_certificate(const CredentialAnswer& answer, std::string& problem) {
  GErrorPtr error;
  GTlsCertificate* certificate = nullptr;
  if (answer.certificate.starts_with("pkcs11:")) {
    certificate = g_tls_certificate_new_from_pkcs11_uris(answer.certificate.c_str(),
                                                         key_uri(answer.certificate).c_str(), GErrorOut(error));
  } else if (ends_with_any(answer.certificate, {".p12", ".pfx"})) {
    certificate = g_tls_certificate_new_from_file_with_password(answer.certificate.c_str(),
                                                                answer.secret.c_str(), GErrorOut(error));
  } else {
    certificate = g_tls_certificate_new_from_file(answer.certificate.c_str(), GErrorOut(error));
  }
  if (!certificate) problem = error && error->message ? error->message : "unknown error";
  return GObjectPtr<GTlsCertificate>(certificate);
}

// --- the dialog ---------------------------------------------------------------

struct OpenPrompt {
  std::function<void(std::optional<CredentialAnswer>)> answered;
  GtkWidget* user = nullptr;
  GtkWidget* secret = nullptr;
  GtkWidget* remember = nullptr;
  GtkWidget* stored = nullptr;  // the system store's list
  GtkWidget* file = nullptr;    // the certificate file's path
  std::vector<StoredCertificate> certificates;
};

GtkWidget* line(GtkWidget* box, const std::string& text, const char* style = nullptr) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (style) gtk_style_context_add_class(gtk_widget_get_style_context(label), style);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  return label;
}

GtkWidget* labelled_entry(GtkWidget* grid, int row, const std::string& text, bool visible) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 1);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), visible ? TRUE : FALSE);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
  return entry;
}

CredentialAnswer answer_of(const OpenPrompt& open) {
  CredentialAnswer answer;
  if (open.user) answer.user = gtk_entry_get_text(GTK_ENTRY(open.user));
  if (open.secret) answer.secret = gtk_entry_get_text(GTK_ENTRY(open.secret));
  if (open.remember) answer.remember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(open.remember));
  if (open.file) answer.certificate = gtk_entry_get_text(GTK_ENTRY(open.file));
  if (answer.certificate.empty() && open.stored) {
    const int chosen = gtk_combo_box_get_active(GTK_COMBO_BOX(open.stored));
    if (chosen >= 0 && static_cast<std::size_t>(chosen) < open.certificates.size())
      answer.certificate = open.certificates[static_cast<std::size_t>(chosen)].uri;
  }
  return answer;
}

}  // namespace

void GtkPlatform::ask_credentials(CredentialPrompt prompt,
                                  std::function<void(std::optional<CredentialAnswer>)> answered) {
  assert_main_thread();
  GtkWindow* parent = window_ && window_->window ? GTK_WINDOW(window_->window) : nullptr;
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      prompt.title.c_str(), parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      prompt.cancel_label.c_str(), GTK_RESPONSE_CANCEL, prompt.ok_label.c_str(), GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  auto open = std::make_unique<OpenPrompt>();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  GtkWidget* heading = line(box, prompt.heading);
  GCharPtr bold(g_markup_printf_escaped("<b>%s</b>", prompt.heading.c_str()));
  gtk_label_set_markup(GTK_LABEL(heading), bold.get());
  line(box, prompt.security, "dim-label");
  if (!prompt.realm_line.empty()) line(box, prompt.realm_line);
  if (!prompt.notice.empty()) line(box, prompt.notice, "error");

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  int row = 0;
  if (prompt.kind == CredentialRequest::Kind::ClientCertificate) {
    open->certificates = stored_certificates();
    if (!open->certificates.empty()) {
      GtkWidget* label = gtk_label_new(prompt.store_label.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 1);
      open->stored = gtk_combo_box_text_new();
      for (const StoredCertificate& certificate : open->certificates)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(open->stored), certificate.label.c_str());
      gtk_combo_box_set_active(GTK_COMBO_BOX(open->stored), 0);
      gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), open->stored, 1, row++, 1, 1);
    }
    // A path typed or pasted, or found with the file chooser.
    open->file = labelled_entry(grid, row, prompt.file_label, true);
    GtkWidget* browse = gtk_button_new_with_label(prompt.browse_label.c_str());
    gtk_grid_attach(GTK_GRID(grid), browse, 2, row++, 1, 1);
    connect(
        browse, "clicked",
        +[](GtkButton* button, GtkWidget* entry) {
          GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(button));
          GObjectPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(
              nullptr, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
          if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) == GTK_RESPONSE_ACCEPT) {
            GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get())));
            if (path) gtk_entry_set_text(GTK_ENTRY(entry), path.get());
          }
        },
        open->file);
    open->secret = labelled_entry(grid, row++, prompt.secret_label, false);
  } else {
    if (!prompt.user_label.empty()) {
      open->user = labelled_entry(grid, row++, prompt.user_label, true);
      gtk_entry_set_text(GTK_ENTRY(open->user), prompt.user.c_str());
    }
    open->secret = labelled_entry(grid, row++, prompt.secret_label, false);
  }
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 4);
  if (!prompt.remember_label.empty()) {
    open->remember = gtk_check_button_new_with_label(prompt.remember_label.c_str());
    gtk_box_pack_start(GTK_BOX(box), open->remember, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box);
  // The focus goes to what is typed first: the certificate's path, else the
  // user name unless it is known, else the password or PIN.
  GtkWidget* first = open->file ? open->file : open->user && prompt.user.empty() ? open->user : open->secret;
  if (first) gtk_widget_grab_focus(first);

  open->answered = std::move(answered);
  connect(
      dialog, "response",
      +[](GtkDialog* dialog, gint response, OpenPrompt* open) {
        if (open->answered) {
          std::optional<CredentialAnswer> answer;
          if (response == GTK_RESPONSE_OK) answer = answer_of(*open);
          std::exchange(open->answered, nullptr)(std::move(answer));
        }
        gtk_widget_destroy(GTK_WIDGET(dialog));
      },
      std::move(open));
  gtk_widget_show_all(dialog);
}

gboolean GtkPlatform::on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                      GtkPlatform* self) {
  CredentialRequest asked;
  switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED: asked.kind = Kind::ClientCertificate; break;
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED: asked.kind = Kind::CertificatePin; break;
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
      // Server certificates are judged by the engine and, when they fail,
      // by the load failure: never by the user in a dialog.
      webkit_authentication_request_cancel(request);
      return TRUE;
    default: break;
  }
  asked.scheme_name = scheme_name(webkit_authentication_request_get_scheme(request));
  asked.origin = asker_origin(request);
  const char* realm = webkit_authentication_request_get_realm(request);
  asked.realm = realm ? realm : "";
  asked.for_proxy = webkit_authentication_request_is_for_proxy(request);
  asked.retry = webkit_authentication_request_is_retry(request);
  const bool loading = (self->window_ && self->window_->view == view && self->window_->main_load_pending) ||
                       (self->is_sign_in_view(view) && self->sign_in_->main_load_pending);
  if (loading) {
    // Until the new document commits, the view's main resource is the one
    // the main frame is loading, redirects followed (the view's address is
    // still the page shown when the page itself started the load).
    WebKitWebResource* loading = webkit_web_view_get_main_resource(view);
    const char* uri = loading ? webkit_web_resource_get_uri(loading) : nullptr;
    asked.main_load_url = uri ? uri : "";
  }
  if (asked.kind == Kind::ClientCertificate && self->window_) self->window_->certificate_asked = true;
  if (!self->page_hooks_.credentials) {
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
  }
  // The engine's own storage never keeps what the user types: the program
  // remembers passwords itself, in the secret store, when asked to.
  webkit_authentication_request_set_can_save_credentials(request, FALSE);
  auto held = GObjectPtr<WebKitAuthenticationRequest>::retain(request);
  self->page_hooks_.credentials(asked, [self, held, kind = asked.kind](std::optional<CredentialAnswer> answer) {
    WebKitAuthenticationRequest* request = held.get();
    // Refused: the request goes on without credentials, as a browser's
    // does, and its server's answer (the 401 page, a handshake it refuses)
    // is what the frame shows.
    if (!answer) {
      webkit_authentication_request_authenticate(request, nullptr);
      return;
    }
    WebKitCredential* credential = nullptr;
    if (kind == Kind::Password) {
      credential = webkit_credential_new(answer->user.c_str(), answer->secret.c_str(),
                                         WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    } else if (kind == Kind::CertificatePin) {
      credential = webkit_credential_new_for_certificate_pin(answer->secret.c_str(),
                                                            WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    } else if (answer->certificate.empty()) {
      webkit_authentication_request_authenticate(request, nullptr);
      return;
    } else {
      std::string problem;
      auto certificate = load_certificate(*answer, problem);
      if (!certificate) {
        self->show_message({"无法使用此证书", "证书或其私钥无法读取：" + problem, MessageDialog::Kind::Error, "", {}},
                           nullptr);
        webkit_authentication_request_authenticate(request, nullptr);
        return;
      }
      credential = webkit_credential_new_for_certificate(certificate.get(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    }
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
  });
  return TRUE;
}

}  // namespace corvane::platform::gtk
