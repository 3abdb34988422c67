/*
 * Keeps each pass as one file in a folder and holds no list in memory, so every query reads the
 * disk again. Lookup, adding, replacing and removing all reach a pass through pathForPass(), which
 * derives the file name from the pass type and serial number. Availability and the folder setting
 * are shared by the whole process; while the library is unavailable, queries find nothing and
 * changes are refused.
 */
#include "platform/device/PassLibrary.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "platform/device/Pass.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Lock.h"

namespace plat {

KX_CLASS_NAMED(PassLibrary, "PKPassLibrary", kx::Object) {}

namespace {

std::atomic<bool> available{true};

// Made on first use, so it can be locked even while other files' statics are still being set up.
plat::Mutex& folderLock() {
    static plat::Mutex lock;
    return lock;
}

// Never freed, so it stays usable while the process exits. It hands out a reference, so callers
// hold folderLock() while they use it.
std::string& folderSetting() {
    static auto* folder = new std::string();
    return *folder;
}

// A file name that keeps the two identifiers apart and cannot leave the folder.
std::string escaped(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // "a/b c" becomes "a%2Fb%20c". "%" and "+" are escaped as well, so an escape cannot be
        // mistaken for text, nor an identifier's "+" for the separator in pathForPass().
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // Only the first dot needs replacing: ".." becomes "%2E.", which is neither a hidden file nor
    // the parent folder.
    if (out.starts_with('.')) out.replace(0, 1, "%2E");
    return out;
}

}  // namespace

PassLibrary::~PassLibrary() = default;

bool PassLibrary::isPassLibraryAvailable() { return available; }
void PassLibrary::setPassLibraryAvailable(bool on) { available = on; }

void PassLibrary::setFolder(std::string folder) {
    std::lock_guard guard(folderLock());
    folderSetting() = std::move(folder);
}

std::string PassLibrary::folder() {
    {
        // Copies the setting under the lock, which is released before the home directory is asked
        // for.
        std::lock_guard guard(folderLock());
        if (!folderSetting().empty()) return folderSetting();
    }
    return ApplicationHome::libraryDirectory() + "/Passes";
}

std::string PassLibrary::pathForPass(const std::string& typeId, const std::string& serial) {
    // Type "pass.x" with serial "A+1" gives "pass.x+A%2B1.pkpass".
    return folder() + "/" + escaped(typeId) + "+" + escaped(serial) + ".pkpass";
}

std::vector<kx::Ref<Pass>> PassLibrary::passes() const {
    std::vector<kx::Ref<Pass>> out;
    if (!available) return out;
    namespace fs = std::filesystem;
    std::error_code ec;
    struct Entry {
        fs::file_time_type added;
        std::string path;
    };
    std::vector<Entry> entries;
    // A folder that does not exist sets `ec` and gives an empty loop instead of an exception, so
    // the library is simply empty.
    for (const auto& entry : fs::directory_iterator(folder(), ec)) {
        if (!entry.is_regular_file(ec) || entry.path().extension() != ".pkpass") continue;
        // The file's last write stands for the time of adding, so a replaced pass moves to the end
        // of the order.
        entries.push_back({entry.last_write_time(ec), entry.path().string()});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // The path breaks ties, so files written at the same instant still come in a fixed order.
        return a.added != b.added ? a.added < b.added : a.path < b.path;
    });
    for (const Entry& e : entries) {
        if (auto bytes = FileManager::contentsAtPath(e.path)) {
            if (auto pass = Pass::withData(*bytes, nullptr)) out.push_back(pass);
        }
    }
    return out;
}

kx::Ref<Pass> PassLibrary::passWithPassTypeIdentifierSerialNumber(const std::string& typeId,
                                                                  const std::string& serial) const {
    if (!available || typeId.empty() || serial.empty()) return nullptr;
    auto bytes = FileManager::contentsAtPath(pathForPass(typeId, serial));
    return bytes ? Pass::withData(*bytes, nullptr) : nullptr;
}

bool PassLibrary::containsPass(const kx::Ref<Pass>& pass) const {
    // Compares identifiers, not contents: a pass with other data but the same type and serial
    // number counts as held, as long as the stored file can be read as a pass.
    return pass && passWithPassTypeIdentifierSerialNumber(pass->passTypeIdentifier, pass->serialNumber) != nullptr;
}

bool PassLibrary::addPass(const kx::Ref<Pass>& pass) {
    // A Pass that was not made by withData() may have no bytes, and then there is nothing to
    // write.
    if (!available || !pass || pass->data.empty()) return false;
    // The folder may not exist until the first pass is added.
    if (!FileManager::createDirectoryAtPath(folder(), true)) return false;
    return FileManager::writeData(pass->data, pathForPass(pass->passTypeIdentifier, pass->serialNumber), true);
}

bool PassLibrary::replacePassWithPass(const kx::Ref<Pass>& pass) {
    // addPass() overwrites the file at the same path, so checking first is all that separates
    // replacing from adding.
    return containsPass(pass) && addPass(pass);
}

bool PassLibrary::removePass(const kx::Ref<Pass>& pass, kx::Ref<kx::Error>* error) {
    // These refusals leave `error` untouched.
    if (!available || !pass) return false;
    return FileManager::removeItemAtPath(pathForPass(pass->passTypeIdentifier, pass->serialNumber), error);
}

}  // namespace plat
