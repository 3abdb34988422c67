/*
 * Keeps the published item list for sources that build their items themselves, and supplies the
 * shared outcome and context helpers. Loading and reading meet in items_, which items() and
 * setItems() touch under publishLock_.
 */
#include "engine/data/KXLocalDataSource.h"

#include "engine/foundation/KXKeyValue.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"

namespace kx {

KX_CLASS(KXLocalDataSource, kx::KXDataSourceBase) {
    c.accessor("items", &KXLocalDataSource::items, &KXLocalDataSource::setItems);
}

KXLocalDataSource::KXLocalDataSource() : KXDataSourceBase(0, 0.0), items_(Array::make(false)) {}

Value KXLocalDataSource::items() const {
    std::lock_guard guard(publishLock_);
    return items_;
}

// Anything that is not an array publishes an empty list. A mutable array is copied so that its
// owner's later edits do not show up in the published items; an immutable one is shared.
void KXLocalDataSource::setItems(const Value& items) {
    Ref<Array> list = items.array();
    std::lock_guard guard(publishLock_);
    items_ = list ? Value(list->isMutable() ? list->copy() : list) : Value(Array::make(false));
}

Value KXLocalDataSource::emptyResult() const { return Value(Array::make(false)); }

void KXLocalDataSource::publishResult(const Value& result) { setItems(result); }

void KXLocalDataSource::clearPublishedResult() { setItems(Value()); }

bool KXLocalDataSource::contextChangesAnyOf(const Ref<Dictionary>& context,
                                            std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        if (!context->contains(key)) continue;
        Value current;
        try {
            // A key that cannot be read leaves "current" absent, so a present value in the context
            // counts as a change.
            current = valueForKey(key);
        } catch (const Exception&) {
        }
        if (!KXEqual(context->objectForKey(key), current)) return true;
    }
    return false;
}

KXDataSourceBase::LoadOutcome KXLocalDataSource::listOutcome(const Ref<Array>& items) {
    LoadOutcome outcome;
    // A null list becomes an empty successful result; failures go through failedOutcome().
    outcome.result = Value(items ? items : Array::make());
    return outcome;
}

KXDataSourceBase::LoadOutcome KXLocalDataSource::failedOutcome(const std::string& message) {
    LoadOutcome outcome;
    outcome.failed = true;
    outcome.error = Error::make("KXDataSourceErrorDomain", 5, message);
    return outcome;
}

}  // namespace kx
