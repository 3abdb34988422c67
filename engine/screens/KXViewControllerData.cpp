// The base screen's data binding: finding the bound source, waiting for it while it loads,
// the contexts it gives titles, tests and actions, reloading and the error view.
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXViewController.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/View.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

namespace {
// Finds the one source a screen draws from and turns it into a list or item context.
// resolvedDataSource is the hub: the context methods, both reloads and the error view go through
// it, and each call brings dataSourceLoading_ up to date and may ask the store for a notice. That
// notice arrives in onDataSourceUpdatedWithShareKey, which lowers the flag and hides the indicator
// for the screen's own source, and otherwise just redraws texts. While the source is loading, both
// reload methods leave it alone.
KXDataSource* asSource(const Value& v) {
    return v.isObject() ? dynamic_cast<KXDataSource*>(v.object().get()) : nullptr;
}
}  // namespace

// Anything but a string clears the path, which lets resolvedDataSource adopt the path of the next
// live source it meets.
void KXViewController::setItemIdKeyPath(const Value& keyPath) {
    if (keyPath.isString()) itemIdKeyPath_ = keyPath.str();
    else itemIdKeyPath_.reset();
}

// A source held in dataSource_ wins; the store is asked by id and share key only when none is
// held. Callers get the source even while it loads, so they must look at dataSourceLoading_
// themselves. A value that is not a KXDataSource is returned as it is and counts as loaded.
Value KXViewController::resolvedDataSource() {
    auto store = KXDataStore::sharedInstance();
    Value source = dataSource_;
    if (source.isAbsent() || source.isNull()) source = store->getSourceWithShareKey(dataSourceId(), dataSourceShareKey());
    if (source.isAbsent() || source.isNull()) {
        dataSourceLoading_ = false;
        return {};
    }
    if (KXDataSource* live = asSource(source)) {
        dataSourceLoading_ = live->isLoading();
        // Quiet binding skips the notice and the indicator, but the loading flag above is set
        // either way.
        if (dataSourceLoading_ && !quietBinding_) {
            store->notifyWhenDataSourceUpdatedForSourceWithShareKey(self(), store->getSourceIdForSource(source),
                                                                    store->getShareKeyForSource(source));
            showActivityIndicator();
        }
        // The source's path only fills a gap: one the screen already has, even from an earlier
        // source, is kept.
        if (isEmpty(itemIdKeyPath())) setItemIdKeyPath(live->itemIdKeyPath());
    } else {
        dataSourceLoading_ = false;
    }
    return source;
}

// Narrows the source by the screen's own key path, or else by the live source's root key path.
// With neither, the whole source is the focus, and a plain value has no root path to fall back on.
Value KXViewController::focusDataSource() {
    Value source = resolvedDataSource();
    if (source.isAbsent()) return {};
    Value keyPath = dataSourceKeyPath();
    if (isEmpty(keyPath)) {
        KXDataSource* live = asSource(source);
        if (!live) return source;
        keyPath = live->rootKeyPath();
    }
    if (isEmpty(keyPath)) return source;
    return KXValueForKeyPath(source, keyPath.str(), "Getting object value");
}

// listContext and itemContext split the same focus: an array goes to the list and leaves the item
// absent, anything else goes to the item and leaves the list absent.
Value KXViewController::listContext() {
    Value focus = focusDataSource();
    return focus.array() ? focus : Value();
}

Value KXViewController::itemContext() {
    Value focus = focusDataSource();
    return focus.array() ? Value() : focus;
}

void KXViewController::refreshDataSource() {
    if (dataSourceLoading_) return;
    Value source = resolvedDataSource();
    KXDataSource* live = asSource(source);
    // The flag is tested again because resolvedDataSource may just have found the source loading;
    // it has then already dealt with the notice and the indicator.
    if (!live || dataSourceLoading_) return;
    live->reload();
    // A reload that is finished by the time it returns needs no wait, so the flag stays down and
    // no notice is asked for.
    if (live->isLoading()) {
        dataSourceLoading_ = true;
        auto store = KXDataStore::sharedInstance();
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(self(), store->getSourceIdForSource(source),
                                                                store->getShareKeyForSource(source));
        showActivityIndicator();
    }
}

void KXViewController::reloadAndRefreshDataSource() {
    Value source = resolvedDataSource();
    KXDataSource* live = asSource(source);
    if (!live || dataSourceLoading_) return;
    auto store = KXDataStore::sharedInstance();
    // The ids come from the live source, not from the screen's keys, because dataSource_ may hold
    // a source those keys do not name.
    Value sourceId = live->sourceId();
    Value shareKey = live->shareKey();
    store->markReloadForSourceWithShareKey(sourceId, shareKey);
    Value fresh = store->getSourceWithShareKeyAndContextForItemAndKey(sourceId, shareKey, {}, {}, {});
    // A held source is swapped only if the store returned a different object and the definition
    // asks for recreation on reload. A screen that holds none has nothing to swap, since it asks
    // the store at each resolve.
    if (!dataSource_.isAbsent() && fresh.isObject() && fresh.object() != dataSource_.object()) {
        auto definition = store->getDefinition(sourceId);
        if (definition && definition->recreateOnReload_) dataSource_ = fresh;
    }
    KXDataSource* now = asSource(fresh);
    dataSourceLoading_ = now && now->isLoading();
    if (dataSourceLoading_) showActivityIndicator();
}

// Answers from the source itself and leaves dataSourceLoading_ and the indicator untouched. A true
// answer also registers the screen for the update notice, so asking is not free of side effects.
bool KXViewController::boundSourceIsLoading() {
    auto store = KXDataStore::sharedInstance();
    Value source = dataSource_;
    if (source.isAbsent() || source.isNull()) source = store->getSourceWithShareKey(dataSourceId(), dataSourceShareKey());
    KXDataSource* live = asSource(source);
    if (!live || !live->isLoading()) return false;
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(self(), store->getSourceIdForSource(source),
                                                            store->getShareKeyForSource(source));
    return true;
}

bool KXViewController::isBoundToSource(const Value& sourceId, const Value& shareKey) {
    auto store = KXDataStore::sharedInstance();
    // Sources are compared by the key built from source id and share key, not by object. The held
    // source's key comes first, and the screen's own ids serve when it has none.
    Value own = dataSource_.isObject() ? store->getSyntheticKeyForSource(dataSource_) : Value();
    if (own.isAbsent()) own = KXDataStore::syntheticKeyForSourceKeyAndShareKey(dataSourceId(), dataSourceShareKey());
    Value told = KXDataStore::syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    // A notice without a source is taken as the screen's own, as every one was.
    return told.isAbsent() || (own.isPresent() && told == own);
}

void KXViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    if (!isBoundToSource(sourceId, shareKey)) {
        // A source that a text of the screen read while it drew (a lookup's): the screen's own
        // source may still be loading, and its texts are drawn again with the value.
        redrawTextsFromSources();
        return;
    }
    // Lowering the flag is what lets refreshDataSource work again, as it returns at once while the
    // flag is up.
    dataSourceLoading_ = false;
    hideActivityIndicator();
}

void KXViewController::redrawTextsFromSources() {
    if (!isViewLoaded()) return;
    // The bars and the title; a banner is not loaded again for them.
    resolveTitleBar(false);
    resolveCenterNav(false);
    resolveLeftNav(false);
    resolveRightNav(false);
    resolveToolBar(false);
    view()->setNeedsDisplay();
}

void KXViewController::resolveErrorView() {
    Ref<plat::View> v = view();
    // The old view goes before the source is checked, so repeated calls never stack error views
    // and a source that has recovered is left without one.
    if (auto old = v->viewWithTag(kErrorViewTag)) old->removeFromSuperview();
    KXDataSource* live = asSource(resolvedDataSource());
    if (!live || live->dataAvailable()) return;
    const Class* cls = Class::named("KXErrorView");
    auto errorView = cls ? std::dynamic_pointer_cast<plat::View>(cls->create()) : nullptr;
    if (!errorView) return;
    errorView->setFrame(plat::Rect{0, 0, v->frame().size.width, v->frame().size.height});
    errorView->setTag(kErrorViewTag);
    try {
        errorView->setValueForKey(Value(localized("errCantLoadData")), "message");
        errorView->setValueForKey(Value(live->unavailableReason()), "info");
    } catch (const Exception&) {
        // An error view without those keys still covers the content.
    }
    v->addSubview(errorView);
    v->bringSubviewToFront(errorView);
}

}  // namespace kx
