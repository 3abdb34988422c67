#include "engine/data/KXDataStore.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/data/KXDataSource.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXMacroSources.h"
#include "engine/data/KXOnDataSourceUpdatedListener.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSDataAdditions.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace kx {

// A source whose set-up is held back: its properties read values from sources still loading
// (a lookup into a list whose answer has not come), which the main thread does not wait for. Made
// with them, the source would keep the absent values for good (its URL asking its server for the
// wrong thing); it is set up once they have come, or by a thread that may wait for them. A
// context given to a source already set up is held back the same way.
struct KXDataStore::HeldSetUp {
    Weak<Object> source;
    // Null for a context alone, given to a source set up already.
    Ref<KXDataSourceDefinition> definition;
    Value sourceId;
    std::string shareKey;
    std::string synthetic;
    bool synchronous = false;
    Value context;
    Value item;
    Value key;
    bool setsUndeclared = false;
    // Whether the hold marked the source loading (it was not): the mark is taken off again.
    bool markedLoading = false;
    // Each source is waited for once: one loading again when the set-up runs is read as it is.
    std::vector<Weak<Object>> waited;
    // The slot of the configuration the source belongs to, which need not be the one on screen
    // when the set-up runs (a source loaded for the master under a ThreadFocus).
    std::optional<std::string> slot;
};

namespace {

constexpr std::string_view kSeparator = "_-_";

// The sources this thread is building, by synthetic key. A source whose own properties ask for
// it again (a lookup reading the source it configures, directly or through other sources) would
// otherwise be built again and again until the stack gives out.
std::vector<std::string>& sourcesInCreation() {
    thread_local std::vector<std::string> keys;
    return keys;
}

class CreationMark {
public:
    explicit CreationMark(const std::string& key) { sourcesInCreation().push_back(key); }
    ~CreationMark() { sourcesInCreation().pop_back(); }
    CreationMark(const CreationMark&) = delete;
    CreationMark& operator=(const CreationMark&) = delete;
};

bool inCreation(const std::string& key) {
    const auto& keys = sourcesInCreation();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// An entry of the observer table: the observer itself is not kept alive by the store.
class KXWeakObserver : public Object {
public:
    explicit KXWeakObserver(const Ref<Object>& observer) : target(observer) {}
    Weak<Object> target;
    std::string descriptionText() const override {
        Ref<Object> o = target.lock();
        return o ? o->descriptionText() : std::string("(released observer)");
    }
};

// The registries' lock. Each taker declares a KXLogAfterLock before it: the lines of the work
// under the lock (and of what that work calls) are logged once it is let go, since a line reaches
// a sink, a description or the logger's host that may ask for the registries on another thread.
plat::RecursiveMutex& storeLock() {
    static plat::RecursiveMutex m;
    return m;
}

// The pre-defined sources that actions fill; the store never builds them from definitions.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases = {{
    {"processedData", "kx_processeddata"},
    {"fetchedData", "kx_fetcheddata"},
    {"resultData", "kx_resultdata"},
    {"urlData", "kx_urldata"},
    {"responseData", "kx_lastresponse"},
}};

const std::string_view* aliasTarget(std::string_view sourceId) {
    for (const auto& [alias, target] : kAliases) {
        if (alias == sourceId) return &target;
    }
    return nullptr;
}

std::string shareKeyText(const Value& shareKey) {
    std::string s = textOf(shareKey);
    return s.empty() ? std::string(kDefaultShareKey) : s;
}

KXDataSource* asSource(const Value& v) {
    return v.isObject() ? dynamic_cast<KXDataSource*>(v.object().get()) : nullptr;
}

bool adoptsDataSource(const Value& v) {
    return asSource(v) || (v.isObject() && v.object()->conformsTo(kKXDataSource));
}

// The keys the store itself sets on a source: its id and share key, which whoever asked for it
// hears its loads under, and what it is doing. A value for one of them in a definition or a
// context would move the source's loads to an id nobody listens to.
bool isStoreSetKey(std::string_view keyPath) {
    const std::string_view key = keyPath.substr(0, keyPath.find('.'));
    return key == "sourceId" || key == "shareKey" || key == "isLoading" || key == "lastUpdate";
}

// `properties` without the keys the store sets, each one left out with a line naming it.
Ref<Dictionary> withoutStoreSetKeys(const Ref<Dictionary>& properties, const Value& sourceId, const char* where) {
    if (!properties) return properties;
    Ref<Dictionary> kept;
    for (const auto& [k, v] : *properties) {
        if (!k.isString() || !isStoreSetKey(k.str())) continue;
        if (!kept) kept = properties->mutableCopy();
        kept->removeObjectForKey(k);
        _KXLogVerbose(2, "Data source %@: its %@ sets %@, which the data store sets itself: left out", sourceId,
                      Value(where), k);
    }
    return kept ? kept : properties;
}

// Sets by key-value coding, swallowing what the object cannot take.
void setQuietly(const Ref<Object>& object, std::string_view key, const Value& value) {
    try {
        object->setValueForKeyPath(value, key);
    } catch (const Exception&) {
    }
}

// Sources made by getUninitializedSourceWithShareKey and not yet initialized (under storeLock):
// their first real request initializes them, so that one is never handed out never to load.
std::vector<Weak<Object>>& uninitializedSources() {
    static auto* list = new std::vector<Weak<Object>>();
    return *list;
}

// Whether the object was waiting for its initialization; it no longer is (under storeLock).
bool takeUninitialized(const Ref<Object>& object) {
    auto& list = uninitializedSources();
    bool found = false;
    std::erase_if(list, [&](const Weak<Object>& w) {
        Ref<Object> o = w.lock();
        if (o == object) found = true;
        return !o || o == object;
    });
    return found;
}

// A source known only by its registered name and keys: set what it declares.
void setDeclared(const Ref<Object>& object, std::string_view key, const Value& value) {
    if (object->classInfo().property(key)) setQuietly(object, key, value);
}

// Under storeLock.
std::vector<std::shared_ptr<KXDataStore::HeldSetUp>>& heldSetUps() {
    static auto* list = new std::vector<std::shared_ptr<KXDataStore::HeldSetUp>>();
    return *list;
}

// The held set-up of the object, left in the list or taken out of it (under storeLock).
std::shared_ptr<KXDataStore::HeldSetUp> heldSetUpOf(const Ref<Object>& object, bool take) {
    auto& list = heldSetUps();
    std::shared_ptr<KXDataStore::HeldSetUp> found;
    std::erase_if(list, [&](const std::shared_ptr<KXDataStore::HeldSetUp>& held) {
        Ref<Object> o = held->source.lock();
        if (o && o == object) found = held;
        return !o || (take && o == object);
    });
    return found;
}

}  // namespace

KX_CLASS(KXDataStore, kx::Object) {}

Ref<KXDataStore> KXDataStore::sharedInstance() {
    // Never destroyed: threads the application detached may still use the store while static
    // objects are torn down at exit.
    static const auto& instance = *new Ref<KXDataStore>(std::make_shared<KXDataStore>());
    return instance;
}

namespace {

// The store as the macro language reads it: installed before main runs, each call made on the
// store of the moment.
class StoreForMacros : public KXMacroSources {
public:
    Value sourceWithShareKey(const Value& sourceId, const Value& shareKey) override {
        return KXDataStore::sharedInstance()->getSourceWithShareKey(sourceId, shareKey);
    }
    Value synchronousSourceWithShareKey(const Value& sourceId, const Value& shareKey) override {
        return KXDataStore::sharedInstance()->getSynchronousSourceWithShareKey(sourceId, shareKey);
    }
    void notifyWhenUpdated(const Ref<Object>& observer, const Value& source) override {
        Ref<KXDataStore> store = KXDataStore::sharedInstance();
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, store->getSourceIdForSource(source),
                                                                store->getShareKeyForSource(source));
    }
};

[[maybe_unused]] const bool kStoreForMacrosInstalled =
    (KXMacroSources::install(std::make_shared<StoreForMacros>()), true);

}  // namespace

Ref<Dictionary> KXDataStore::activeDefinitions() { return KXConfigManager::sharedInstance()->getCurrentDataDict("srcDefs"); }
Ref<Dictionary> KXDataStore::activeSources() { return KXConfigManager::sharedInstance()->getCurrentDataDict("sources"); }
Ref<Dictionary> KXDataStore::reloadList() { return KXConfigManager::sharedInstance()->getCurrentDataDict("reloadList"); }
Ref<Array> KXDataStore::activeObservers() { return KXConfigManager::sharedInstance()->getCurrentDataArray("observers"); }
Ref<Array> KXDataStore::activeObservedIds() {
    return KXConfigManager::sharedInstance()->getCurrentDataArray("observedIds");
}

std::string KXDataStore::syntheticKey(std::string_view sourceId, std::string_view shareKey) {
    std::string key(sourceId);
    key += kSeparator;
    key += shareKey.empty() ? std::string_view(kDefaultShareKey) : shareKey;
    return key;
}

Value KXDataStore::syntheticKeyForSourceKeyAndShareKey(const Value& sourceId, const Value& shareKey) {
    if (textOf(sourceId).empty()) return {};
    return Value(syntheticKey(sourceId.str(), textOf(shareKey)));
}

std::string KXDataStore::readableSyntheticKey(std::string_view key) {
    std::string out(key);
    if (auto at = out.find(kSeparator); at != std::string::npos) out.replace(at, kSeparator.size(), "(");
    out += ')';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Definitions

void KXDataStore::addDefinition(const Ref<KXDataSourceDefinition>& definition) {
    if (!definition || !definition->uid_) return;
    std::vector<Value> gone;  // let go of after the lock: a source's end may log or stop its load
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto defs = activeDefinitions();
    if (!defs) return;
    const std::string& uid = *definition->uid_;
    gone.push_back(defs->objectForKey(Value(uid)));
    defs->setObjectForKey(Value(definition), Value(uid));
    if (auto sources = activeSources()) {
        std::string prefix = uid + std::string(kSeparator);
        for (const Value& key : sources->allKeys()) {
            if (!key.str().starts_with(prefix)) continue;
            gone.push_back(sources->objectForKey(key));
            sources->removeObjectForKey(key);
        }
    }
}

Ref<KXDataSourceDefinition> KXDataStore::getDefinition(const Value& sourceId) {
    if (!sourceId.isString()) return nullptr;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto defs = activeDefinitions();
    return defs ? defs->objectForKey(sourceId).as<KXDataSourceDefinition>() : nullptr;
}

bool KXDataStore::sourceDefined(const Value& sourceId) { return getDefinition(sourceId) != nullptr; }

// ---------------------------------------------------------------------------------------------
// Live sources

void KXDataStore::addSourceForKeyWithShareKey(const Value& object, const Value& sourceId, const Value& shareKey) {
    Value key = syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    if (object.isNil() || key.isAbsent()) return;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    if (auto sources = activeSources()) sources->setObjectForKey(object, key);
}

void KXDataStore::addSourceForSyntheticKey(const Value& object, const Value& syntheticKey) {
    if (object.isNil() || !syntheticKey.isString() || syntheticKey.str().empty()) return;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    if (auto sources = activeSources()) sources->setObjectForKey(object, syntheticKey);
}

Value KXDataStore::sourceForSyntheticKey(const Value& key) {
    if (!key.isString()) return {};
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto sources = activeSources();
    return sources ? sources->objectForKey(key) : Value();
}

Value KXDataStore::sourceForSourceKeyAndShareKey(const Value& sourceId, const Value& shareKey) {
    return sourceForSyntheticKey(syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey));
}

Value KXDataStore::getUninitializedSourceWithShareKey(const Value& sourceId, const Value& shareKey) {
    Value key = syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    if (key.isAbsent()) return {};
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto sources = activeSources();
    if (!sources) return {};
    if (Value live = sources->objectForKey(key); live.isPresent()) return live;
    Ref<KXDataSourceDefinition> definition = getDefinition(sourceId);
    const Class* cls = definition && definition->className_ ? Class::named(*definition->className_) : nullptr;
    Ref<Object> source = cls ? cls->create() : nullptr;
    if (!source) return {};
    sources->setObjectForKey(Value(source), key);
    if (adoptsDataSource(Value(source))) uninitializedSources().push_back(source);
    _KXLogVerbose(3, "Created data source: %@", readableSyntheticKey(key.str()));
    return Value(source);
}

Value KXDataStore::getSourceWithShareKey(const Value& sourceId, const Value& shareKey) {
    return getSourceSynchronousWithShareKeyAndContextForItemAndKey(sourceId, false, shareKey, {}, {}, {});
}

Value KXDataStore::getSynchronousSourceWithShareKey(const Value& sourceId, const Value& shareKey) {
    return getSourceSynchronousWithShareKeyAndContextForItemAndKey(sourceId, true, shareKey, {}, {}, {});
}

Value KXDataStore::getSourceWithShareKeyAndContextForItemAndKey(const Value& sourceId, const Value& shareKey,
                                                                const Value& context, const Value& item,
                                                                const Value& key) {
    return getSourceSynchronousWithShareKeyAndContextForItemAndKey(sourceId, false, shareKey, context, item, key);
}

Value KXDataStore::getSynchronousSourceWithShareKeyAndContextForItemAndKey(const Value& sourceId,
                                                                           const Value& shareKey,
                                                                           const Value& context, const Value& item,
                                                                           const Value& key) {
    return getSourceSynchronousWithShareKeyAndContextForItemAndKey(sourceId, true, shareKey, context, item, key);
}

Value KXDataStore::getSourceSynchronousWithShareKeyAndContextForItemAndKey(const Value& sourceId, bool synchronous,
                                                                          const Value& shareKeyValue,
                                                                          const Value& context, const Value& item,
                                                                          const Value& key) {
    std::string id = textOf(sourceId);
    if (id.empty()) return {};
    if (const std::string_view* target = aliasTarget(id)) {
        Value live = sourceForSyntheticKey(Value(syntheticKey(*target, kDefaultShareKey)));
        if (live.isAbsent()) _KXLogVerbose(1, "Pre-defined source not yet created: %@", sourceId);
        return live;
    }
    std::string shareKey = shareKeyText(shareKeyValue);
    std::string synthetic = syntheticKey(id, shareKey);
    if (inCreation(synthetic)) {
        _KXLogVerbose(1, "Data source %@ is asked for while its own properties are resolved: a cycle, answered with nothing",
                      readableSyntheticKey(synthetic));
        return {};
    }
    Ref<Dictionary> contextDict = context.dictionary();

    Value live;
    Ref<KXDataSourceDefinition> definition;
    bool reloadMarked = false;
    bool uninitialized = false;
    {
        KXLogAfterLock logAfter;
        std::lock_guard guard(storeLock());
        auto sources = activeSources();
        if (!sources) return {};
        live = sources->objectForKey(synthetic);
        definition = getDefinition(sourceId);
        uninitialized = live.isObject() && takeUninitialized(live.object());
        if (live.isPresent() && !contextDict) {
            if (auto marks = reloadList(); marks && marks->contains(synthetic)) {
                marks->removeObjectForKey(Value(synthetic));
                reloadMarked = true;
            }
        }
    }

    if (uninitialized && definition) {
        // Made without its properties for a caller that only needed the object: now it is
        // asked for, it is set up and loads like any other.
        return createSource(definition, sourceId, shareKey, synthetic, synchronous, context, item, key, {}, live);
    }
    if (live.isObject() && keepsSetUpHeld(live.object(), synchronous, contextDict, item, key)) return live;

    Value replaced;
    if (live.isPresent()) {
        if (!adoptsDataSource(live)) return live;
        Ref<Object> object = live.object();
        KXDataSource* source = asSource(live);
        if (source) {
            source->setProcessAsynchronous(!synchronous);
        } else {
            setDeclared(object, "processAsynchronous", Value(!synchronous));
        }
        if (contextDict) {
            applyContext(object, Value(contextDict), item, key, false);
        } else if (reloadMarked) {
            if (definition && definition->recreateOnReload_) {
                replaced = live;
            } else if (source) {
                source->reload();
            } else if (object->respondsTo("reload")) {
                object->perform("reload");
            }
        }
        if (replaced.isAbsent()) {
            if (synchronous && source && source->isLoading()) source->finishLoadingSynchronously();
            return live;
        }
    }

    if (!definition) {
        _KXLogVerbose(1, "Unable to get requested source: %@(%@)", sourceId, shareKey);
        return {};
    }
    return createSource(definition, sourceId, shareKey, synthetic, synchronous, context, item, key, replaced);
}

Value KXDataStore::createSource(const Ref<KXDataSourceDefinition>& definition, const Value& sourceId,
                                const std::string& shareKey, const std::string& synthetic, bool synchronous,
                                const Value& context, const Value& item, const Value& key, const Value& replaced,
                                const Value& existing, const std::vector<Weak<Object>>& waited) {
    std::string className = definition->className_.value_or("");
    const Class* cls = Class::named(className);
    Ref<Object> object = existing.isObject() ? existing.object() : cls ? cls->create() : nullptr;
    if (!object) {
        _KXLogVerbose(1, "Unable to create unknown source class (%@) from KXDataSourceDefinition (%@)", className,
                      definition->uid());
        return {};
    }
    Value created(object);

    if (replaced.isPresent()) {
        // The observers of the old instance wait for the new one.
        std::vector<Ref<Object>> moved;
        {
            KXLogAfterLock logAfter;
            std::lock_guard guard(storeLock());
            auto observers = activeObservers();
            auto ids = activeObservedIds();
            if (observers && ids) {
                for (std::size_t i = 0; i < ids->count() && i < observers->count(); ++i) {
                    if (ids->objectAtIndex(i).str() != synthetic) continue;
                    auto entry = observers->objectAtIndex(i).as<KXWeakObserver>();
                    if (Ref<Object> o = entry ? entry->target.lock() : nullptr) moved.push_back(o);
                }
            }
            stopNotifyingAllObserversOfDataSourceIdWithShareKey(sourceId, Value(shareKey));
            // The new instance is live before its observers register again, so registering
            // does not build a second one.
            if (auto sources = activeSources()) sources->setObjectForKey(created, Value(synthetic));
            if (observers && ids) {
                for (const Ref<Object>& o : moved) {
                    observers->addObject(Value(std::make_shared<KXWeakObserver>(o)));
                    ids->addObject(Value(synthetic));
                }
            }
        }
    }

    if (adoptsDataSource(created)) {
        KXDataSource* source = asSource(created);
        if (source) {
            source->setSourceId(sourceId);
            source->setShareKey(Value(shareKey));
            source->setProcessAsynchronous(!synchronous);
        } else {
            setDeclared(object, "sourceId", sourceId);
            setDeclared(object, "shareKey", Value(shareKey));
            setDeclared(object, "processAsynchronous", Value(!synchronous));
        }
        // The definition's properties with the context laid over them, resolved once against
        // the item and key: a value that a macro put in is never resolved a second time.
        Ref<Dictionary> defined = withoutStoreSetKeys(definition->properties_, sourceId, "definition");
        auto merged = defined ? defined->mutableCopy() : Dictionary::make();
        if (Ref<Dictionary> contextDict = withoutStoreSetKeys(context.dictionary(), sourceId, "context")) {
            for (const auto& [k, v] : *contextDict) {
                if (k.isString()) setQuietly(merged, k.str(), v.isNull() ? Value() : v);
            }
        }
        // Until it is set up, a request for this source from within its own set-up is a cycle.
        CreationMark mark(synthetic);
        const std::string sourceName = textOf(sourceId);
        KXMacroManager::Holder holder("data source", sourceName);
        KXMacroManager::StillArriving arriving;
        Value resolved = KXMacroManager::sharedInstance()->resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
            object->classNameText(), Value(merged), item, key, true);
        bool held = false;
        if (source && arriving.any()) {
            auto setUp = std::make_shared<HeldSetUp>();
            setUp->source = object;
            setUp->definition = definition;
            setUp->sourceId = sourceId;
            setUp->shareKey = shareKey;
            setUp->synthetic = synthetic;
            setUp->synchronous = synchronous;
            setUp->context = context;
            setUp->item = item;
            setUp->key = key;
            setUp->waited = waited;
            held = holdSetUp(setUp, arriving.sources());
        }
        try {
            if (held) {
                // Set up once the values it reads have come.
            } else if (source) {
                source->initializeDataSourceWithProperties(resolved);
            } else if (object->respondsTo("initializeDataSourceWithProperties:")) {
                object->perform("initializeDataSourceWithProperties:", resolved);
            }
        } catch (const Exception& e) {
            _KXLogVerbose(1, "Unable to initialize data source %@\nException: %@\nReason: %@", sourceId, e.name(),
                          e.reason());
            KXLogAfterLock logAfter;
            std::lock_guard guard(storeLock());
            if (auto sources = activeSources(); sources && sources->objectForKey(synthetic) == created) {
                sources->removeObjectForKey(Value(synthetic));
            }
            return {};
        }
    }

    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto sources = activeSources();
    if (!sources) return created;
    // Two threads may have built the source at once: the first one stored wins.
    if (replaced.isAbsent() && existing.isAbsent()) {
        if (Value other = sources->objectForKey(synthetic); other.isPresent()) return other;
    }
    sources->setObjectForKey(created, Value(synthetic));
    return created;
}

bool KXDataStore::holdSetUp(const std::shared_ptr<HeldSetUp>& held, const std::vector<Ref<Object>>& arriving) {
    Ref<Object> object = held->source.lock();
    KXDataSource* source = object ? asSource(Value(object)) : nullptr;
    if (!source) return false;
    std::string names;
    for (const Ref<Object>& from : arriving) {
        if (!names.empty()) names += ", ";
        names += textOf(getSourceIdForSource(Value(from)));
    }
    const std::string readable = readableSyntheticKey(held->synthetic);
    const char* what = held->definition ? "set up" : "given its context";
    // Held on the main thread, where the set-up it runs is queued too: it is listed below before
    // that can run.
    Weak<Object> weak = object;
    if (!KXMacroManager::StillArriving::thenOnceLoaded(arriving, held->waited, [weak] {
            if (Ref<Object> o = weak.lock()) KXDataStore::sharedInstance()->setUpHeldSource(o, std::nullopt);
        })) {
        // Waited for once already and loading again (or of a kind that cannot be waited for): the
        // values are read as they are, rather than waited for without end.
        _KXLogVerbose(2, "Data source %@ is %@ with values of %@, still loading", Value(readable), Value(what),
                      Value(names));
        return false;
    }
    held->slot = KXConfigManager::sharedInstance()->currentSlotName();
    _KXLogVerbose(3, "Data source %@ is %@ once %@ has loaded: its properties read values still loading",
                  Value(readable), Value(what), Value(names));
    // Loading meanwhile: whoever shows it or reads it hears when it has its items.
    held->markedLoading = !source->isLoading();
    if (held->markedLoading) source->setIsLoading(true);
    {
        KXLogAfterLock logAfter;
        std::lock_guard guard(storeLock());
        heldSetUps().push_back(held);
    }
    return true;
}

void KXDataStore::setUpHeldSource(const Ref<Object>& object, std::optional<bool> synchronous) {
    std::shared_ptr<HeldSetUp> held;
    {
        KXLogAfterLock logAfter;
        std::lock_guard guard(storeLock());
        held = heldSetUpOf(object, true);
    }
    if (!held) return;  // set up by another thread meanwhile
    // Set up among its own configuration's sources, definitions and lookups.
    KXConfigManager::SlotFocus focus(held->slot);
    KXDataSource* source = asSource(Value(object));
    Value live = sourceForSyntheticKey(Value(held->synthetic));
    const bool gone = !live.isObject() || live.object() != object;  // removed or replaced while it waited
    if (gone || !held->definition) {
        // A set-up stays marked loading into its load (a thread waiting for the source would
        // otherwise take it before it has loaded); a context may start none.
        if (source && held->markedLoading) source->setIsLoading(false);
        if (!gone) applyContext(object, held->context, held->item, held->key, held->setsUndeclared, held->waited);
        return;
    }
    createSource(held->definition, held->sourceId, held->shareKey, held->synthetic,
                 synchronous.value_or(held->synchronous), held->context, held->item, held->key, {}, live, held->waited);
}

bool KXDataStore::keepsSetUpHeld(const Ref<Object>& object, bool synchronous, const Ref<Dictionary>& context,
                                 const Value& item, const Value& key) {
    {
        KXLogAfterLock logAfter;
        std::lock_guard guard(storeLock());
        std::shared_ptr<HeldSetUp> held = heldSetUpOf(object, false);
        if (!held) return false;
        if (plat::Thread::isMainThread()) {
            if (context) {
                // Laid over the context it was held with: the set-up resolves both then.
                auto merged = held->context.dictionary() ? held->context.dictionary()->mutableCopy() : Dictionary::make();
                for (const auto& [k, v] : *context) merged->setObjectForKey(v, k);
                held->context = Value(merged);
                held->item = item;
                held->key = key;
            }
            return true;
        }
    }
    // This thread may wait for the values the set-up reads: it sets the source up now.
    setUpHeldSource(object, synchronous);
    return false;
}

void KXDataStore::applyContext(const Ref<Object>& object, const Value& context, const Value& item, const Value& key,
                               bool setsUndeclared, const std::vector<Weak<Object>>& waited) {
    KXDataSource* typed = asSource(Value(object));
    Value given = context;
    if (Ref<Dictionary> dict = context.dictionary()) {
        given = Value(withoutStoreSetKeys(dict, typed ? typed->sourceId() : Value(object->classNameText()), "context"));
    }
    KXMacroManager::StillArriving arriving;
    Value resolved = KXMacroManager::sharedInstance()->resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
        object->classNameText(), given, item, key, true);
    if (typed && arriving.any()) {
        auto held = std::make_shared<HeldSetUp>();
        held->source = object;
        held->synthetic = textOf(getSyntheticKeyForSource(Value(object)));
        held->sourceId = typed->sourceId();
        held->context = given;
        held->item = item;
        held->key = key;
        held->setsUndeclared = setsUndeclared;
        held->waited = waited;
        if (!held->synthetic.empty() && holdSetUp(held, arriving.sources())) return;
    }
    if (typed && typed->answersApplyDataSourceContextProperties()) {
        typed->applyDataSourceContextProperties(resolved);
    } else if (!typed && object->respondsTo("applyDataSourceContextProperties:")) {
        object->perform("applyDataSourceContextProperties:", resolved);
    } else if (Ref<Dictionary> values = resolved.dictionary(); values && setsUndeclared) {
        for (const auto& [k, v] : *values) {
            if (k.isString()) object->setValueForKeyPath(v.isNull() ? Value() : v, k.str());
        }
    }
}

Value KXDataStore::getSyntheticKeyForSource(const Value& source) {
    if (!source.isObject()) return {};
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto sources = activeSources();
    if (!sources) return {};
    for (const auto& [k, v] : *sources) {
        if (v.isObject() && v.object() == source.object()) return k;
    }
    return {};
}

Value KXDataStore::getSourceIdForSource(const Value& source) {
    Value key = getSyntheticKeyForSource(source);
    if (!key.isString()) return {};
    const std::string& s = key.str();
    return Value(s.substr(0, s.find(kSeparator)));
}

Value KXDataStore::getShareKeyForSource(const Value& source) {
    Value key = getSyntheticKeyForSource(source);
    if (!key.isString()) return {};
    const std::string& s = key.str();
    auto at = s.find(kSeparator);
    std::string share = at == std::string::npos ? std::string() : s.substr(at + kSeparator.size());
    return Value(share.empty() ? std::string(kDefaultShareKey) : share);
}

void KXDataStore::markReloadForSourceWithShareKey(const Value& sourceId, const Value& shareKey) {
    std::string id = textOf(sourceId);
    if (id.empty()) return;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto sources = activeSources();
    auto marks = reloadList();
    if (!sources || !marks) return;
    std::vector<std::string> marked;
    std::string exact = syntheticKey(id, textOf(shareKey));
    if (sources->contains(exact)) {
        marked.push_back(exact);
    } else if (textOf(shareKey).empty()) {
        std::string prefix = id + std::string(kSeparator);
        for (const auto& [k, v] : *sources) {
            if (k.str().starts_with(prefix)) marked.push_back(k.str());
        }
    }
    if (marked.empty()) {
        _KXLogVerbose(2, "Request to reload source(s) not yet loaded: %@",
                      textOf(shareKey).empty() ? Value() : Value(readableSyntheticKey(exact)));
        return;
    }
    for (const std::string& k : marked) {
        _KXLogVerbose(3, "Marking data source for reload: %@", readableSyntheticKey(k));
        marks->setObjectForKey(Value(true), Value(k));
    }
}

void KXDataStore::removeSourceWithShareKey(const Value& sourceId, const Value& shareKey) {
    Value key = syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    if (key.isAbsent()) return;
    Value gone;  // let go of after the lock: a source's end may log or stop its load
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    stopNotifyingAllObserversOfSyntheticKey(key);
    if (auto sources = activeSources()) {
        gone = sources->objectForKey(key);
        sources->removeObjectForKey(key);
    }
}

void KXDataStore::removeAllObjects() {
    Ref<Dictionary> gone;  // let go of after the lock: a source's end may log or stop its load
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    stopNotifyingAllObserversOfAllDataSources();
    if (auto defs = activeDefinitions()) defs->removeAllObjects();
    if (auto sources = activeSources()) {
        gone = sources->copy();
        sources->removeAllObjects();
    }
    if (auto marks = reloadList()) marks->removeAllObjects();
}

Value KXDataStore::shareKeyForContextWithItemAndKey(const Value& sourceId, const Value& shareKey, const Value& context,
                                                   const Value& item, const Value& key) {
    std::string share = shareKeyText(shareKey);
    Ref<Dictionary> contextDict = context.dictionary();
    if (!contextDict || contextDict->count() == 0) return Value(share);
    // Resolved as the source's set-up resolves it, so that a context that reads the item (its
    // id in a URL) names an instance per item.
    Ref<KXDataSourceDefinition> definition = getDefinition(sourceId);
    std::string className = definition ? definition->className_.value_or("") : std::string();
    Value resolved = KXMacroManager::sharedInstance()->resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
        className, context, item, key, true);
    // The property-list text tells a number from its text; what it cannot carry is told by its
    // description. A digest, not the text itself: a context may carry a credential, and share
    // keys are written to the log.
    std::string text;
    if (std::optional<Data> written = plat::PropertyList::write(resolved)) {
        text = "plist:" + std::string(written->view());
    } else {
        text = "text:" + resolved.description();
    }
    return Value(share + "#" + NSDataAdditions::hexStringValue(NSDataAdditions::sha1Digest(Data::fromString(text))));
}

void KXDataStore::applyContextToSourceWithItemAndKey(const Value& context, const Value& source, const Value& item,
                                                     const Value& key) {
    if (!source.isObject()) return;
    KXDataSource* typed = asSource(source);
    if (keepsSetUpHeld(source.object(), !typed || !typed->processAsynchronous(), context.dictionary(), item, key)) {
        return;
    }
    try {
        applyContext(source.object(), context, item, key, true);
    } catch (const Exception& e) {
        _KXLogVerbose(1, "Exception applying context to source: %@\n%@", e.name(), e.reason());
    }
}

// ---------------------------------------------------------------------------------------------
// Observers

std::size_t KXDataStore::indexOfObjectWithSyntheticKey(const Ref<Object>& observer, const Value& key) {
    if (!observer || !key.isString()) return kNotFound;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto observers = activeObservers();
    auto ids = activeObservedIds();
    if (!observers || !ids) return kNotFound;
    for (std::size_t i = 0; i < observers->count() && i < ids->count(); ++i) {
        auto entry = observers->objectAtIndex(i).as<KXWeakObserver>();
        if (entry && entry->target.lock() == observer && ids->objectAtIndex(i) == key) return i;
    }
    return kNotFound;
}

bool KXDataStore::objectIsAlreadyObservingSourceWithShareKey(const Ref<Object>& observer, const Value& sourceId,
                                                             const Value& shareKey) {
    return indexOfObjectWithSyntheticKey(observer, syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey)) != kNotFound;
}

void KXDataStore::notifyWhenDataSourceUpdatedForSourceWithShareKey(const Ref<Object>& observer, const Value& sourceId,
                                                                   const Value& shareKey) {
    Value key = syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    if (!observer || key.isAbsent()) return;
    if (indexOfObjectWithSyntheticKey(observer, key) != kNotFound) return;
    if (getSourceWithShareKey(sourceId, shareKey).isAbsent()) return;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto observers = activeObservers();
    auto ids = activeObservedIds();
    if (!observers || !ids || indexOfObjectWithSyntheticKey(observer, key) != kNotFound) return;
    _KXLogVerbose(3, "Request to notify observer (%@) for source: %@", observer->descriptionText(),
                  readableSyntheticKey(key.str()));
    dropStaleObserversLocked();
    observers->addObject(Value(std::make_shared<KXWeakObserver>(observer)));
    ids->addObject(key);
}

void KXDataStore::stopNotifyingWhenDataSourceUpdatedForSourceWithShareKey(const Ref<Object>& observer,
                                                                          const Value& sourceId,
                                                                          const Value& shareKey) {
    Value key = syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    if (key.isAbsent()) return;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    if (sourceForSyntheticKey(key).isAbsent()) {
        _KXLogVerbose(2, "Request to stop notifying observer for non active source: %@", readableSyntheticKey(key.str()));
        return;
    }
    std::size_t i = indexOfObjectWithSyntheticKey(observer, key);
    if (i == kNotFound) return;
    activeObservers()->removeObjectAtIndex(i);
    activeObservedIds()->removeObjectAtIndex(i);
}

void KXDataStore::stopNotifyingAllObserversOfSyntheticKey(const Value& key) {
    if (!key.isString()) return;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    if (sourceForSyntheticKey(key).isAbsent()) {
        _KXLogVerbose(2, "Request to stop notifying all observers for non active source: %@",
                      readableSyntheticKey(key.str()));
        return;
    }
    _KXLogVerbose(3, "Stopping notifications for active source: %@", readableSyntheticKey(key.str()));
    auto observers = activeObservers();
    auto ids = activeObservedIds();
    if (!observers || !ids) return;
    for (std::size_t i = ids->count(); i-- > 0;) {
        if (ids->objectAtIndex(i) == key) {
            ids->removeObjectAtIndex(i);
            if (i < observers->count()) observers->removeObjectAtIndex(i);
        }
    }
}

void KXDataStore::stopNotifyingAllObserversOfDataSourceIdWithShareKey(const Value& sourceId, const Value& shareKey) {
    stopNotifyingAllObserversOfSyntheticKey(syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey));
}

void KXDataStore::stopNotifyingAllObserversOfDataSource(const Value& source) {
    if (!source.isObject()) return;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto sources = activeSources();
    if (!sources) return;
    std::vector<Value> keys;
    for (const auto& [k, v] : *sources) {
        if (v.isObject() && v.object() == source.object()) keys.push_back(k);
    }
    for (const Value& k : keys) stopNotifyingAllObserversOfSyntheticKey(k);
}

void KXDataStore::stopNotifyingObserverByAnyDataSource(const Ref<Object>& observer) {
    if (!observer) return;
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto observers = activeObservers();
    auto ids = activeObservedIds();
    if (!observers || !ids) return;
    for (std::size_t i = observers->count(); i-- > 0;) {
        auto entry = observers->objectAtIndex(i).as<KXWeakObserver>();
        if (entry && entry->target.lock() == observer) {
            observers->removeObjectAtIndex(i);
            if (i < ids->count()) ids->removeObjectAtIndex(i);
        }
    }
}

void KXDataStore::stopNotifyingAllObserversOfAllDataSources() {
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    auto observers = activeObservers();
    auto ids = activeObservedIds();
    if (!observers || !ids) return;
    std::vector<Value> keys(ids->begin(), ids->end());
    for (const Value& k : keys) stopNotifyingAllObserversOfSyntheticKey(k);
    observers->removeAllObjects();
    ids->removeAllObjects();
}

void KXDataStore::dropStaleObserversLocked() {
    auto observers = activeObservers();
    auto ids = activeObservedIds();
    if (!observers || !ids) return;
    for (std::size_t i = observers->count(); i-- > 0;) {
        auto entry = observers->objectAtIndex(i).as<KXWeakObserver>();
        if (!entry || entry->target.expired()) {
            observers->removeObjectAtIndex(i);
            if (i < ids->count()) ids->removeObjectAtIndex(i);
        }
    }
}

std::optional<std::string> KXDataStore::slotHolding(const Ref<Object>& source, const std::string& syntheticKey) {
    if (!source || syntheticKey.empty()) return std::nullopt;
    auto configs = KXConfigManager::sharedInstance();
    // The current one first: where a source usually is.
    std::vector<std::string> names = configs->slotNames();
    if (auto current = configs->currentSlotName()) names.insert(names.begin(), *current);
    KXLogAfterLock logAfter;
    std::lock_guard guard(storeLock());
    for (const std::string& name : names) {
        KXConfigManager::SlotFocus focus(name);
        auto sources = sharedInstance()->activeSources();
        Value live = sources ? sources->objectForKey(Value(syntheticKey)) : Value();
        if (live.isObject() && live.object() == source) return name;
    }
    return std::nullopt;
}

void KXDataStore::notifyObserversOfDataSourceUpdateWithShareKey(const Value& sourceId, const Value& shareKey,
                                                                const Ref<Object>& source) {
    notifyObserversOfDataSourceFailureWithShareKey(sourceId, shareKey, nullptr, source);
}

void KXDataStore::notifyObserversOfDataSourceFailureWithShareKey(const Value& sourceId, const Value& shareKey,
                                                                 const Ref<Error>& error, const Ref<Object>& source) {
    auto context = Dictionary::make();
    if (sourceId.isPresent()) context->setObjectForKey(sourceId, Value("srckey"));
    if (shareKey.isPresent()) context->setObjectForKey(shareKey, Value("shrkey"));
    if (error) context->setObjectForKey(Value(error), Value("error"));
    Value key = syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    if (auto slot = slotHolding(source, key.isString() ? key.str() : std::string())) {
        context->setObjectForKey(Value(*slot), Value("slot"));
    }
    Ref<KXDataStore> self = std::static_pointer_cast<KXDataStore>(shared_from_this());
    plat::performOnMainThread([self, context] { self->performNotifyWithContext(context); }, false);
}

void KXDataStore::performNotifyWithContext(const Ref<Dictionary>& context) {
    if (!context) return;
    Value sourceId = context->objectForKey("srckey");
    Value shareKey = context->objectForKey("shrkey");
    Ref<Error> error = context->objectForKey("error").as<Error>();
    Value key = syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    if (key.isAbsent()) return;
    Value slot = context->objectForKey("slot");
    // Copies: observers that register or leave while being told do not change this delivery.
    std::vector<Ref<Object>> targets;
    {
        // The observers of the configuration the source belongs to; they are told with the
        // configuration on screen as it is.
        KXConfigManager::SlotFocus focus(slot.isString() ? std::optional<std::string>(slot.str()) : std::nullopt);
        KXLogAfterLock logAfter;
        std::lock_guard guard(storeLock());
        auto observers = activeObservers();
        auto ids = activeObservedIds();
        if (!observers || !ids) return;
        for (std::size_t i = 0; i < observers->count() && i < ids->count(); ++i) {
            if (ids->objectAtIndex(i) != key) continue;
            auto entry = observers->objectAtIndex(i).as<KXWeakObserver>();
            if (Ref<Object> o = entry ? entry->target.lock() : nullptr) targets.push_back(std::move(o));
        }
        dropStaleObserversLocked();
    }
    for (const Ref<Object>& o : targets) {
        auto* listener = dynamic_cast<KXOnDataSourceUpdatedListener*>(o.get());
        if (!listener) continue;
        if (error) {
            listener->onDataSourceFailedWithShareKey(sourceId, shareKey, error);
        } else {
            listener->onDataSourceUpdatedWithShareKey(sourceId, shareKey);
        }
    }
}

}  // namespace kx
