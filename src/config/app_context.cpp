#include "config/app_context.hpp"

#include "config/icon.hpp"

#include <charconv>
#include <stdexcept>

namespace quillmeadow::config {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view part) {
    if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
}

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

std::optional<SemVer> parse_semver(const std::string& text) {
    std::string_view rest = text;
    SemVer v;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build_metadata = std::string(rest.substr(plus + 1));
        if (v.build_metadata.empty()) return std::nullopt;
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(rest.substr(dash + 1));
        if (v.pre_release.empty()) return std::nullopt;
        rest = rest.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = i < 2 ? rest.find('.') : rest.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto n = parse_number(rest.substr(0, dot));
        if (!n) return std::nullopt;
        *fields[i] = *n;
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
    }
    return v;
}

const WindowConfig* AppContext::window(const std::string& label) const {
    for (const auto& w : config.windows)
        if (w.label == label) return &w;
    return nullptr;
}

AppContext build_app_context() {
    AppContext ctx;
    Config& c = ctx.config;
    c.product_name = "Quillmeadow";
    c.version = "0.1.0";
    c.identifier = "com.quillmeadow.desktop";
    c.windows.push_back(main_window());
    c.dev_url = "http://localhost:3000/";
    c.frontend_dist = "../dist";
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};
    c.external_bin = {"binaries/node"};
    c.deep_link.desktop = {DeepLinkSchemes{{"quillmeadow"}, {}}};

    auto version = parse_semver(c.version);
    if (!version) throw std::logic_error("compiled-in version is not a semantic version");
    ctx.package = PackageInfo{c.product_name, *version, "Quillmeadow", "Quillmeadow desktop app",
                              "quillmeadow-desktop"};
    ctx.frontend = &embedded_frontend();
    ctx.default_icon = default_icon_rgba().data();
    ctx.icon_width = kIconSize;
    ctx.icon_height = kIconSize;
    ctx.permissions = build_permission_table();
    return ctx;
}

}  // namespace quillmeadow::config
