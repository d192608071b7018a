/*
 * Fills one AppContext with compiled-in values and returns it by value. Its front-end and icon
 * pointers refer to static data, so they stay valid in every copy and must not be freed.
 */
#include "config/app_context.hpp"

#include "config/icon.hpp"

namespace quillmeadow::config {

namespace {

WindowConfig main_window() {
    WindowConfig w;
    w.label = kMainWindowLabel;
    w.title = "Quillmeadow";
    w.url = "/";
    w.inner_size = {1280, 800};
    w.min_inner_size = Size{1024, 640};
    w.user_agent = kUserAgent;
    return w;
}

}  // namespace

AppContext build_app_context() {
    AppContext ctx;
    ctx.config.identifier = kIdentifier;
    ctx.config.windows.push_back(main_window());
    ctx.config.deep_link_schemes = {"quillmeadow"};
    ctx.package = PackageInfo{"Quillmeadow", "0.1.0"};
    ctx.frontend = &embedded_frontend();
    // The pointer carries no length; the two sizes below imply it: 32 * 32 * 4 = 4096 bytes.
    ctx.default_icon = default_icon_rgba().data();
    ctx.icon_width = kIconSize;
    ctx.icon_height = kIconSize;
    ctx.permissions = build_permission_table();
    return ctx;
}

}  // namespace quillmeadow::config
