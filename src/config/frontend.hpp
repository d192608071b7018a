#pragma once
// The embedded front-end: a read-only table of Brotli-compressed assets keyed by
// path. Each lookup expands the stored form into a new buffer.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillmeadow::config {

using Bytes = std::vector<unsigned char>;

struct EmbeddedAsset {
    std::string key;
    std::span<const unsigned char> compressed;
};

class EmbeddedFrontend {
public:
    explicit EmbeddedFrontend(std::vector<EmbeddedAsset> assets) : assets_(std::move(assets)) {}

    // The expanded asset with exactly this key, or nothing.
    std::optional<Bytes> get(const std::string& key) const;
    // What the window shell serves for an application path: the asset, or the
    // fallback "/index.html" when the path names no asset.
    std::optional<Bytes> serve(const std::string& path) const;

private:
    std::vector<EmbeddedAsset> assets_;
};

// Expands a Brotli stream; nothing when the stream is corrupt.
std::optional<Bytes> brotli_expand(std::span<const unsigned char> compressed);

const EmbeddedFrontend& embedded_frontend();

}  // namespace quillmeadow::config
