#include "platform/webkit/WebKitEngine.h"

#include <cstdint>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webkit/WebKitPage.h"

namespace plat {

namespace {

}  // namespace

WebKitEngine::WebKitEngine() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WebKitEngine& WebKitEngine::shared() {
    // Lives as long as the process: the engine's objects are never torn down.
    static WebKitEngine* engine = new WebKitEngine;
    return *engine;
}

void WebKitEngine::prepareEnvironment() {
    // No accessibility bus to talk to here.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    // Pages are drawn at the device's two pixels per point.
    ::setenv("GDK_SCALE", "2", 0);
    // Nothing of the toolkit's own draws with GL here: its display opens without probing it.
    ::setenv("GDK_GL", "disable", 0);
    // Pages are drawn in software and handed over in shared memory. The engine's renderer for
    // buffers of the graphics card would set up a GL display inside the making of the engine's
    // context (seconds on a busy machine, in one call that nothing can cut short, so that an
    // application ending meanwhile waited for it) only to find no card to use.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

std::vector<std::string> WebKitEngine::librariesLoadedAtStart() const {
    // Even drawing in software, the engine's context opens a GL display, whose library loads its
    // driver then: the biggest libraries of the process, a compiler among them. Where the
    // toolkit's libraries are, the drivers are too unless the environment says otherwise.
    std::string drivers;
    if (const char* path = std::getenv("LIBGL_DRIVERS_PATH"); path && *path) {
        drivers = path;
        drivers = drivers.substr(0, drivers.find(':'));
    } else {
        Dl_info info{};
        char resolved[PATH_MAX];
        if (!::dladdr(reinterpret_cast<void*>(&gtk_init_check), &info) || !info.dli_fname ||
            !::realpath(info.dli_fname, resolved)) {
            return {};
        }
        drivers = resolved;
        drivers = drivers.substr(0, drivers.rfind('/')) + "/dri";
    }
    return {drivers + "/swrast_dri.so"};
}

bool WebKitEngine::start(std::string& error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "the toolkit cannot open the display";
        return false;
    }
    started_ = true;
    return true;
}

void WebKitEngine::run() {
    loop_ = g_main_loop_new(g_main_context_default(), FALSE);
    GSource* source = g_unix_fd_source_new(wake_, G_IO_IN);
    g_source_set_callback(
        source, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer engine) -> gboolean {
            static_cast<WebKitEngine*>(engine)->drain();
            return G_SOURCE_CONTINUE;
        }),
        this, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    // What came before the loop; a quit among it must not be lost to the loop's start.
    drain();
    if (!quitting_) g_main_loop_run(loop_);
    std::lock_guard guard(lock_);
    ended_ = true;
}

void WebKitEngine::post(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        posted_.push_back(std::move(work));
        if (woken_ || ended_) return;
        woken_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void WebKitEngine::drain() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard guard(lock_);
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
        work.swap(posted_);
        woken_ = false;
    }
    for (auto& fn : work) fn();
}

void WebKitEngine::quit() {
    post([this] {
        quitting_ = true;
        if (loop_) g_main_loop_quit(loop_);
    });
}

std::unique_ptr<WebPage> WebKitEngine::newPage(WebPageClient& client, int width, int height, int gatePort) {
    if (!started_ || gatePort <= 0) return nullptr;
    return std::make_unique<WebKitPage>(gatePort, client, width, height);
}

}  // namespace plat

extern "C" __attribute__((visibility("default"))) plat::WebEngineModule* kx_web_engine_module() {
    return &plat::WebKitEngine::shared();
}
