// Preloaded into the shell by the bench to try the engine's other cache set-ups
// on the same build: BENCH_CACHE_MODEL=viewer|document-browser|web-browser
// replaces the model the shell sets on its web context, and
// BENCH_PAGE_CACHE=0|1 sets the back/forward cache of each view's settings
// (seen when the shell sets the user agent on them). Unset, it changes nothing.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

extern "C" {

struct WebKitWebContext;
struct WebKitSettings;
using gboolean = int;

void webkit_web_context_set_cache_model(WebKitWebContext* context, int model) {
    using Fn = void (*)(WebKitWebContext*, int);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "webkit_web_context_set_cache_model"));
    const char* wanted = std::getenv("BENCH_CACHE_MODEL");
    if (wanted && std::strcmp(wanted, "viewer") == 0) model = 0;  // WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
    else if (wanted && std::strcmp(wanted, "web-browser") == 0) model = 1;  // WEBKIT_CACHE_MODEL_WEB_BROWSER
    else if (wanted && std::strcmp(wanted, "document-browser") == 0) model = 2;  // WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
    real(context, model);
}

void webkit_settings_set_user_agent(WebKitSettings* settings, const char* agent) {
    using Fn = void (*)(WebKitSettings*, const char*);
    using PageCache = void (*)(WebKitSettings*, gboolean);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "webkit_settings_set_user_agent"));
    static const auto page_cache = reinterpret_cast<PageCache>(dlsym(RTLD_NEXT, "webkit_settings_set_enable_page_cache"));
    real(settings, agent);
    const char* wanted = std::getenv("BENCH_PAGE_CACHE");
    if (wanted && page_cache) page_cache(settings, std::strcmp(wanted, "1") == 0);
}

}  // extern "C"
