// Registry, start-up load and refresh, download and update of configurations.
// (Interfaces only so far; filled in by the registry work.)
#include "engine/app/KXConfigManager.h"

#include "engine/config/KXConfig.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

bool KXConfigManager::configInfosLoaded() { return false; }
Ref<KXConfig> KXConfigManager::loadConfigFromPath(const Value&) { return nullptr; }
Ref<Dictionary> KXConfigManager::getInfoForConfigAtPath(const Ref<KXConfig>&, const Value&) { return nullptr; }
void KXConfigManager::addConfigInfo(const Ref<Dictionary>&) {}
void KXConfigManager::removeConfigInfo(const Value&) {}
Ref<Dictionary> KXConfigManager::getConfigInfo(const Value&) { return nullptr; }
bool KXConfigManager::configAvailable(const Value&) { return false; }
Ref<KXConfig> KXConfigManager::loadConfig(const Value&) { return nullptr; }
void KXConfigManager::deleteConfig(const Value&) {}
void KXConfigManager::deleteAllConfigs() {}
Ref<Dictionary> KXConfigManager::loadConfigInfoDirectly(const Value&) { return nullptr; }
Ref<KXConfig> KXConfigManager::loadConfigDirectly(const Ref<Dictionary>&) { return nullptr; }

void KXConfigManager::loadConfigInfos() {}
void KXConfigManager::refreshConfigInfos() {}
void KXConfigManager::refreshConfigInfosFromBundleWithWorkingConfigId(bool, const Value&) {}
void KXConfigManager::copyConfigsFromBundle() {}

Value KXConfigManager::downloadConfigDataIfChangedSince(const Value&, const Value&) { return {}; }
Ref<KXConfig> KXConfigManager::configFromConfigData(const Value&) { return nullptr; }
Value KXConfigManager::downloadUpdatedConfigDataIfChangedSince(const Ref<KXConfig>&, const Value&) { return {}; }
Ref<KXConfig> KXConfigManager::updateConfigIfChangedSince(const Ref<KXConfig>&, const Value&) { return nullptr; }
Ref<KXConfig> KXConfigManager::updateConfig(const Ref<KXConfig>&) { return nullptr; }
Ref<KXConfig> KXConfigManager::updateConfigIfModified(const Ref<KXConfig>&) { return nullptr; }
void KXConfigManager::downloadConfigStep(const Ref<Dictionary>&) {}
void KXConfigManager::updateConfigStep(const Ref<Dictionary>&) {}
void KXConfigManager::asyncDownload(Ref<Dictionary>) {}
void KXConfigManager::asyncUpdate(Ref<Dictionary>) {}

}  // namespace kx
