// alert, confirm, prompt and the leave-page question as native dialogs in the
// program's language. The page waits for the answer, as the web platform
// specifies: confirm() returns the user's choice and prompt() the typed text
// (null when cancelled), so a page's "delete?" never proceeds unasked. The
// title names the page's origin when it is not one of ours, so a foreign page
// cannot pose as the program.

#include <memory>
#include <utility>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"
#include "app/platform/gtk/webkit_handles.hpp"
#include "core/build_info.hpp"

namespace corvane::platform::gtk {

namespace {

struct OpenDialog {
  ScriptDialogPtr dialog;  // dropped when answered
  GtkWidget* entry;        // prompt only

  OpenDialog(ScriptDialogPtr dialog, GtkWidget* entry) : dialog(std::move(dialog)), entry(entry) {}
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;
  ~OpenDialog() {
    // Destroyed unanswered (the window went away): the page gets "cancel".
    if (dialog) webkit_script_dialog_close(dialog.get());
  }
};

}  // namespace

gboolean GtkPlatform::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                       GtkPlatform* self) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string title = self->page_hooks_.dialog_title
                                ? self->page_hooks_.dialog_title(uri ? uri : "")
                                : std::string(build::product_name);

  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWindow* parent = self->window_ && self->window_->window ? GTK_WINDOW(self->window_->window) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                             "此页面要求确认是否离开，未保存的内容可能会丢失。");
    gtk_dialog_add_button(GTK_DIALOG(box), "留在此页", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "离开此页", GTK_RESPONSE_OK);
  } else {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                             webkit_script_dialog_get_message(dialog));
    if (question) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
    gtk_widget_show(entry);
  }

  connect(
      box, "response",
      +[](GtkDialog* box, gint response, OpenDialog* open) {
        if (!open->dialog) return;
        WebKitScriptDialog* dialog = open->dialog.get();
        const bool ok = response == GTK_RESPONSE_OK;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
          case WEBKIT_SCRIPT_DIALOG_CONFIRM:
          case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, ok);
            break;
          case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Without a text the page's prompt() returns null.
            webkit_script_dialog_prompt_set_text(
                dialog, ok ? gtk_entry_get_text(GTK_ENTRY(open->entry)) : nullptr);
            break;
          case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
        }
        webkit_script_dialog_close(dialog);
        open->dialog = {};
        gtk_widget_destroy(GTK_WIDGET(box));
      },
      std::make_unique<OpenDialog>(ScriptDialogPtr::retain(dialog), entry));
  gtk_widget_show(box);
  return TRUE;  // answered when the user responds
}

}  // namespace corvane::platform::gtk
