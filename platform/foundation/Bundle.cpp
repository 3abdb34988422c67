/*
 * Finds files, Info.plist values and localized texts beneath one folder. The property list and the
 * merged strings table are loaded on first use and then kept, while resource paths are looked up
 * on disk at each call. Changing the language drops the strings table but not the property list.
 * One process-wide mutex guards which bundle is the main one, and each bundle has its own lock for
 * its language and cached tables.
 */
#include "platform/foundation/Bundle.h"

#include <cstdlib>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringsFile.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

// The main bundle's state is never destroyed: threads the application detached may still ask
// for it while the process's static objects are being torn down at exit.
plat::Mutex& mainLock() {
    static auto* m = new plat::Mutex;
    return *m;
}

std::shared_ptr<Bundle>& mainInstance() {
    static auto* bundle = new std::shared_ptr<Bundle>;
    return *bundle;
}

std::string& mainPath() {
    static auto* path = new std::string(".");
    return *path;
}

// The first variable that is set and not empty decides, even when it leads to the default.
// "fr_CA.UTF-8" gives "fr_CA"; "C.UTF-8" is cut to "C", which ends the search with "en".
std::string languageFromEnvironment() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string lang = v;
        lang = lang.substr(0, lang.find_first_of(".@"));
        if (lang.empty() || lang == "C" || lang == "POSIX") break;
        return lang;
    }
    return "en";
}

// "fr_CA" -> "fr_CA", "fr-CA", "fr".
std::vector<std::string> languageFolders(const std::string& language) {
    std::vector<std::string> out;
    if (language.empty()) return out;
    out.push_back(language + ".lproj");
    const auto sep = language.find_first_of("_-");
    if (sep != std::string::npos) {
        std::string dashed = language;
        // Only the first separator is swapped: "zh-Hans-CN" also tries "zh_Hans-CN", then "zh".
        dashed[sep] = dashed[sep] == '_' ? '-' : '_';
        out.push_back(dashed + ".lproj");
        out.push_back(language.substr(0, sep) + ".lproj");
    }
    return out;
}

std::string joined(const std::string& a, std::string_view b) {
    if (b.empty()) return a;
    return a + "/" + std::string(b);
}

void mergeStrings(kx::Dictionary& into, const std::string& path) {
    auto bytes = FileManager::contentsAtPath(path);
    // A missing or unreadable file adds nothing and is no error, so the tables merged before it
    // stay in force.
    if (!bytes) return;
    if (auto table = StringsFile::parse(*bytes)) into.addEntriesFromDictionary(**table);
}

}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)), language_(languageFromEnvironment()) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

void Bundle::setMainBundlePath(std::string path) {
    std::lock_guard lock(mainLock());
    mainPath() = std::move(path);
    // The next mainBundle() call builds a bundle from the new path. Code still holding the old
    // pointer keeps the old bundle.
    mainInstance().reset();
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
    std::lock_guard lock(mainLock());
    auto& bundle = mainInstance();
    // Created under the lock, so threads racing for the first call get the same bundle.
    if (!bundle) bundle = std::make_shared<Bundle>(mainPath());
    return bundle;
}

kx::Ref<kx::Dictionary> Bundle::infoDictionary() const {
    // Held across the file read, so a second caller waits for the result instead of loading it
    // again.
    std::lock_guard lock(lock_);
    if (!info_) {
        if (auto bytes = FileManager::contentsAtPath(path_ + "/Info.plist")) {
            auto v = PropertyList::read(*bytes);
            if (v && v->isDictionary()) info_ = v->dictionary();
        }
        // The empty dictionary is kept too, so a file that appears later is not noticed by this
        // bundle.
        if (!info_) info_ = kx::Dictionary::make(false);
    }
    return info_;
}

kx::Value Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    return infoDictionary()->objectForKey(key);
}

std::string Bundle::bundleIdentifier() const { return objectForInfoDictionaryKey("CFBundleIdentifier").str(); }
std::string Bundle::bundleVersion() const { return objectForInfoDictionaryKey("CFBundleVersion").str(); }
std::string Bundle::bundleName() const { return objectForInfoDictionaryKey("CFBundleName").str(); }

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subdirectory) const {
    if (name.empty()) return std::nullopt;
    std::string file(name);
    if (!type.empty()) {
        // Lets "png" and ".png" name the same file.
        if (type.front() == '.') type.remove_prefix(1);
        file += "." + std::string(type);
    }
    const std::string folder = joined(path_, subdirectory);
    bool isDir = false;
    std::string candidate = folder + "/" + file;
    if (FileManager::fileExistsAtPath(candidate, &isDir)) return candidate;
    // With subdirectory "img" and language "fr_CA", the order is img, then fr_CA.lproj,
    // fr-CA.lproj and fr.lproj inside it. localization() returns a copy, so the lock is not held
    // during the file tests.
    for (const auto& lproj : languageFolders(localization())) {
        candidate = folder + "/" + lproj + "/" + file;
        if (FileManager::fileExistsAtPath(candidate, &isDir)) return candidate;
    }
    return std::nullopt;
}

void Bundle::setLocalization(std::string language) {
    std::lock_guard lock(lock_);
    language_ = std::move(language);
    // Dropped under the same lock as the language change, so no lookup pairs the new language with
    // the old table.
    strings_.reset();
}

std::string Bundle::localization() const {
    std::lock_guard lock(lock_);
    return language_;
}

// The caller must hold lock_. The language is read directly because localization() takes that lock
// itself.
kx::Ref<kx::Dictionary> Bundle::stringsTableLocked() const {
    if (!strings_) {
        auto table = kx::Dictionary::make(true);
        mergeStrings(*table, path_ + "/Localizable.strings");
        const auto folders = languageFolders(language_);
        // Most general first, so the exact language wins.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            mergeStrings(*table, path_ + "/" + *it + "/Localizable.strings");
        strings_ = table;
    }
    return strings_;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value) const {
    kx::Value found;
    {
        std::lock_guard lock(lock_);
        found = stringsTableLocked()->objectForKey(key);
    }
    // An entry that is not a string counts as missing and falls back like an absent key.
    if (found.isString()) return *found.string();
    return std::string(value.empty() ? key : value);
}

}  // namespace plat
