// The runner: starts the engine on a bundle. Until the application life cycle exists it loads
// the bundle's master configuration, applies it as the shown configuration and prints what the
// managers' registries then hold.
//
//   kxrun [BUNDLE] [--home DIR]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXSerialize.h"
#include "engine/data/KXDataStore.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace {

constexpr const char* kMasterConfigFile = "masterConfig.plist";

int fail(const std::string& message) {
    std::fprintf(stderr, "kxrun: %s\n", message.c_str());
    return 1;
}

// A phone in the bundle's development region, portrait.
void installDeviceContext() {
    auto delegate = kx::KXAppDelegate::appDelegate();
    delegate->currentPlatform = "m";
    delegate->currentSystem = "i";
    delegate->currentSystemMajor = 8;
    delegate->currentLanguage = "en";
    delegate->currentCountry = "US";
    delegate->currentLocaleModifier = "~Len_US";
}

void printRegistry(const char* title, const kx::Ref<kx::Dictionary>& table, bool decorated) {
    std::vector<std::string> keys;
    if (table) {
        kx::Ref<kx::Array> names =
            decorated ? kx::KXAppDelegate::appDelegate()->assetKeysFromDict(*table) : kx::Array::make(table->allKeys());
        for (const kx::Value& k : *names) keys.push_back(k.str());
    }
    std::printf("  %-22s %zu", title, keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) std::printf("%s%s", i ? ", " : ": ", keys[i].c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string bundle = "examples/demo";
    std::string home;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--home" && i + 1 < argc) home = argv[++i];
        else if (!arg.starts_with("--")) bundle = arg;
        else return fail("unknown option " + arg);
    }
    if (!std::filesystem::is_directory(bundle)) return fail("no bundle at " + bundle);
    plat::Thread::declareMainThread();
    plat::Bundle::setMainBundlePath(bundle);
    if (!home.empty()) plat::ApplicationHome::setRoot(home);
    installDeviceContext();

    std::string path = bundle + "/" + kMasterConfigFile;
    std::optional<kx::Data> bytes = plat::FileManager::contentsAtPath(path);
    if (!bytes) return fail("cannot read " + path);
    std::optional<std::string> className = kx::KXSerialize::classNameFromSerializedData(*bytes);
    if (className != "KXConfig") {
        return fail(path + " is not a configuration (a property list whose first key \"KXClass\" is \"KXConfig\"" +
                    (className ? ", found " + *className : std::string()) + ")");
    }
    std::string error;
    std::optional<kx::Value> plist = plat::PropertyList::read(*bytes, &error);
    if (!plist) return fail(path + " is not a valid property list: " + error);
    kx::Ref<kx::KXConfig> config = kx::KXConfig::configWithPropertyList(*plist);
    if (!config) return fail(path + " could not be read as a configuration");

    auto configs = kx::KXConfigManager::sharedInstance();
    configs->setMasterConfigUid(config->uid());
    configs->setCurrentConfigUid(config->uid());
    kx::KXConfig::apply(config);
    plat::RunLoop::main()->runUntilIdle();

    std::printf("kxrun: bundle %s, home %s\n", bundle.c_str(), plat::ApplicationHome::root().c_str());
    std::string description = kx::KXSerialize::kxDescription(kx::Value(config));
    // The description separates its lines with carriage returns; a terminal wants line feeds.
    for (char& c : description) {
        if (c == '\r') c = '\n';
    }
    std::printf("configuration %s:\n%s\n", config->uid().str().c_str(), description.c_str());
    std::printf("registries of configuration %s (slot %s):\n", config->uid().str().c_str(),
                configs->currentSlotName().value_or("none").c_str());
    printRegistry("resources", kx::KXResourceManager::sharedInstance()->activeResources(), true);
    printRegistry("styles", kx::KXStyleManager::sharedInstance()->activeStyles(), true);
    printRegistry("layouts", kx::KXLayoutManager::sharedInstance()->activeLayouts(), true);
    printRegistry("actions", kx::KXActionManager::sharedInstance()->activeActions(), true);
    printRegistry("prompts", kx::KXActionManager::sharedInstance()->activePrompts(), false);
    printRegistry("lookups", kx::KXActionManager::sharedInstance()->activeLookups(), false);
    printRegistry("data sources", kx::KXDataStore::sharedInstance()->activeDefinitions(), false);
    printRegistry("controller definitions", kx::KXControllerManager::sharedInstance()->activeDefinitions(), true);
    std::printf("  %-22s %s\n", "root controller", kx::KXControllerManager::sharedInstance()->rootControllerDefinitionId().str().c_str());
    return 0;
}
