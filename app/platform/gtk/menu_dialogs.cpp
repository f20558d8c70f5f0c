// The menu bar of the GtkApplication (the program's own submenu first, the
// page's after it) and the program's message dialogs.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

constexpr char kItemAction[] = "menu-item";

// A page's text shown as it is: an underscore in a menu model's label
// would mark the next letter as the item's access key.
std::string literal_label(const std::string& text) {
  std::string label;
  for (const char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

// "Ctrl+F" as GTK names it ("<Primary>f"); empty for a key it cannot name.
std::string accelerator(const std::string& shortcut) {
  constexpr std::string_view ctrl = "Ctrl+";
  if (!shortcut.starts_with(ctrl) || shortcut.size() != ctrl.size() + 1) return {};
  const guint key = gdk_unicode_to_keyval(gunichar(g_ascii_tolower(shortcut.back())));
  const char* name = gdk_keyval_name(key);
  return name ? std::string("<Primary>") + name : std::string();
}

// A submenu of `items`; `bind(item, entry)` gives each item's entry its
// action. Separators are section boundaries in a GMenu.
template <class Bind>
GObjectPtr<GMenu> build_submenu(const std::vector<MenuItem>& items, bool literal, Bind bind) {
  GObjectPtr<GMenu> submenu(g_menu_new());
  GObjectPtr<GMenu> section(g_menu_new());
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
      g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
    }
    section = GObjectPtr<GMenu>(g_menu_new());
  };
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Separator) {
      close_section();
      continue;
    }
    const std::string label = literal ? literal_label(item.text) : item.text;
    if (item.kind == MenuItem::Kind::Submenu) {
      GObjectPtr<GMenu> inner = build_submenu(item.items, literal, bind);
      g_menu_append_submenu(section.get(), label.c_str(), G_MENU_MODEL(inner.get()));
      continue;
    }
    GObjectPtr<GMenuItem> entry(g_menu_item_new(label.c_str(), nullptr));
    bind(item, entry.get());
    g_menu_append_item(section.get(), entry.get());
  }
  close_section();
  return submenu;
}

GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Question: return GTK_MESSAGE_QUESTION;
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

  const std::string action_name = std::string("app.") + kItemAction;
  GObjectPtr<GMenu> submenu = build_submenu(menu.items, false, [&](const MenuItem& item, GMenuItem* entry) {
    GVariant* target = g_variant_new_string(item.id.c_str());
    GCharPtr detailed(g_action_print_detailed_name(action_name.c_str(), target));
    g_menu_item_set_action_and_target_value(entry, action_name.c_str(), target);
    if (item.kind == MenuItem::Kind::Quit) {
      const char* accels[] = {"<Primary>q", nullptr};
      gtk_application_set_accels_for_action(app_.get(), detailed.get(), accels);
    } else if (!item.shortcuts.empty()) {
      // The window's key handler sees these keys first and stops them, so
      // the accelerators only label the items.
      std::vector<std::string> names;
      for (const std::string& shortcut : item.shortcuts) {
        if (std::string name = accelerator(shortcut); !name.empty()) names.push_back(std::move(name));
      }
      std::vector<const char*> accels;
      for (const std::string& name : names) accels.push_back(name.c_str());
      accels.push_back(nullptr);
      gtk_application_set_accels_for_action(app_.get(), detailed.get(), accels.data());
    }
  });

  // The program's menu is the first submenu; the page's follow it.
  if (program_menu_set_) g_menu_remove(menubar_.get(), 0);
  g_menu_insert_submenu(menubar_.get(), 0, menu.title.c_str(), G_MENU_MODEL(submenu.get()));
  program_menu_set_ = true;
  return Unit{};
}

Status<std::string> GtkPlatform::set_page_menus(
    std::vector<Menu> menus, std::function<void(std::size_t menu, const std::string& id)> on_item) {
  assert_main_thread();
  if (!app_ || !menubar_) return fail(std::string("菜单安装失败：应用尚未运行"));
  page_menu_handler_ = std::move(on_item);

  GActionMap* actions = G_ACTION_MAP(app_.get());
  for (const std::string& name : page_menu_actions_) g_action_map_remove_action(actions, name.c_str());
  page_menu_actions_.clear();
  const gint own = program_menu_set_ ? 1 : 0;
  while (g_menu_model_get_n_items(G_MENU_MODEL(menubar_.get())) > own) g_menu_remove(menubar_.get(), own);

  for (std::size_t index = 0; index < menus.size(); ++index) {
    GObjectPtr<GMenu> submenu = build_submenu(menus[index].items, true, [&](const MenuItem& item, GMenuItem* entry) {
      // One action per item: a disabled item is a disabled action, and a
      // check item is an action with a boolean state.
      const std::string name = "page-menu-" + std::to_string(next_page_menu_action_++);
      GObjectPtr<GSimpleAction> action(
          item.checked ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*item.checked))
                       : g_simple_action_new(name.c_str(), nullptr));
      g_simple_action_set_enabled(action.get(), item.enabled);
      struct Choice {
        GtkPlatform* self;
        std::size_t menu;
        std::string id;
      };
      // The handler may set the page's menus again, which removes this
      // action: it runs after the activation, with the handler of the menus
      // that were shown when the item was chosen.
      connect(action.get(), "activate", +[](GSimpleAction*, GVariant*, Choice* choice) {
        if (!choice->self->page_menu_handler_) return;
        choice->self->post([handler = choice->self->page_menu_handler_, menu = choice->menu, id = choice->id] {
          handler(menu, id);
        });
      }, std::make_unique<Choice>(Choice{this, index, item.id}));
      g_action_map_add_action(actions, G_ACTION(action.get()));
      page_menu_actions_.push_back(name);
      g_menu_item_set_action_and_target_value(entry, ("app." + name).c_str(), nullptr);
    });
    g_menu_append_submenu(menubar_.get(), literal_label(menus[index].title).c_str(),
                          G_MENU_MODEL(submenu.get()));
  }
  return Unit{};
}

GtkWidget* GtkPlatform::new_message_box(GtkWindow* parent, const MessageDialog& dialog) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.kind),
                                          GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", dialog.message.c_str());
  // A word longer than a line (an address, a run of one letter) breaks
  // where it must instead of widening the dialog past the screen.
  gtk_container_foreach(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                        +[](GtkWidget* text, gpointer) {
                          if (GTK_IS_LABEL(text)) gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
                        },
                        nullptr);
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  if (dialog.cancel_label) {
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.empty() ? "确定" : dialog.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  return box;
}

void GtkPlatform::show_about(AboutDialog about, std::function<void()> on_copy) {
  assert_main_thread();
  GtkWidget* box = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(box);
  if (window_ && window_->window) {
    gtk_window_set_transient_for(GTK_WINDOW(box), GTK_WINDOW(window_->window));
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  }
  gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
  gtk_about_dialog_set_program_name(dialog, about.name.c_str());
  gtk_about_dialog_set_version(dialog, about.version.c_str());
  gtk_about_dialog_set_license(dialog, about.licence.c_str());
  gtk_about_dialog_set_wrap_license(dialog, TRUE);
  constexpr gint copy_response = 1;
  gtk_dialog_add_button(GTK_DIALOG(box), about.copy_label.c_str(), copy_response);
  using Copy = std::function<void()>;
  connect(
      box, "response",
      +[](GtkDialog* box, gint response, Copy* copy) {
        if (response == copy_response) {
          if (*copy) (*copy)();
          return;
        }
        gtk_widget_destroy(GTK_WIDGET(box));
      },
      std::make_unique<Copy>(std::move(on_copy)));
  gtk_widget_show(box);
}

void GtkPlatform::show_message(MessageDialog dialog, std::function<void(bool ok)> answered) {
  on_main([this, dialog = std::move(dialog), answered = std::move(answered)]() mutable {
    GtkWindow* parent = window_ && window_->window ? GTK_WINDOW(window_->window) : nullptr;
    GtkWidget* box = new_message_box(parent, dialog);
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
