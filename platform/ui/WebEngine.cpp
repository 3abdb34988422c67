#include "platform/ui/WebEngine.h"

#include <climits>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/WebEngineModule.h"
#include "platform/ui/WebPage.h"

namespace plat {

namespace {

// The module's file, built beside the platform's code.
constexpr const char* kModuleName = "libkx_webengine.so";

struct State {
    bool tried = false;
    bool ok = false;
    std::string error;
    WebEngineModule* module = nullptr;
};

State& state() {
    static State s;
    return s;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Beside the library or program holding this code, else wherever the loader looks.
WebEngineModule* loadModule(std::string& error) {
    std::string directory;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&WebEngine::start), &info) && info.dli_fname) {
        char resolved[PATH_MAX];
        if (::realpath(info.dli_fname, resolved)) directory = directoryOf(resolved);
    }
    if (directory.empty()) {
        char resolved[PATH_MAX];
        if (::realpath("/proc/self/exe", resolved)) directory = directoryOf(resolved);
    }
    // Never unloaded: the engine's threads and objects live as long as the process.
    void* handle = ::dlopen((directory + kModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = ::dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = std::string("the web engine's module does not load: ") + (why ? why : kModuleName);
        return nullptr;
    }
    using Entry = WebEngineModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "kx_web_engine_module"));
    WebEngineModule* module = entry ? entry() : nullptr;
    if (!module) error = "the web engine's module has no engine";
    return module;
}

}  // namespace

bool WebEngine::start() {
    State& s = state();
    if (s.tried) return s.ok;
    s.tried = true;
    s.module = loadModule(s.error);
    if (!s.module || !s.module->start(s.error)) return false;
    RunLoop::main()->setForeignLoop(s.module->mainContext());
    s.ok = true;
    return true;
}

void WebEngine::refuse(const std::string& reason) {
    State& s = state();
    if (s.tried) return;
    s.tried = true;
    s.error = reason;
}

bool WebEngine::isStarted() { return state().ok; }

const std::string& WebEngine::lastError() { return state().error; }

int WebEngine::displayServerPid() { return state().module ? state().module->displayServerPid() : 0; }

bool WebEngine::spinUntil(const std::function<bool()>& done, double seconds) {
    if (done()) return true;
    return state().ok && state().module->spinUntil(done, seconds);
}

std::unique_ptr<WebPage> WebEngine::newPage(WebPageClient& client, int width, int height) {
    return state().ok ? state().module->newPage(client, width, height) : nullptr;
}

}  // namespace plat
