// Spell checking in text fields (English; Chinese needs none) and a context
// menu trimmed to what fits a one-window client: editing, spelling
// suggestions, history, and for links "在浏览器中打开链接" and "复制链接地址".
// Nothing that would open a second window or save behind the user's back,
// and no developer items outside testing builds.

#include <algorithm>
#include <utility>
#include <vector>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

constexpr WebKitContextMenuAction kKept[] = {
    WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // separators
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
#ifdef CORVANE_TESTING_BUILD
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
#endif
};

bool kept(WebKitContextMenuItem* item) {
  const auto action = webkit_context_menu_item_get_stock_action(item);
  return std::find(std::begin(kKept), std::end(kKept), action) != std::end(kKept);
}

// Separators left at the ends or doubled by the removals go too.
void tidy_separators(WebKitContextMenu* menu) {
  bool previous_separator = true;  // nothing above the first item
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && previous_separator) drop.push_back(item);
    previous_separator = separator;
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  const guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

// An action on a link's address, its target; `activate` receives `data`.
template <class Data>
GObjectPtr<GSimpleAction> link_action(const char* name, void (*activate)(GSimpleAction*, GVariant*, Data*),
                                      Data* data) {
  GObjectPtr<GSimpleAction> action(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
  connect(action.get(), "activate", activate, data);
  return action;
}

}  // namespace

void GtkPlatform::start_spell_checking() {
  if (std::exchange(spell_checking_, true)) return;
  // Needs the hunspell-en-us dictionary (the set-up script installs it).
  static const char* const languages[] = {"en_US", nullptr};
  webkit_web_context_set_spell_checking_languages(web_context(), languages);
  webkit_web_context_set_spell_checking_enabled(web_context(), TRUE);
}

gboolean GtkPlatform::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                      WebKitHitTestResult* hit, GtkPlatform* self) {
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (!kept(item)) drop.push_back(item);
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);

  const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit)
                                                                 : nullptr;
  if (link) {
    guint position = 0;
    const bool to_browser = self->page_hooks_.may_open_in_browser && self->page_hooks_.may_open_in_browser(link);
    if (to_browser) {
      const auto open = link_action(
          "open-link-in-browser", +[](GSimpleAction*, GVariant* target, GtkPlatform* self) {
            (void)self->open_external(g_variant_get_string(target, nullptr));
          },
          self);
      webkit_context_menu_insert(menu,
                                 webkit_context_menu_item_new_from_gaction(
                                     G_ACTION(open.get()), "在浏览器中打开链接", g_variant_new_string(link)),
                                 position++);
    }
    const auto copy = link_action(
        "copy-link-address", +[](GSimpleAction*, GVariant* target, GtkClipboard* clipboard) {
          gtk_clipboard_set_text(clipboard, g_variant_get_string(target, nullptr), -1);
        },
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    webkit_context_menu_insert(menu,
                               webkit_context_menu_item_new_from_gaction(
                                   G_ACTION(copy.get()), "复制链接地址", g_variant_new_string(link)),
                               position++);
    webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), position);
  }
  tidy_separators(menu);
  // An empty menu is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace corvane::platform::gtk
