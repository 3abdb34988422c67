/*
 * Lists a folder as a tree of dictionaries. makeItemMaker() copies the settings into a closure
 * that resolves the folder, answers with an empty list if it lies outside the home, and otherwise
 * runs a Walk. Walk::list() finishes the entries of one folder before it calls itself for the
 * directories among them. The entry count and the capped flag belong to the Walk, so the entry
 * limit covers the whole tree and not each folder. A folder or entry that cannot be read is logged
 * and the rest of the listing goes on.
 */
#include "engine/data/KXFileInfoSource.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "engine/foundation/KXLog.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXFileInfoSource, kx::KXLocalDataSource) {
    c.field("folderPath", &KXFileInfoSource::folderPath_);
    c.field("type", &KXFileInfoSource::type_);
    c.field("extension", &KXFileInfoSource::extension_);
}

namespace {

namespace fs = std::filesystem;

// The type setting is compared with these strings, so it has to be spelled exactly like one of
// them.
const char* fileType(mode_t mode) {
    if (S_ISDIR(mode)) return "NSFileTypeDirectory";
    if (S_ISREG(mode)) return "NSFileTypeRegular";
    if (S_ISLNK(mode)) return "NSFileTypeSymbolicLink";
    if (S_ISSOCK(mode)) return "NSFileTypeSocket";
    if (S_ISCHR(mode)) return "NSFileTypeCharacterSpecial";
    if (S_ISBLK(mode)) return "NSFileTypeBlockSpecial";
    return "NSFileTypeUnknown";
}

// Gives the text after the last dot, without the dot: "a.tar.gz" gives "gz", while "name" and
// "name." give an empty string.
std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    // A leading dot names a hidden entry, not an extension.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

struct Walk {
    std::string home;  // resolved
    std::string type;
    std::string extension;
    int entries = 0;
    bool capped = false;

    // Only "~" alone or before a slash stands for the home. With home "/h", "~/a" becomes "/h/a",
    // but "~b/a" stays as it is.
    std::string expand(const std::string& path) const {
        if (path == "~") return home;
        if (path.starts_with("~/")) return home + path.substr(1);
        return path;
    }
    std::string abbreviate(const std::string& path) const {
        if (path == home) return "~";
        // The added slash keeps siblings apart: with home "/h", "/h/a" becomes "~/a" while "/h2/a"
        // is left alone.
        if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
        return path;
    }

    Ref<Array> list(const std::string& folder, int depth) {
        auto items = Array::make();
        _KXLogVerbose(3, "KXFileInfoSource enumerating contents of %@", abbreviate(folder));
        Ref<Error> error;
        auto names = plat::FileManager::contentsOfDirectoryAtPath(folder, &error);
        if (!names) {
            _KXLogVerbose(2, "Error reading folder contents.\nError: %@\nReason: %@",
                          error ? Value(error->localizedDescription()) : Value(),
                          error ? error->localizedFailureReason() : Value());
            return items;
        }
        for (const std::string& name : *names) {
            // Tested before the next name is examined, so a tree of exactly 10000 entries is not
            // flagged; one more name is what sets the flag.
            if (entries >= KXFileInfoSource::kMaxEntries) {
                capped = true;
                break;
            }
            std::string path = folder + "/" + name;
            struct stat st {};
            // lstat describes a link itself, so a link to a directory fails S_ISDIR below and gets
            // no children.
            if (::lstat(path.c_str(), &st) != 0) {
                Ref<Error> attributeError = plat::FileManager::errorFor(errno, false, path);
                _KXLogVerbose(2, "Error reading file attributes (%@).\nError: %@\nReason: %@", name,
                              attributeError->localizedDescription(), attributeError->localizedFailureReason());
                continue;
            }
            const char* entryType = fileType(st.st_mode);
            std::string ext = extensionOf(name);
            // An entry dropped here does not count towards the limit, and a dropped directory is
            // not descended into. With type "NSFileTypeRegular" the result is only the files of
            // the top folder.
            if (!type.empty() && type != entryType) continue;
            if (!extension.empty() && extension != ext) continue;
            ++entries;
            bool directory = S_ISDIR(st.st_mode);
            bool regular = S_ISREG(st.st_mode);
            auto item = Dictionary::make();
            item->setObjectForKey(Value(name), Value("name"));
            item->setObjectForKey(Value(directory ? "directory" : regular ? "file" : "unknown"), Value("type"));
            item->setObjectForKey(Value(directory ? "icnFolder" : "icnDocument"), Value("iconUrl"));
            item->setObjectForKey(Value(directory ? "Folder" : regular ? "File" : "Unknown"), Value("description"));
            item->setObjectForKey(Value(ext), Value("extension"));
            item->setObjectForKey(Value(path), Value("path"));
            item->setObjectForKey(Value(abbreviate(path)), Value("relativePath"));
            if (auto created = KXResourceManager::creationDateOfItemAtPath(path)) {
                item->setObjectForKey(Value(*created), Value("creationDate"));
            }
            item->setObjectForKey(Value(Date::fromUnix(static_cast<double>(st.st_mtim.tv_sec) +
                                                       static_cast<double>(st.st_mtim.tv_nsec) / 1e9)),
                                  Value("lastModified"));
            item->setObjectForKey(Value(static_cast<std::int64_t>(st.st_size)), Value("size"));
            items->addObject(Value(item));
        }
        // Descending after the loop lets this folder's own entries use the limit before any
        // subfolder does.
        for (const Value& element : *items) {
            Ref<Dictionary> item = element.dictionary();
            if (item->objectForKey("type") != Value("directory")) continue;
            // The top folder has depth 0, so folders are read at depths 0 to 15. A directory found
            // at depth 15 gets an empty list and sets the flag without being opened, even if it
            // holds nothing.
            if (depth + 1 >= KXFileInfoSource::kMaxDepth) {
                capped = true;
                item->setObjectForKey(Value(Array::make()), Value("children"));
                continue;
            }
            item->setObjectForKey(Value(list(item->objectForKey("path").str(), depth + 1)), Value("children"));
        }
        return items;
    }
};

}  // namespace

KXLocalDataSource::ItemMaker KXFileInfoSource::makeItemMaker() {
    std::error_code ec;
    std::string home = fs::weakly_canonical(plat::ApplicationHome::root(), ec).string();
    return [folderPath = folderPath_.empty() ? std::string("~/Documents") : folderPath_, type = type_,
            extension = extension_, home] {
        Walk walk{home, type, extension};
        std::error_code ec;
        std::string folder = fs::weakly_canonical(walk.expand(folderPath), ec).string();
        // Both paths are resolved before they are compared. An empty home has to be ruled out,
        // because home + "/" would then be "/" and match every absolute path.
        if (ec || home.empty() || (folder != home && !folder.starts_with(home + "/"))) {
            _KXLogVerbose(2, "KXFileInfoSource lists only folders of the application's home: %@", folderPath);
            return listOutcome(Array::make());
        }
        Ref<Array> items = walk.list(folder, 0);
        if (walk.capped) {
            _KXLogVerbose(2, "KXFileInfoSource stopped at %@ entries or %@ levels in %@", kMaxEntries, kMaxDepth,
                          folderPath);
        }
        return listOutcome(items);
    };
}

bool KXFileInfoSource::contextRequiresReload(const Ref<Dictionary>& properties) {
    return contextChangesAnyOf(properties, {"folderPath", "type", "extension"});
}

}  // namespace kx
