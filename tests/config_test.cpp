/*
 * Compares what is built into the program with what is expected of it: the configuration with
 * literal values, the embedded loading page with its source under assets/, and the icon by
 * sampling pixels. The page is expanded from Brotli on request, so the tests cover a byte-for-byte
 * match as well as the refusal of corrupt input.
 */
#include "config/app_context.hpp"
#include "config/icon.hpp"
#include "fakes.hpp"

#include <gtest/gtest.h>

using namespace quillmeadow::config;

namespace {

std::string read_source(const std::string& relative) {
    return quillmeadow::fakes::slurp(std::filesystem::path(QUILLMEADOW_SOURCE_DIR) / relative);
}

}  // namespace

TEST(AppContext, HoldsTheCompiledInValues) {
    const AppContext ctx = build_app_context();
    EXPECT_EQ(ctx.config.identifier, "com.quillmeadow.desktop");
    EXPECT_EQ(ctx.config.deep_link_schemes, std::vector<std::string>{"quillmeadow"});
    EXPECT_EQ(ctx.package.name, "Quillmeadow");
    EXPECT_EQ(ctx.package.version, "0.1.0");

    // Ends the test on any other count, because the next line reads element 0.
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const WindowConfig& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Quillmeadow");
    EXPECT_EQ(w.url, "/");
    EXPECT_EQ(w.inner_size, (Size{1280, 800}));
    EXPECT_EQ(w.min_inner_size, (Size{1024, 640}));
    EXPECT_EQ(w.user_agent,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/618.3.7 (KHTML, like Gecko) "
              "Version/17.4 Safari/618.3.7 QuillmeadowDesktop/1.0");
}

TEST(EmbeddedFrontend, ExpandsTheLoadingPageExactly) {
    const auto& frontend = embedded_frontend();
    const auto page = frontend.get("/index.html");
    ASSERT_TRUE(page);
    const std::string expected = read_source("assets/index.html");
    EXPECT_EQ(std::string(page->begin(), page->end()), expected);
    EXPECT_LT(page->size(), 1024u);
    EXPECT_NE(expected.find("Starting Quillmeadow\xE2\x80\xA6"), std::string::npos);
    // Each call expands into a new buffer.
    EXPECT_NE(frontend.get("/index.html")->data(), page->data());
}

TEST(EmbeddedFrontend, OtherKeysGiveNothingAndEveryPathShowsTheLoadingPage) {
    const auto& frontend = embedded_frontend();
    // Lookup is by exact key: letter case, the leading slash and the full extension all matter,
    // and "/" does not stand for the index page.
    for (const char* key : {"/", "/INDEX.HTML", "index.html", "/index.htm", "/settings"})
        EXPECT_FALSE(frontend.get(key)) << key;
    const auto page = frontend.get("/index.html");
    // Unlike get(), serve() answers these unknown paths with the loading page. The comparison is
    // by content, since the buffers differ.
    for (const char* path : {"/", "/settings", "/a/b?c=d", "/index.html"})
        EXPECT_EQ(frontend.serve(path), page) << path;
}

TEST(EmbeddedFrontend, RejectsCorruptBrotli) {
    const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
    EXPECT_FALSE(brotli_expand(garbage));
}

TEST(DefaultIcon, IsAnOrangeBalloonOnOffWhite) {
    const IconPixels& px = default_icon_rgba();
    EXPECT_EQ(px.size(), 4096u);
    auto at = [&](int x, int y) {
        // Pixels are four bytes each, row by row. The 4096 bytes make a 32 by 32 icon, so at(10,
        // 12) starts at byte (12 * 32 + 10) * 4 = 1576.
        const int i = (y * kIconSize + x) * 4;
        return std::array<int, 4>{px[i], px[i + 1], px[i + 2], px[i + 3]};
    };
    EXPECT_EQ(at(0, 0), (std::array<int, 4>{0xff, 0xfb, 0xf6, 0xff}));     // ground
    EXPECT_EQ(at(31, 31), (std::array<int, 4>{0xff, 0xfb, 0xf6, 0xff}));
    const auto envelope = at(10, 12);
    EXPECT_GT(envelope[0], 0xd0);  // orange: strong red, some green, little blue
    EXPECT_GT(envelope[1], 0x50);
    EXPECT_LT(envelope[2], 0x60);
    // Starts at the first alpha byte and steps one pixel at a time: the whole icon is opaque.
    for (int i = 3; i < 4096; i += 4) EXPECT_EQ(px[i], 0xff);
}
