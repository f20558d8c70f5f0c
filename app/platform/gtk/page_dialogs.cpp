// A page's dialogs (its script's alert, confirm, prompt and leave-page
// question; its dialog.message): the application decides what they say and
// whether they show; they are shown here. None is modal: the window's menu,
// its close button and the program's shortcuts keep working behind a page
// that opens one dialog after another, and the dialog belongs to the
// application, so that Ctrl+Q quits from the dialog itself too. The
// script's page waits for the answer meanwhile, as the web platform
// specifies: confirm() returns the user's choice and prompt() the typed
// text (null when cancelled), so a page's "delete?" never proceeds unasked.

#include <memory>
#include <utility>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"
#include "app/platform/gtk/webkit_handles.hpp"

namespace corvane::platform::gtk {

namespace {

constexpr gint kStopResponse = 1;

// The engine's dialog, answered once: dropped unanswered (the application
// let go of it, the window went away), the page gets "cancel".
struct EngineDialog {
  ScriptDialogPtr dialog;

  explicit EngineDialog(ScriptDialogPtr dialog) : dialog(std::move(dialog)) {}
  EngineDialog(const EngineDialog&) = delete;
  EngineDialog& operator=(const EngineDialog&) = delete;
  ~EngineDialog() {
    if (dialog) webkit_script_dialog_close(dialog.get());
  }

  void answer(const PageDialogAnswer& answer) {
    if (!dialog) return;
    switch (webkit_script_dialog_get_dialog_type(dialog.get())) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog.get(), answer.ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without a text the page's prompt() returns null.
        webkit_script_dialog_prompt_set_text(dialog.get(),
                                             answer.ok && answer.text ? answer.text->c_str() : nullptr);
        break;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    webkit_script_dialog_close(dialog.get());
    dialog = {};
  }
};

ScriptDialog::Kind script_dialog_kind(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return ScriptDialog::Kind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return ScriptDialog::Kind::Prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return ScriptDialog::Kind::Leave;
    case WEBKIT_SCRIPT_DIALOG_ALERT: break;
  }
  return ScriptDialog::Kind::Alert;
}

struct OpenPageDialog {
  std::function<void(PageDialogAnswer)> answered;
  GtkWidget* entry;  // prompt only
};

}  // namespace

gboolean GtkPlatform::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                       GtkPlatform* self) {
  auto engine = std::make_shared<EngineDialog>(ScriptDialogPtr::retain(dialog));
  if (!self->page_hooks_.script_dialog) return TRUE;  // closed as it goes
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  ScriptDialog asked;
  asked.kind = script_dialog_kind(type);
  const char* uri = webkit_web_view_get_uri(view);
  asked.page_url = uri ? uri : "";
  if (type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    const char* message = webkit_script_dialog_get_message(dialog);
    asked.message = message ? message : "";
  }
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    asked.default_text = initial ? initial : "";
  }
  self->dismiss_script_dialog_ = [waiting = std::weak_ptr<EngineDialog>(engine)] {
    if (auto dialog = waiting.lock()) dialog->answer({});
  };
  self->page_hooks_.script_dialog(std::move(asked),
                                  [engine](const PageDialogAnswer& answer) { engine->answer(answer); });
  return TRUE;  // answered when the application answers
}

void GtkPlatform::dismiss_script_dialog() {
  if (auto dismiss = std::exchange(dismiss_script_dialog_, nullptr)) dismiss();
}

void GtkPlatform::show_page_dialog(PageDialog dialog, std::function<void(PageDialogAnswer)> answered) {
  assert_main_thread();
  close_page_dialog();
  GtkWindow* parent = window_ && window_->window ? GTK_WINDOW(window_->window) : nullptr;
  GtkWidget* box = new_message_box(parent, dialog.message);
  if (app_) gtk_window_set_application(GTK_WINDOW(box), app_.get());

  GtkWidget* entry = nullptr;
  if (dialog.entry) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), dialog.entry->c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
    gtk_widget_show(entry);
  }
  if (!dialog.stop_label.empty()) {
    // First in the row, away from the default button that a quick Return
    // presses.
    GtkWidget* stop = gtk_dialog_add_button(GTK_DIALOG(box), dialog.stop_label.c_str(), kStopResponse);
    gtk_box_reorder_child(GTK_BOX(gtk_widget_get_parent(stop)), stop, 0);
  }

  connect(
      box, "response",
      +[](GtkDialog* box, gint response, OpenPageDialog* open) {
        PageDialogAnswer answer;
        answer.ok = response == GTK_RESPONSE_OK;
        answer.stop = response == kStopResponse;
        if (answer.ok && open->entry) answer.text = gtk_entry_get_text(GTK_ENTRY(open->entry));
        auto answered = std::exchange(open->answered, nullptr);
        gtk_widget_destroy(GTK_WIDGET(box));
        if (answered) answered(answer);
      },
      std::make_unique<OpenPageDialog>(OpenPageDialog{std::move(answered), entry}));
  connect(box, "destroy", +[](GtkWidget* box, GtkPlatform* self) {
    if (self->page_dialog_ == box) self->page_dialog_ = nullptr;
  }, this);
  page_dialog_ = box;
  if (parent) {
    // Hidden and shown with the window (a close to the background, the
    // next start), never left alone on the desktop.
    g_signal_connect_object(parent, "hide", G_CALLBACK(gtk_widget_hide), box, G_CONNECT_SWAPPED);
    g_signal_connect_object(parent, "show", G_CALLBACK(gtk_widget_show), box, G_CONNECT_SWAPPED);
  }
  if (!parent || gtk_widget_get_visible(GTK_WIDGET(parent))) gtk_widget_show(box);
}

void GtkPlatform::close_page_dialog() {
  assert_main_thread();
  if (page_dialog_) gtk_widget_destroy(page_dialog_);
}

}  // namespace corvane::platform::gtk
