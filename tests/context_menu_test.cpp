// The context menu keeps what a desktop app offers and drops the browser's
// navigation.
#include "shell/gtk/desktop/context_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace quillmeadow::shell::gtk;

// Builds four groups divided by three separators, so that stripping empties the first and last
// groups and thins the two between. A separator must survive only where items remain on both sides
// of it.
TEST(ContextMenu, DropsBrowserNavigationAndTheSeparatorsItLeaves) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD})
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    // With the navigation group above it gone, this separator would open the menu, so it has to go
    // too.
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD})
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    // This one stays, because download and copy link remain above it and copy, paste and spelling
    // below.
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS})
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    // The only item of the last group. Once it is removed, the separator before it would trail and
    // must go as well.
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW));

    // Edits the menu in place; the items are read back from the same object below.
    strip_browser_items(menu);

    // Separators are recorded as -1, which no stock action uses, so one comparison checks both the
    // order and the grouping.
    std::vector<int> left;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        left.push_back(webkit_context_menu_item_is_separator(item) ? -1 : webkit_context_menu_item_get_stock_action(item));
    }
    EXPECT_EQ(left, (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                                      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, -1, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                      WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS}));
    // The menu took ownership of the items appended to it, so this one release is enough.
    g_object_unref(menu);
}
