/*
 * Hands out one shared board per folder and name, and moves its data between memory and disk. The
 * registry has its own lock, held for lookup and creation; after that each board works under its
 * own lock. A persistent board loads its file for every read, and a write loads it again, changes
 * one type and writes the whole back. Any other board reads and writes only its map in memory.
 */
#include "platform/ui/Pasteboard.h"

#include <cctype>
#include <cstdlib>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

struct Registry {
    plat::Mutex lock;
    std::map<std::string, std::shared_ptr<Pasteboard>> boards;
    std::string directory;
};

// Allocated once and never deleted, so it can still be used while other static objects are being
// destroyed.
Registry& registry() {
    static Registry* shared = new Registry();
    return *shared;
}

// A pasteboard name as a file name: letters, digits, ".", "-" and "_" kept, others escaped.
std::string fileName(const std::string& name) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned because isalnum needs that range and a negative value would
    // index outside the hex table. For example "a/b" gives "a%2fb.pasteboard", so a slash cannot
    // lead to another folder.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // An empty name becomes "%.pasteboard" and ".x" becomes "%.x.pasteboard". A real escape has
    // two hex digits after its "%", so these cannot collide with one.
    if (out.empty() || out[0] == '.') out.insert(0, "%");
    return out + ".pasteboard";
}

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name, bool create) {
    // Asked for before the guard below, since storageDirectory takes the registry lock itself.
    std::string directory = storageDirectory();
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Boards are told apart by folder too: another home is another device.
    const std::string key = directory + "/" + fileName(name);
    auto found = r.boards.find(key);
    if (found != r.boards.end()) return found->second;
    auto board = std::make_shared<Pasteboard>(name);
    board->directory_ = directory;
    // One kept on disk by another process exists already, as a persistent pasteboard.
    if (FileManager::fileExistsAtPath(directory + "/" + fileName(name))) {
        board->persistent_ = true;
    } else if (!create) {
        // Nothing is registered on this path, so a later call with create set still makes the
        // board.
        return nullptr;
    }
    r.boards[key] = board;
    return board;
}

void Pasteboard::setStorageDirectory(std::string directory) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.directory = std::move(directory);
    // Callers that hold a board keep it along with its old folder; the next withName makes a new
    // object.
    r.boards.clear();
}

std::string Pasteboard::storageDirectory() {
    Registry& r = registry();
    {
        std::lock_guard guard(r.lock);
        if (!r.directory.empty()) return r.directory;
    }
    if (const char* dir = std::getenv("KX_PASTEBOARD_DIR"); dir && *dir) return dir;
    return ApplicationHome::root() + "/Pasteboards";
}

std::string Pasteboard::path() const { return directory_ + "/" + fileName(name_); }

bool Pasteboard::isPersistent() const {
    std::lock_guard guard(lock_);
    return persistent_;
}

void Pasteboard::setPersistent(bool persistent) {
    std::map<std::string, kx::Data> items;
    {
        std::lock_guard guard(lock_);
        if (persistent_ == persistent) return;
        persistent_ = persistent;
        // The copy lets the loop below run without the lock, which setDataForType takes for
        // itself. The flag is already set by then, so those calls write to disk.
        items = items_;
    }
    // What the pasteboard holds goes to disk with it.
    if (persistent) {
        for (const auto& [type, data] : items) setDataForType(data, type);
    }
}

std::map<std::string, kx::Data> Pasteboard::load() const {
    std::map<std::string, kx::Data> out;
    auto bytes = FileManager::contentsAtPath(path());
    // A file that is missing or cannot be parsed reads as an empty board, and entries that are not
    // data under a string key are skipped.
    if (!bytes) return out;
    auto plist = PropertyList::read(*bytes);
    if (!plist) return out;
    if (kx::Ref<kx::Dictionary> dictionary = plist->dictionary()) {
        for (const auto& [key, value] : *dictionary) {
            if (key.isString() && value.isData()) out[key.str()] = *value.data();
        }
    }
    return out;
}

bool Pasteboard::containsType(const std::string& type) const { return dataForType(type).has_value(); }

std::optional<kx::Data> Pasteboard::dataForType(const std::string& type) const {
    std::lock_guard guard(lock_);
    if (persistent_) {
        auto items = load();
        auto found = items.find(type);
        if (found == items.end()) return std::nullopt;
        return found->second;
    }
    auto found = items_.find(type);
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

bool Pasteboard::setDataForType(const kx::Data& data, const std::string& type) {
    std::lock_guard guard(lock_);
    if (!persistent_) {
        items_[type] = data;
        return true;
    }
    // Starting from the file rather than from items_ keeps the types another process has written
    // since.
    auto items = load();
    items[type] = data;
    auto dictionary = kx::Dictionary::make();
    for (const auto& [key, value] : items) dictionary->setObjectForKey(kx::Value(value), kx::Value(key));
    auto bytes = PropertyList::write(kx::Value(dictionary));
    if (!bytes) return false;
    if (!FileManager::createDirectoryAtPath(directory_, true)) return false;
    if (!FileManager::writeData(*bytes, path(), true)) return false;
    // Updated only after the file is written, so each failure above leaves memory as it was.
    items_ = std::move(items);
    return true;
}

}  // namespace plat
