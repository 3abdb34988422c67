#include "platform/foundation/ApplicationHome.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

// Detached workers (cache trimming, downloads) may still ask for the home while the process
// exits, so the state below is never destroyed.
plat::Mutex& rootLock() {
    static auto* m = new plat::Mutex;
    return *m;
}

std::string& rootPath() {
    static auto* path = new std::string;
    return *path;
}

std::atomic<unsigned long> generation{0};

// Homes this process made for itself under the temporary directory, for want of one given to
// it: nobody else knows them, so they go when the process ends rather than piling up there.
// A forked child inherits the list but not the homes, which stay its parent's to remove.
struct OwnHomes {
    pid_t maker = ::getpid();
    bool removedAtExit = false;
    std::vector<std::string> paths;
};

OwnHomes& ownHomes() {
    static auto* homes = new OwnHomes;
    return *homes;
}

void removeOwnHomes() {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(rootLock());
        if (ownHomes().maker != ::getpid()) return;
        paths.swap(ownHomes().paths);
    }
    for (const auto& path : paths) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

// Folders made since the root was last set: each is made once, not on every call.
std::set<std::string>& madeFolders() {
    static auto* made = new std::set<std::string>;
    return *made;
}

std::string folder(const std::string& relative) {
    std::string path = ApplicationHome::root() + "/" + relative;
    {
        std::lock_guard lock(rootLock());
        if (madeFolders().count(path)) return path;
    }
    if (FileManager::createDirectoryAtPath(path, true)) {
        std::lock_guard lock(rootLock());
        madeFolders().insert(path);
    }
    return path;
}

}  // namespace

void ApplicationHome::setRoot(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::lock_guard lock(rootLock());
    rootPath() = std::move(path);
    madeFolders().clear();
    generation.fetch_add(1);
}

unsigned long ApplicationHome::rootGeneration() { return generation.load(); }

std::string ApplicationHome::root() {
    std::lock_guard lock(rootLock());
    std::string& path = rootPath();
    if (path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-home-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            path = pattern;
            OwnHomes& own = ownHomes();
            if (!own.removedAtExit) own.removedAtExit = std::atexit(removeOwnHomes) == 0;
            own.paths.push_back(path);
        }
    } else if (!madeFolders().count(path) && FileManager::createDirectoryAtPath(path, true)) {
        madeFolders().insert(path);
    }
    return path;
}

std::string ApplicationHome::documentsDirectory() { return folder("Documents"); }
std::string ApplicationHome::libraryDirectory() { return folder("Library"); }
std::string ApplicationHome::preferencesDirectory() { return folder("Library/Preferences"); }
std::string ApplicationHome::cachesDirectory() { return folder("Library/Caches"); }
std::string ApplicationHome::temporaryDirectory() { return folder("tmp"); }

}  // namespace plat
