// The configuration step machine. (Interfaces only so far; filled in by the step-machine work.)
#include "engine/app/KXConfigManager.h"

#include "engine/config/KXConfig.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

void KXConfigManager::downloadConfigAsId(const Value&, const Value&) {}
void KXConfigManager::downloadConfigAndActivateAsIdAnimated(const Value&, const Value&, bool) {}
void KXConfigManager::downloadConfigAndDisplayAsIdAnimated(const Value&, const Value&, bool) {}
void KXConfigManager::downloadConfigAndCallAsIdAnimated(const Value&, const Value&, bool) {}
void KXConfigManager::activateConfigAnimated(const Value&, bool) {}
void KXConfigManager::showConfigAnimated(const Ref<KXConfig>&, bool) {}
void KXConfigManager::showConfigIdAnimated(const Value&, bool) {}
void KXConfigManager::displayConfigAnimated(const Value&, bool) {}
void KXConfigManager::callConfigAnimated(const Value&, bool) {}
void KXConfigManager::makeConfigCurrentAnimated(const Ref<KXConfig>&, bool) {}
void KXConfigManager::displayMasterConfig(bool) {}
void KXConfigManager::displayWorkingConfig(bool) {}
void KXConfigManager::restoreConfig(bool) {}
void KXConfigManager::restartCurrentConfig(bool) {}
void KXConfigManager::logConfigSwitchTo(const Value&, const Value&) {}
void KXConfigManager::nextConfigStep(const Ref<Dictionary>&) {}
void KXConfigManager::configResourcesDidLoad(const Ref<KXConfig>&) {}
void KXConfigManager::invokeConfigDidShowAction(const Value&) {}
void KXConfigManager::resourcesConfigStep(const Ref<Dictionary>&) {}
void KXConfigManager::animateOut(const Ref<Dictionary>&) {}
void KXConfigManager::animateIn(const Ref<Dictionary>&) {}

}  // namespace kx
