// The page's pop-up menus: a GtkMenu over the web view, at a spot the page
// names or at the pointer.

#include <memory>
#include <string>
#include <utility>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

// What choosing an entry of a pop-up reports; shared by its entries.
struct PopupChoice {
  std::shared_ptr<std::function<void(const std::string&)>> chosen;
  std::string id;
};

GtkWidget* popup_entry(const MenuItem& item) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* entry = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                  : gtk_menu_item_new_with_label(item.text.c_str());
  if (item.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), *item.checked);
  gtk_widget_set_sensitive(entry, item.enabled);
  return entry;
}

}  // namespace

Status<std::string> GtkPlatform::popup_menu(const std::string& label, Menu menu, std::optional<ViewPoint> at,
                                            std::function<void(const std::string& id)> on_item) {
  assert_main_thread();
  Window* window = find(label);
  if (!window || !window->view) return fail("找不到窗口：" + label);
  GtkWidget* view = GTK_WIDGET(window->view);
  GdkWindow* surface = gtk_widget_get_window(view);
  if (!surface || !gtk_widget_get_mapped(view)) return fail(std::string("窗口未显示，无法弹出菜单"));

  // The spot in the coordinates of the GdkWindow the view draws on, which
  // is the parent's when the view has none of its own.
  GdkRectangle spot{0, 0, 1, 1};
  if (at) {
    spot.x = at->x;
    spot.y = at->y;
    if (!gtk_widget_get_has_window(view)) {
      GtkAllocation allocation;
      gtk_widget_get_allocation(view, &allocation);
      spot.x += allocation.x;
      spot.y += allocation.y;
    }
  } else {
    // A page's call is no input event, so the pointer is asked for itself.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_window_get_device_position(surface, pointer, &spot.x, &spot.y, nullptr);
  }

  // A new pop-up takes the place of the one still open.
  popup_.reset();
  GtkWidget* popup = gtk_menu_new();
  popup_.reset(popup);
  auto chosen = std::make_shared<std::function<void(const std::string&)>>(std::move(on_item));
  for (const MenuItem& item : menu.items) {
    GtkWidget* entry = popup_entry(item);
    if (item.kind != MenuItem::Kind::Separator) {
      connect(entry, "activate", +[](GtkMenuItem*, PopupChoice* choice) {
        if (*choice->chosen) (*choice->chosen)(choice->id);
      }, std::make_unique<PopupChoice>(PopupChoice{chosen, item.id}));
    }
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(popup), entry);
  }
  // The menu closes before its chosen entry activates: it goes after both.
  struct Closing {
    GtkPlatform* self;
    std::uint64_t generation;
  };
  connect(popup, "deactivate", +[](GtkMenuShell*, Closing* closing) {
    closing->self->post([self = closing->self, generation = closing->generation] {
      if (self->popup_generation_ == generation) self->popup_.reset();
    });
  }, std::make_unique<Closing>(Closing{this, ++popup_generation_}));
  gtk_menu_popup_at_rect(GTK_MENU(popup), surface, &spot, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
  return Unit{};
}

}  // namespace corvane::platform::gtk
