/*
 * Edits the engine's proposed menu in place just before it is shown: browser actions go, then the
 * separators they leave stranded. A menu with nothing left is suppressed.
 */
#include "shell/gtk/desktop/context_menu.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace quillmeadow::shell::gtk {

namespace {

// Items are matched by stock action, not by label, so the interface language does not matter; an
// action not listed here stays.
constexpr std::array kBrowserActions = {
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
};

bool is_browser_item(WebKitContextMenuItem* item) {
    const auto action = webkit_context_menu_item_get_stock_action(item);
    return std::find(kBrowserActions.begin(), kBrowserActions.end(), action) != kBrowserActions.end();
}

}  // namespace

void strip_browser_items(WebKitContextMenu* menu) {
    // Removal waits until the walk is over, since the list belongs to the menu and would change
    // under the loop.
    std::vector<WebKitContextMenuItem*> doomed;
    bool last_was_separator = true;  // no separator at the top
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        const bool separator = webkit_context_menu_item_is_separator(item);
        // A dropped item leaves `last_was_separator` as it was, so the separators around a removed
        // group merge. Back, separator, Copy, separator, Open Link, separator, Paste becomes Copy,
        // separator, Paste.
        if (is_browser_item(item) || (separator && last_was_separator)) {
            doomed.push_back(item);
            continue;
        }
        last_was_separator = separator;
    }
    for (auto* item : doomed) webkit_context_menu_remove(menu, item);
    // Nor one at the bottom.
    const guint n = webkit_context_menu_get_n_items(menu);
    // One check is enough, as the loop leaves no two separators in a row. The count is unsigned,
    // so `n - 1` would wrap on an empty menu.
    if (n > 0) {
        auto* last = webkit_context_menu_get_item_at_position(menu, n - 1);
        if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
    }
}

void use_app_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) -> gboolean {
                         strip_browser_items(menu);
                         // Returning TRUE tells WebKit not to show the menu; FALSE lets it show
                         // the edited one.
                         return webkit_context_menu_get_n_items(menu) == 0;  // an empty menu is not shown
                     }),
                     nullptr);
}

}  // namespace quillmeadow::shell::gtk
