// The application menu (a GtkApplication menu bar with one submenu) and
// message dialogs.

#include <memory>
#include <utility>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

constexpr char kItemAction[] = "menu-item";

GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Warning: return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::Error: return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

Status<std::string> GtkPlatform::set_menu(const Menu& menu,
                                          std::function<void(const std::string&)> on_item) {
  assert_main_thread();
  if (!app_ || !menubar_) return fail(std::string("菜单安装失败：应用尚未运行"));
  menu_handler_ = std::move(on_item);

  // Every item is one action, "app.menu-item", with the item's id as target.
  if (!g_action_map_lookup_action(G_ACTION_MAP(app_.get()), kItemAction)) {
    GObjectPtr<GSimpleAction> action(g_simple_action_new(kItemAction, G_VARIANT_TYPE_STRING));
    connect(action.get(), "activate", +[](GSimpleAction*, GVariant* target, GtkPlatform* self) {
      if (self->menu_handler_) self->menu_handler_(g_variant_get_string(target, nullptr));
    }, this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
  }

  // Separators are section boundaries in a GMenu.
  GObjectPtr<GMenu> submenu(g_menu_new());
  GObjectPtr<GMenu> section(g_menu_new());
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
      g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
    }
    section = GObjectPtr<GMenu>(g_menu_new());
  };
  for (const MenuItem& item : menu.items) {
    if (item.kind == MenuItem::Kind::Separator) {
      close_section();
      continue;
    }
    GObjectPtr<GMenuItem> entry(g_menu_item_new(item.text.c_str(), nullptr));
    GVariant* target = g_variant_new_string(item.id.c_str());
    GCharPtr detailed(g_action_print_detailed_name((std::string("app.") + kItemAction).c_str(), target));
    g_menu_item_set_action_and_target_value(entry.get(), (std::string("app.") + kItemAction).c_str(),
                                            target);
    g_menu_append_item(section.get(), entry.get());
    if (item.kind == MenuItem::Kind::Quit) {
      const char* accels[] = {"<Primary>q", nullptr};
      gtk_application_set_accels_for_action(app_.get(), detailed.get(), accels);
    }
  }
  close_section();

  g_menu_remove_all(menubar_.get());
  g_menu_append_submenu(menubar_.get(), menu.title.c_str(), G_MENU_MODEL(submenu.get()));
  return Unit{};
}

void GtkPlatform::show_message(MessageDialog dialog, std::function<void(bool ok)> answered) {
  on_main([this, dialog = std::move(dialog), answered = std::move(answered)]() mutable {
    GtkWindow* parent = window_ && window_->window ? GTK_WINDOW(window_->window) : nullptr;
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
                                            dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    if (dialog.cancel_label) {
      gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.empty() ? "确定" : dialog.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    using Answered = std::function<void(bool)>;
    connect(
        box, "response",
        +[](GtkDialog* box, gint response, Answered* answered) {
          if (*answered) std::exchange(*answered, nullptr)(response == GTK_RESPONSE_OK);
          gtk_widget_destroy(GTK_WIDGET(box));
        },
        std::make_unique<Answered>(std::move(answered)));
    gtk_widget_show(box);
  });
}

}  // namespace corvane::platform::gtk
