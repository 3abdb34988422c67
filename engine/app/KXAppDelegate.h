#pragma once
// The engine's application delegate. So far it holds the device context (platform, system
// version, locale, orientation) and the decorated asset ids built on it: registries filled by
// id store a configuration's variants of one asset under keys that carry the locale and
// orientation, keep the best-fitting variant for this device, and find the variant for the
// current locale and orientation at lookup time.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;
class KXConfig;

class KXAppDelegate : public Object {
    KX_DECLARE_CLASS(KXAppDelegate)

public:
    // The running delegate: the one installed by the application, else one made on first use.
    static Ref<KXAppDelegate> appDelegate();
    static void setAppDelegate(Ref<KXAppDelegate> delegate);

    // Device context, decided at launch.
    std::string currentPlatform;   // "t" tablet, "m" mobile
    std::string currentSystem;     // system letter, "i"
    std::int64_t currentSystemMajor = 0;
    std::int64_t currentSystemMinor = 0;
    std::string currentLanguage;
    std::string currentCountry;
    std::string currentLocaleModifier;       // "~L" + language + "_" + country
    std::string currentOrientationModifier;  // set by screens; empty until then

    // The interface orientation of the status bar (1 portrait, 2 upside down, 3 landscape
    // right, 4 landscape left), read when no screen has set an orientation modifier.
    virtual int statusBarOrientation() const { return 1; }

    // Adds one variant of an asset under its decorated id ("title~Pt~Lfr~Ol"); variants that
    // do not fit this device are logged and dropped, and a lighter variant never replaces a
    // heavier one already stored under the same key.
    void addAssetWithDecoratedIdToDict(const Value& asset, std::string_view decoratedId, Dictionary& dict) const;
    // The entry for the current locale and orientation, or absent (also for an empty id).
    Value getAssetWithSimpleIdFromDict(std::string_view simpleId, const Dictionary& dict) const;
    // The same, as for a portrait screen.
    Value getUnorientedAssetWithSimpleIdFromDict(std::string_view simpleId, const Dictionary& dict) const;
    // The stored key a lookup of the id finds, or none.
    std::optional<std::string> contextualAssetIdFromIdInDict(std::string_view assetId, const Dictionary& dict) const;
    // An empty modifier stands for the status-bar orientation.
    std::optional<std::string> contextualAssetIdFromIdInDictWithOrientationModifier(
        std::string_view assetId, const Dictionary& dict, std::string_view orientationModifier) const;
    bool assetExistsInDict(std::string_view assetId, const Dictionary& dict) const;
    // Every key but the weights kept beside the entries.
    Ref<Array> assetKeysFromDict(const Dictionary& dict) const;
    static std::string baseIdFromId(std::string_view assetId);

    // A stored string in clear: the key's value in the configuration's "ostrings", else in the
    // master configuration's, else in the information property list, turned back by rotating
    // by 18 and scrambling. Absent when there is none or it is empty.
    Value obfuscatedStringForConfig(std::string_view key, const Ref<KXConfig>& config) const;

    // The modifier for an interface orientation: "~Ou", "~Or", "~Os", else "~Op".
    static std::string orientationModifierForOrientation(int orientation);

private:
    std::string effectiveOrientationModifier() const;
    std::string localeModifierForKeys() const;
};

}  // namespace kx
