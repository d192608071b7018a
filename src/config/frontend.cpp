/*
 * Finds embedded assets by exact key and expands them with Brotli on every call, so each caller
 * owns its buffer and nothing is cached.
 */
#include "config/frontend.hpp"

#include <brotli/decode.h>

#include <memory>

// Generated at build time from assets/index.html (see CMakeLists.txt).
extern const unsigned char quillmeadow_index_html_br[];
extern const std::size_t quillmeadow_index_html_br_size;

namespace quillmeadow::config {

std::optional<Bytes> brotli_expand(std::span<const unsigned char> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    Bytes out;
    const std::uint8_t* next_in = compressed.data();
    std::size_t avail_in = compressed.size();
    unsigned char chunk[4096];
    // The decoder advances next_in and avail_in itself, so each round resumes where the last
    // stopped. A 10000-byte asset could arrive as 4096, 4096 and 1808 bytes.
    for (;;) {
        std::uint8_t* next_out = chunk;
        std::size_t avail_out = sizeof chunk;
        auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
        // Copied before the result is checked, because the call that reports success may also have
        // written the last bytes.
        out.insert(out.end(), chunk, next_out);
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // corrupt, or truncated input
    }
}

std::optional<Bytes> EmbeddedFrontend::get(const std::string& key) const {
    for (const auto& asset : assets_)
        if (asset.key == key) return brotli_expand(asset.compressed);
    return std::nullopt;
}

std::optional<Bytes> EmbeddedFrontend::serve(const std::string& path) const {
    // get gives nothing both for an unknown key and for a failed expansion, so either one leads to
    // the fallback.
    if (auto asset = get(path)) return asset;
    return get("/index.html");
}

const EmbeddedFrontend& embedded_frontend() {
    // Built on the first call and shared from then on; the span points at the linked-in array, so
    // the compressed bytes are not copied.
    static const EmbeddedFrontend frontend({EmbeddedAsset{
        "/index.html", {quillmeadow_index_html_br, quillmeadow_index_html_br_size}}});
    return frontend;
}

}  // namespace quillmeadow::config
