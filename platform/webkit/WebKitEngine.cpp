#include "platform/webkit/WebKitEngine.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/runtime/CheckedInteger.h"
#include "platform/webkit/WebKitPage.h"

namespace plat {

namespace {

// GLib's main context, run inside the main run loop's waits.
class MainContextMerge : public RunLoop::ForeignLoop {
public:
    explicit MainContextMerge(GMainContext* context) : context_(context) {}

    int prepare(std::vector<RunLoop::PollDescriptor>& out) override {
        g_main_context_prepare(context_, &priority_);
        int timeout = -1;
        polled_.resize(std::max<std::size_t>(polled_.size(), 8));
        for (;;) {
            int n = g_main_context_query(context_, priority_, &timeout, polled_.data(), static_cast<int>(polled_.size()));
            if (static_cast<std::size_t>(n) <= polled_.size()) {
                count_ = static_cast<std::size_t>(n);
                break;
            }
            polled_.resize(static_cast<std::size_t>(n));
        }
        out.clear();
        for (std::size_t i = 0; i < count_; ++i) {
            out.push_back({polled_[i].fd, polled_[i].events, 0});
        }
        return timeout;
    }

    bool dispatch(const std::vector<RunLoop::PollDescriptor>& in) override {
        for (std::size_t i = 0; i < count_ && i < in.size(); ++i) polled_[i].revents = in[i].revents;
        if (!g_main_context_check(context_, priority_, polled_.data(), static_cast<int>(count_))) return false;
        g_main_context_dispatch(context_);
        return true;
    }

private:
    GMainContext* context_;
    gint priority_ = 0;
    std::vector<GPollFD> polled_;
    std::size_t count_ = 0;
};

}  // namespace

WebKitEngine& WebKitEngine::shared() {
    // Lives as long as the process: the engine's objects are never torn down.
    static WebKitEngine* engine = new WebKitEngine;
    return *engine;
}

bool WebKitEngine::start(std::string& error) {
    // No accessibility bus to talk to here.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    // Pages are drawn at the device's two pixels per point.
    ::setenv("GDK_SCALE", "2", 0);
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "the toolkit cannot open the display";
        return false;
    }
    GMainContext* main = g_main_context_default();
    g_main_context_acquire(main);
    mainContext_ = std::make_shared<MainContextMerge>(main);

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Remote pages are shown: their process runs sandboxed.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return true;
}

bool WebKitEngine::spinUntil(const std::function<bool()>& done, double seconds) {
    if (done()) return true;
    if (!context_) return false;
    GMainContext* main = g_main_context_default();
    bool expired = false;
    guint timer = g_timeout_add(kx::checkedInteger<guint>(seconds * 1000), [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    while (!done() && !expired) g_main_context_iteration(main, TRUE);
    if (!expired) g_source_remove(timer);
    return done();
}

std::unique_ptr<WebPage> WebKitEngine::newPage(WebPageClient& client, int width, int height) {
    if (!context_) return nullptr;
    return std::make_unique<WebKitPage>(context_, client, width, height);
}

}  // namespace plat

extern "C" __attribute__((visibility("default"))) plat::WebEngineModule* kx_web_engine_module() {
    return &plat::WebKitEngine::shared();
}
