// The types that work on the item an action was invoked for: editing one of its fields in the
// value editor its type source describes (the run stays open until the editor is saved or
// cancelled), and drilling down into it, a value inside it, or a data source.
#include "engine/actions/KXActionManager.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/screens/KXControllerManager.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

namespace {
bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }
}  // namespace

void KXActionManager::performDrilldownAction() {
    Value sourceId = parameterValueForName("sourceId");
    Value keyPath = parameterValueForName("keyPath");
    Value sourceContext = parameterValueForName("sourceContext");
    Ref<KXDataStore> store = KXDataStore::sharedInstance();
    Value object;
    if (!hasText(sourceId)) {
        object = retainedItem_;
        if (hasText(keyPath) && !object.isNil()) object = KXValueForKeyPath(object, keyPath.str());
        if (object.isNil()) return setActionError(Value("The drillDown action requires a valid datasource"));
        if (Ref<Dictionary> context = sourceContext.dictionary(); context && context->count() > 0) {
            store->applyContextToSourceWithItemAndKey(sourceContext, object, retainedItem_, retainedKey_);
        }
    } else {
        object = store->getSourceWithShareKeyAndContextForItemAndKey(sourceId, parameterValueForName("shareKey"), sourceContext,
                                                                    retainedItem_, retainedKey_);
        if (object.isNil()) return setActionError(Value("The drillDown action requires a valid datasource"));
    }
    KXControllerManager::drilldownFromParentControllerWithControllerContextAndObjectTargetHint(
        nullptr, parameterValueForName("controllerContext").dictionary(), object, Value());
}

}  // namespace kx
