#pragma once
// A bundle folder: its information property list, its resources and its strings table. The
// main bundle is the folder the runner names.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace kx {
class Dictionary;
}

namespace plat {

class Bundle {
public:
    explicit Bundle(std::string path);

    // The runner's bundle folder; until it is set the main bundle is the current folder.
    static void setMainBundlePath(std::string path);
    static std::shared_ptr<Bundle> mainBundle();

    const std::string& bundlePath() const { return path_; }
    const std::string& resourcePath() const { return path_; }

    // "Info.plist" read once; empty (never null) when the file is missing or unreadable.
    kx::Ref<kx::Dictionary> infoDictionary() const;
    kx::Value objectForInfoDictionaryKey(std::string_view key) const;
    // "CFBundleIdentifier", "CFBundleVersion", "CFBundleName"; empty when not given.
    std::string bundleIdentifier() const;
    std::string bundleVersion() const;
    std::string bundleName() const;

    // "<name>.<type>" in the subdirectory (or the bundle's top), else in the language's
    // ".lproj" folder there; nothing when no such file exists. An empty type takes the name
    // as it is.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                               std::string_view subdirectory = {}) const;

    // The language whose ".lproj" folders are consulted ("fr", "fr_CA"); initially taken
    // from the environment's LANG, else "en". Changing it reloads the strings table.
    void setLocalization(std::string language);
    std::string localization() const;

    // The text for `key` in "Localizable.strings" (the language's ".lproj" entries win over
    // the bundle's top-level ones); when missing, `value` if it is not empty, else the key.
    std::string localizedString(std::string_view key, std::string_view value = {}) const;

private:
    kx::Ref<kx::Dictionary> stringsTableLocked() const;

    std::string path_;
    mutable plat::Mutex lock_;
    std::string language_;
    mutable kx::Ref<kx::Dictionary> info_;
    mutable kx::Ref<kx::Dictionary> strings_;
};

}  // namespace plat
