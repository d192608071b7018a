#include "config/development.hpp"

#include <boost/url/parse.hpp>

namespace quillmeadow::config {

bool under_development_url(std::string_view uri) {
    const auto base_text = development_url();
    if (!base_text) return false;
    const auto base = boost::urls::parse_absolute_uri(*base_text);
    const auto url = boost::urls::parse_uri(uri);  // a page's address may end in a fragment
    if (!base || !url || url->has_userinfo()) return false;
    const auto path = url->encoded_path().empty() ? std::string_view("/") : std::string_view(url->encoded_path());
    return url->scheme() == base->scheme() && url->encoded_host() == base->encoded_host() &&
           url->port() == base->port() && path.starts_with(std::string_view(base->encoded_path()));
}

}  // namespace quillmeadow::config
