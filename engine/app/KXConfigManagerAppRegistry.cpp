// The registry of the engine's applications on the device, kept on a persistent pasteboard
// that every application built on the engine opens by the same name.
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"

namespace kx {

namespace {

// A missing or non-text value becomes an empty string, so the entry has the key in any case and
// readers need not expect another type.
Value infoText(const plat::Bundle& bundle, std::string_view key) {
    Value value = bundle.objectForInfoDictionaryKey(key);
    return value.isString() ? value : Value("");
}

// This application's entry.
Ref<Dictionary> ownEntry(const Ref<KXConfig>& master, bool tablet) {
    // Built anew on each call. The caller has already made sure that the id is a non-empty string,
    // which is why appId does not go through infoText.
    auto bundle = plat::Bundle::mainBundle();
    auto entry = Dictionary::make();
    entry->setObjectForKey(bundle->objectForInfoDictionaryKey("KXAppId"), Value("appId"));
    if (master) entry->setObjectForKey(Value(master->description_.value_or("")), Value("description"));
    entry->setObjectForKey(infoText(*bundle, "KXPublisherId"), Value("publisherId"));
    entry->setObjectForKey(infoText(*bundle, "KXGroupId"), Value("groupId"));
    entry->setObjectForKey(infoText(*bundle, "CFBundleName"), Value("name"));
    entry->setObjectForKey(infoText(*bundle, "CFBundleDisplayName"), Value("displayName"));
    entry->setObjectForKey(infoText(*bundle, "CFBundleVersion"), Value("version"));
    // The sized icon is tried first and the plain file second. With neither, the entry has no
    // imgData key at all.
    Ref<plat::Image> icon = plat::Image::named(tablet ? "AppIcon76x76" : "AppIcon60x60");
    if (!icon) icon = plat::Image::named("Icon.png");
    if (icon) entry->setObjectForKey(Value(icon->pngData()), Value("imgData"));
    return entry;
}

}  // namespace

// Reads the shared registry, puts in this application's entry, drops the entries of applications
// that can't be opened and writes the result back.
Ref<Dictionary> KXConfigManager::updateAppRegistry() {
    auto board = plat::Pasteboard::withName(kAppRegistryPasteboard, true);
    board->setPersistent(true);

    Ref<Dictionary> registry;
    // No data, unreadable data and data that is not a dictionary all leave the registry null, and
    // the code below then starts an empty one.
    if (auto data = board->dataForType(kAppRegistryType)) {
        std::string error;
        auto plist = plat::PropertyList::read(*data, &error, plat::PropertyList::Mutability::MutableContainers);
        if (!plist) {
            _KXLogVerbose(2, "Unable to retrieve KX app registry: %@", error);
        } else if (Ref<Dictionary> dictionary = plist->dictionary()) {
            registry = dictionary->mutableCopy();
        }
    }
    if (!registry) registry = Dictionary::make();

    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Value appId = plat::Bundle::mainBundle()->objectForInfoDictionaryKey("KXAppId");
    // An application without an id has no entry of its own; it still tidies the registry.
    if (appId.isString() && !appId.str().empty()) {
        // Replaces the earlier entry as a whole, so a changed name, version or icon takes effect.
        // It is set before the tidying below and has to pass the same test as the others.
        registry->setObjectForKey(Value(ownEntry(masterConfig(), delegate && delegate->iPadIdiom)), appId);
    }

    auto app = plat::Application::sharedApplication();
    // Walks the list of keys and not the registry itself, because the body removes entries.
    for (const Value& id : registry->allKeys()) {
        std::string scheme = id.isString() ? id.str() : id.description();
        // The id doubles as a URL scheme: the entry "abc" stays only if "abc:" can be opened.
        // Without an application object nothing is removed.
        if (app && !app->canOpenURL(scheme + ":")) registry->removeObjectForKey(id);
    }

    std::string error;
    auto bytes = plat::PropertyList::write(Value(registry), &error);
    if (!bytes) {
        _KXLogVerbose(2, "Unable to store KX app registry: %@", error);
    } else if (!board->setDataForType(*bytes, kAppRegistryType)) {
        _KXLogVerbose(2, "Unable to store KX app registry: %@", "the pasteboard could not be written");
    }
    // The registry is returned even when it could not be stored, so the caller then holds a state
    // that the pasteboard does not.
    return registry;
}

}  // namespace kx
