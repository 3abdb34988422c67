#include "platform/webkit/WebKitEngine.h"

#include <cstdint>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webkit/WebKitPage.h"

namespace plat {

namespace {

// The start of a URL up to its host, as the engine writes it (user information allowed).
constexpr const char* kBeforeHost = "^[a-z][-a-z0-9+.]*://([^/?#@]*@)?";

// Hosts of this machine: loopback and unspecified IPv4 and IPv6 addresses, IPv4 ones carried in
// IPv6 (mapped and compatible), and "localhost" with the names under it. Each ends where the host
// does, at its port or its path.
constexpr const char* kLocalHosts[] = {
    "127\\.[0-9]+\\.[0-9]+\\.[0-9]+[:/]",
    "0\\.[0-9]+\\.[0-9]+\\.[0-9]+[:/]",
    "\\[::1?\\]",
    "\\[::ffff:7f[0-9a-f][0-9a-f]:",
    "\\[::ffff:[0-9a-f][0-9a-f]?:",
    "\\[::7f[0-9a-f][0-9a-f]:",
    "localhost\\.?[:/]",
    "[^/?#@:]*\\.localhost\\.?[:/]",
};

// Hosts of the private network: the private, shared and link-local IPv4 ranges, unique-local,
// link-local and site-local IPv6 ones, and IPv4 ones of those ranges carried in IPv6.
constexpr const char* kPrivateHosts[] = {
    "10\\.[0-9]+\\.[0-9]+\\.[0-9]+[:/]",
    "192\\.168\\.[0-9]+\\.[0-9]+[:/]",
    "172\\.1[6-9]\\.[0-9]+\\.[0-9]+[:/]",
    "172\\.2[0-9]\\.[0-9]+\\.[0-9]+[:/]",
    "172\\.3[01]\\.[0-9]+\\.[0-9]+[:/]",
    "169\\.254\\.[0-9]+\\.[0-9]+[:/]",
    "100\\.6[4-9]\\.[0-9]+\\.[0-9]+[:/]",
    "100\\.[7-9][0-9]\\.[0-9]+\\.[0-9]+[:/]",
    "100\\.1[01][0-9]\\.[0-9]+\\.[0-9]+[:/]",
    "100\\.12[0-7]\\.[0-9]+\\.[0-9]+[:/]",
    "\\[f[cd][0-9a-f]*:",
    "\\[fe[89a-f][0-9a-f]*:",
    "\\[::ffff:a[0-9a-f][0-9a-f]:",
    "\\[::ffff:c0a8:",
    "\\[::ffff:ac1[0-9a-f]:",
    "\\[::ffff:a9fe:",
    "\\[::ffff:64[4-7][0-9a-f]:",
};

// Pages that are no web page: any URL that starts with neither "http:" nor "https:".
constexpr const char* kNoWebPage[] = {"^[^h]", "^h[^t]", "^ht[^t]", "^htt[^p]", "^http[^s:]", "^https[^:]"};

enum class Space { Local, Private, Public };

bool matchesAny(const std::string& url, const char* const* hosts, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string pattern = std::string(kBeforeHost) + hosts[i];
        if (g_regex_match_simple(pattern.c_str(), url.c_str(), G_REGEX_CASELESS, GRegexMatchFlags(0))) return true;
    }
    return false;
}

Space spaceOf(const std::string& url) {
    if (matchesAny(url, kLocalHosts, std::size(kLocalHosts))) return Space::Local;
    if (matchesAny(url, kPrivateHosts, std::size(kPrivateHosts))) return Space::Private;
    return Space::Public;
}

// A rule list blocking, for pages more public than a space, the loads into that space.
std::string addressRulesSource() {
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::vector<std::string> local, localOrPrivate;
    for (const char* page : kNoWebPage) {
        local.push_back(quoted(page));
        localOrPrivate.push_back(quoted(page));
    }
    for (const char* host : kLocalHosts) {
        local.push_back(quoted(std::string(kBeforeHost) + host));
        localOrPrivate.push_back(quoted(std::string(kBeforeHost) + host));
    }
    for (const char* host : kPrivateHosts) localOrPrivate.push_back(quoted(std::string(kBeforeHost) + host));
    auto joined = [](const std::vector<std::string>& items) {
        std::string out;
        for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
        return out;
    };
    std::string rules;
    auto add = [&](const char* host, const std::string& pagesAllowed) {
        rules += std::string(rules.empty() ? "" : ",") + "{\"trigger\":{\"url-filter\":" +
                 quoted(std::string(kBeforeHost) + host) + ",\"unless-top-url\":[" + pagesAllowed +
                 "]},\"action\":{\"type\":\"block\"}}";
    };
    const std::string toLocal = joined(local), toPrivate = joined(localOrPrivate);
    for (const char* host : kLocalHosts) add(host, toLocal);
    for (const char* host : kPrivateHosts) add(host, toPrivate);
    return "[" + rules + "]";
}

// The rule list made once, as the engine starts; null when it cannot be made. What it is made
// from is kept in a folder of its own only while it is made.
WebKitUserContentFilter* makeAddressRules() {
    gchar* folder = g_dir_make_tmp("kx-web-rules-XXXXXX", nullptr);
    if (!folder) return nullptr;
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
    const std::string source = addressRulesSource();
    GBytes* bytes = g_bytes_new(source.data(), source.size());
    struct Made {
        bool done = false;
        WebKitUserContentFilter* filter = nullptr;
        GError* error = nullptr;
    } made;
    webkit_user_content_filter_store_save(
        store, "address-spaces", bytes, nullptr,
        +[](GObject* from, GAsyncResult* result, gpointer data) {
            auto* m = static_cast<Made*>(data);
            m->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(from), result,
                                                                     &m->error);
            m->done = true;
        },
        &made);
    // Made on the engine's own work queue and answered on this loop, in milliseconds.
    while (!made.done) g_main_context_iteration(nullptr, TRUE);
    g_bytes_unref(bytes);
    if (made.error) {
        g_printerr("kx: the web pages' address rules cannot be made: %s\n", made.error->message);
        g_error_free(made.error);
    }
    // The rules made are held in memory: their folder goes.
    if (GDir* dir = g_dir_open(folder, 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir)) {
            gchar* path = g_build_filename(folder, name, nullptr);
            g_remove(path);
            g_free(path);
        }
        g_dir_close(dir);
    }
    g_rmdir(folder);
    g_free(folder);
    g_object_unref(store);
    return made.filter;
}

}  // namespace

bool WebKitEngine::mayLoad(const std::string& pageURL, const std::string& url) {
    if (pageURL.empty()) return true;
    for (const char* page : kNoWebPage) {
        if (g_regex_match_simple(page, pageURL.c_str(), G_REGEX_CASELESS, GRegexMatchFlags(0))) return true;
    }
    const Space page = spaceOf(pageURL);
    if (page == Space::Local) return true;
    const Space target = spaceOf(url);
    return target == Space::Public || (page == Space::Private && target == Space::Private);
}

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
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Remote pages are shown: their process runs sandboxed.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    addressRules_ = makeAddressRules();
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

std::unique_ptr<WebPage> WebKitEngine::newPage(WebPageClient& client, int width, int height) {
    if (!context_) return nullptr;
    return std::make_unique<WebKitPage>(context_, addressRules_, client, width, height);
}

}  // namespace plat

extern "C" __attribute__((visibility("default"))) plat::WebEngineModule* kx_web_engine_module() {
    return &plat::WebKitEngine::shared();
}
