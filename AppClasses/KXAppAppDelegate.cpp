/*
 * Reports the engine's completions, refused starts and shown or settled configurations to the
 * trace, and leaves the engine's own handling to the base delegate.
 */
#include "AppClasses/KXAppAppDelegate.h"

#include "AppClasses/ConfigCheck.h"
#include "AppClasses/RunTrace.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"

namespace kx {

KX_CLASS(KXAppAppDelegate, kx::KXAppDelegate) {}

void KXAppAppDelegate::actionDidComplete(const Value& actionId) {
    RunTrace::noteCompletion(actionId, KXActionManager::sharedInstance()->actionResult());
    KXAppDelegate::actionDidComplete(actionId);
}

void KXAppAppDelegate::actionDidFailToStart(const Value& actionId) {
    // A refused start is no completion, least of all a successful one.
    RunTrace::noteCompletion(actionId, kKXActionResultNotStarted);
    KXAppDelegate::actionDidFailToStart(actionId);
}

void KXAppAppDelegate::configDidSettle() {
    // Read before the base call, which may change configReady: only a change from false to true
    // writes a line, so a repeated settle adds none.
    const bool settledBefore = configReady;
    KXAppDelegate::configDidSettle();
    if (settledBefore || !configReady) return;
    Ref<KXConfig> current = KXConfigManager::sharedInstance()->currentConfig();
    RunTrace::noteConfig("config-settled", current ? current->uid() : Value());
}

// A uid that is not a string is traced as an empty one.
void KXAppAppDelegate::configDidShow(const Value& uid) {
    RunTrace::noteConfig("config-shown", uid);
    noteConfigurationShown();
}

}  // namespace kx
