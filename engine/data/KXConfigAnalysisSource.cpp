/*
 * Asks the configuration manager to analyze one configuration and publishes the findings as the
 * item list. The request is made when the maker runs, with the uid captured when it was made.
 */
#include "engine/data/KXConfigAnalysisSource.h"

#include "engine/app/KXConfigManager.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXConfigAnalysisSource, kx::KXConfigInfoSource) {
    c.field("configId", &KXConfigAnalysisSource::configId_);
}

KXLocalDataSource::ItemMaker KXConfigAnalysisSource::makeItemMaker() {
    return [uid = configId_] {
        Ref<Array> findings = KXConfigManager::sharedInstance()->analyzeConfig(uid);
        // Missing findings become an empty array, so the outcome is built from a list either way.
        return listOutcome(findings ? findings : Array::make());
    };
}

bool KXConfigAnalysisSource::contextRequiresReload(const Ref<Dictionary>& properties) {
    // A context matters here only through configId; the configType key of the base class is not
    // looked at.
    return contextChangesAnyOf(properties, {"configId"});
}

void KXConfigAnalysisSource::logPublish(const Value& result) {
    Ref<Array> list = result.array();
    _KXLogVerbose(3, "KXConfigAnalysisSource assigning retrieved items, %@ items found",
                  Value(list ? list->count() : 0));
}

}  // namespace kx
