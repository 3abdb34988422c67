/*
 * Stores the variants of an asset that fit this device and finds the best one again for the
 * current locale and orientation. Adding parses a decorated id, drops what does not match the
 * platform and system fields, and writes the asset beside a weight that settles which variant
 * keeps a key; looking up builds candidate keys in the same form and takes the first one present.
 * Both sides read the language, country and locale fields, so these must hold the same values at
 * both times. The rest hands the shared delegate to any thread and turns stored strings back into
 * clear text.
 */
#include "engine/app/KXAppDelegate.h"

#include <charconv>
#include <utility>
#include <vector>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/Bundle.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace kx {

KX_CLASS(KXAppDelegate, kx::Object) {
    // The outlet the application's main interface connects before the launch.
    c.field("window", &KXAppDelegate::window);
}

namespace {

// Guards the installed reference: both its use and its replacement happen with this lock held.
plat::Mutex& delegateLock() {
    static plat::Mutex lock;
    return lock;
}

// Never destroyed: threads the application detached (placemark, notification and refresh threads)
// ask for the delegate and may run while static objects are torn down at exit.
Ref<KXAppDelegate>& installedDelegate() {
    static auto& delegate = *new Ref<KXAppDelegate>();
    return delegate;
}

// Weights are compared only between variants that end up under the same key. Platform alone (50)
// beats system alone (30), and both together make 80.
constexpr int kWeightPlatform = 50;
constexpr int kWeightSystem = 30;
constexpr int kWeightLocale = 40;
constexpr int kWeightOrientation = 60;
// Marks the entry that holds a key's weight, kept in the same dictionary as the asset: "title~Lfr"
// has its weight under "title~Lfr+W".
constexpr std::string_view kWeightSuffix = "+W";

// Gives at least one piece, even for empty text, so callers may take front() unchecked. Empty
// pieces are kept: "a~~b" gives "a", "" and "b". The pieces are views into the text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The defaulted comparison goes by member order, major before minor, so 6.9 sorts below 7.0.
// Swapping the members would change the ranges.
struct Version {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    auto operator<=>(const Version&) const = default;
};

// Leading digits count, the rest is ignored, as a number read from text would be.
std::int64_t leadingNumber(std::string_view text) {
    std::int64_t n = 0;
    // On text without leading digits, or a number too large, from_chars leaves n untouched, so the
    // result is 0.
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

Version parseVersion(std::string_view text) {
    Version v;
    std::size_t dot = text.find('.');
    v.major = leadingNumber(text.substr(0, dot));
    // Reading stops at a second dot: "7.1.2" gives 7 and 1.
    if (dot != std::string_view::npos) v.minor = leadingNumber(text.substr(dot + 1));
    return v;
}

// An empty range admits every version, "7.0+" admits 7.0 and later, "7.0-" up to 7.0, "6.0-7.1"
// both ends and what lies between, and "7.0" that version alone.
bool versionAdmits(std::string_view range, Version current) {
    if (range.empty()) return true;
    if (std::size_t hyphen = range.find('-'); hyphen != std::string_view::npos) {
        std::string_view low = range.substr(0, hyphen);
        std::string_view high = range.substr(hyphen + 1);
        if (low.empty()) return false;  // no form starts with a hyphen
        if (high.empty()) return current <= parseVersion(low);
        return parseVersion(low) <= current && current <= parseVersion(high);
    }
    if (range.back() == '+') return current >= parseVersion(range.substr(0, range.size() - 1));
    // A missing minor counts as 0, so "7" admits 7.0 but not 7.1.
    return current == parseVersion(range);
}

// Besides the four exact orientations, "l" is accepted for either landscape; lookups try it after
// the exact one.
bool isOrientationLetter(std::string_view value) {
    return value.size() == 1 && std::string_view("plurs").find(value[0]) != std::string_view::npos;
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

}  // namespace

Ref<KXAppDelegate> KXAppDelegate::appDelegate() {
    // The shared application is made and changed on the main thread only; worker threads take
    // the delegate installed here, which the launch installs as well.
    if (plat::Thread::isMainThread()) {
        // Every style lookup asks: the reference the application hands out is taken over, not
        // copied again.
        Ref<Object> object = plat::Application::sharedApplication()->delegate();
        // A null or foreign delegate fails the cast and falls through to the installed one.
        if (auto* delegate = dynamic_cast<KXAppDelegate*>(object.get())) return Ref<KXAppDelegate>(std::move(object), delegate);
    }
    std::lock_guard guard(delegateLock());
    Ref<KXAppDelegate>& delegate = installedDelegate();
    // Checked and made under the same lock, so two threads asking at once get the same object.
    if (!delegate) delegate = std::make_shared<KXAppDelegate>();
    return delegate;
}

void KXAppDelegate::setAppDelegate(Ref<KXAppDelegate> delegate) {
    // The delegate replaced goes after the lock: its screens and sources log, and may ask for
    // the delegate, as they go.
    Ref<KXAppDelegate> replaced;
    // Locals are destroyed in reverse order, so the guard must be declared after `replaced` for
    // the lock to be released first.
    std::lock_guard guard(delegateLock());
    replaced = std::exchange(installedDelegate(), std::move(delegate));
}

std::string KXAppDelegate::orientationModifierForOrientation(int orientation) {
    switch (orientation) {
        case 2: return "~Ou";
        case 3: return "~Or";
        case 4: return "~Os";
        // Any unknown orientation counts as portrait. The texts here must stay those
        // KXOrientationModifier knows, since it turns any other into empty.
        default: return "~Op";
    }
}

std::string KXAppDelegate::effectiveOrientationModifier() const {
    // Read once into a local: a screen may change the modifier between the test and the copy.
    const std::string_view set = currentOrientationModifier;
    return set.empty() ? orientationModifierForOrientation(statusBarOrientation()) : std::string(set);
}

std::string KXAppDelegate::localeModifierForKeys() const {
    // Before launch has decided the locale the modifier is unset; entries added meanwhile are
    // keyed by the language and country parts, and lookups must find them the same way.
    return currentLocaleModifier.empty() ? concat({"~L", currentLanguage, "_", currentCountry})
                                         : currentLocaleModifier;
}

std::string KXAppDelegate::baseIdFromId(std::string_view assetId) {
    return std::string(assetId.substr(0, assetId.find('~')));
}

void KXAppDelegate::addAssetWithDecoratedIdToDict(const Value& asset, std::string_view decoratedId,
                                                   Dictionary& dict) const {
    std::vector<std::string_view> pieces = split(decoratedId, '~');
    std::string_view base = pieces.front();
    std::optional<std::string_view> locale;
    std::optional<std::string_view> orientation;
    bool hasPlatform = false, hasSystem = false;
    // Each platform and system piece must match, while a later locale or orientation piece
    // replaces an earlier one.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (piece.empty()) continue;  // a doubled or trailing tilde carries no modifier
        char letter = piece[0];
        std::string_view value = piece.substr(1);
        switch (letter) {
            case 'P':
                if (value != currentPlatform) {
                    _KXLogVerbose(kKXLogInfo, "Rejecting asset: %@. Does not match current platform: %@",
                                  decoratedId, currentPlatform);
                    return;
                }
                hasPlatform = true;
                break;
            case 'S':
                // The first character is the system letter and the rest a version range, so "~Si"
                // alone fits every version of system "i".
                if (value.empty() || value.substr(0, 1) != currentSystem ||
                    !versionAdmits(value.substr(1), Version{currentSystemMajor, currentSystemMinor})) {
                    _KXLogVerbose(kKXLogInfo, "Rejecting asset: %@. Does not match current system: %@%d.%d",
                                  decoratedId, currentSystem, currentSystemMajor, currentSystemMinor);
                    return;
                }
                hasSystem = true;
                break;
            case 'L':
                if (std::size_t n = split(value, '_').size(); n != 1 && n != 2) {
                    _KXLogVerbose(kKXLogInfo, "Rejecting asset: %@. Invalid locale", decoratedId);
                    return;
                }
                locale = value;
                break;
            case 'O':
                if (!isOrientationLetter(value)) {
                    _KXLogVerbose(kKXLogInfo, "Rejecting asset: %@. Invalid orientation", decoratedId);
                    return;
                }
                orientation = value;
                break;
            default:
                break;
        }
    }

    // On a tablet "title~Pt~Lfr~Ol" weighs 50 + 40 + 60 = 150 and is stored as "title~Lfr~Ol".
    // Platform and system stay out of the key, as they have already matched; they count only here.
    int weight = (hasPlatform ? kWeightPlatform : 0) + (hasSystem ? kWeightSystem : 0) +
                 (locale ? kWeightLocale : 0) + (orientation ? kWeightOrientation : 0);
    std::string key = concat({base, "~L"});
    if (locale) {
        key += *locale;
    } else {
        // A variant without a locale is filed under the device's own, "title" as "title~Len_US"
        // for en and US. Lacking the 40, it gives way to one that names that locale.
        key += concat({currentLanguage, "_", currentCountry});
    }
    if (orientation) key += concat({"~O", *orientation});

    std::string weightKey = key + std::string(kWeightSuffix);
    Value stored = dict.objectForKey(weightKey);
    // On equal weights the variant added first stays.
    if (stored.isNumber() && weight <= stored.int64Value()) return;
    dict.setObjectForKey(asset, Value(key));
    dict.setObjectForKey(Value(weight), Value(weightKey));
}

std::optional<std::string> KXAppDelegate::contextualAssetIdFromIdInDictWithOrientationModifier(
    std::string_view assetId, const Dictionary& dict, std::string_view orientationModifier) const {
    if (assetId.empty()) return std::nullopt;
    std::string base(assetId);
    if (assetId.find('~') != std::string_view::npos) {
        _KXLogVerbose(kKXLogWarning, "Expected unmodified id: %@ has client context modifiers", assetId);
        base = baseIdFromId(assetId);
    }
    std::string o = orientationModifier.empty() ? orientationModifierForOrientation(statusBarOrientation())
                                                : std::string(orientationModifier);
    bool landscape = o == "~Os" || o == "~Or";
    std::string localeModifier = localeModifierForKeys();

    // Candidates from the most specific on, each made in one buffer only when the one before
    // is missing: every resource load asks, usually hitting an early one.
    std::string key;
    key.reserve(base.size() + localeModifier.size() + o.size() + 8);
    auto present = [&](std::initializer_list<std::string_view> parts) {
        key.clear();
        for (std::string_view part : parts) key += part;
        return dict.contains(key);
    };
    // For "title" with fr_CA and "~Or" the order is title~Lfr_CA~Or, title~Lfr_CA~Ol,
    // title~Lfr~Or, title~Lfr~Ol, title~Lfr_CA, title~Lfr. A matching orientation thus outranks
    // the country. No key without a locale is tried, because adding always writes one.
    if (present({base, localeModifier, o})) return key;
    if (landscape && present({base, localeModifier, "~Ol"})) return key;
    if (present({base, "~L", currentLanguage, o})) return key;
    if (landscape && present({base, "~L", currentLanguage, "~Ol"})) return key;
    if (present({base, localeModifier})) return key;
    if (present({base, "~L", currentLanguage})) return key;
    return std::nullopt;
}

std::optional<std::string> KXAppDelegate::contextualAssetIdFromIdInDict(std::string_view assetId,
                                                                        const Dictionary& dict) const {
    return contextualAssetIdFromIdInDictWithOrientationModifier(assetId, dict, currentOrientationModifier);
}

Value KXAppDelegate::getAssetWithSimpleIdFromDict(std::string_view simpleId, const Dictionary& dict) const {
    auto key = contextualAssetIdFromIdInDictWithOrientationModifier(simpleId, dict, effectiveOrientationModifier());
    return key ? dict.objectForKey(*key) : Value();
}

Value KXAppDelegate::getUnorientedAssetWithSimpleIdFromDict(std::string_view simpleId,
                                                            const Dictionary& dict) const {
    // Variants marked "~Op" are still preferred over those without an orientation; landscape ones
    // are not tried.
    auto key = contextualAssetIdFromIdInDictWithOrientationModifier(simpleId, dict, "~Op");
    return key ? dict.objectForKey(*key) : Value();
}

bool KXAppDelegate::assetExistsInDict(std::string_view assetId, const Dictionary& dict) const {
    // Looks only for the full-locale key without orientation: an asset stored just as "title~Lfr"
    // or "title~Lfr_CA~Ol" answers false under fr_CA.
    return dict.contains(concat({assetId, localeModifierForKeys()}));
}

Ref<Array> KXAppDelegate::assetKeysFromDict(const Dictionary& dict) const {
    Ref<Array> keys = Array::make();
    for (const auto& [key, value] : dict) {
        const std::string* text = key.string();
        // Keys that are not text are kept. The others come back whole, with their locale and
        // orientation parts.
        if (text && text->ends_with(kWeightSuffix)) continue;
        keys->addObject(key);
    }
    return keys;
}

Value KXAppDelegate::obfuscatedStringForConfig(std::string_view key, const Ref<KXConfig>& config) const {
    Value stored;
    if (config) stored = config->ostrings_->objectForKey(key);
    // Only an absent value moves the search on. An empty or non-text value found earlier ends it,
    // and the result is absent.
    if (stored.isNil()) {
        if (Ref<KXConfig> master = KXConfigManager::sharedInstance()->masterConfig()) {
            stored = master->ostrings_->objectForKey(key);
        }
    }
    if (stored.isNil()) {
        if (auto bundle = plat::Bundle::mainBundle()) stored = bundle->objectForInfoDictionaryKey(key);
    }
    if (!stored.isString() || stored.str().empty()) return {};
    // The rotation must come before the scramble; the stored form is undone in this order.
    return Value(NSStringAdditions::scramble(NSStringAdditions::rotateBy(stored.str(), 18)));
}

}  // namespace kx
