#pragma once
// The data store: the current configuration's data-source definitions, the live sources made
// from them (one per source id and share key), the marks of sources to reload at their next
// use, and the observers waiting for a source's items. Every table lives in the configuration
// manager's current-data dictionary ("srcDefs", "sources", "reloadList", "observers",
// "observedIds"), so each configuration has its own and applying one empties them.
//
// Sources are asked for from the main thread and from loading threads, so the tables are
// guarded by one lock, never held while a source initializes or loads. Observers are held
// weakly: a screen that goes away is never called back, and its entries are dropped.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;
class Error;
class KXDataSourceDefinition;

inline constexpr const char* kDefaultShareKey = "shared";

class KXDataStore : public Object {
    KX_DECLARE_CLASS(KXDataStore)

public:
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
    // How long a synchronous request waits, off the main thread, for a load in progress.
    static constexpr double kSynchronousWaitSeconds = 10.0;

    static Ref<KXDataStore> sharedInstance();

    // The current configuration's tables; null when none is current.
    Ref<Dictionary> activeDefinitions();
    Ref<Dictionary> activeSources();
    Ref<Dictionary> reloadList();
    Ref<Array> activeObservers();
    Ref<Array> activeObservedIds();

    // Source id, "_-_", share key (empty or absent: "shared"); absent for an empty source id.
    static Value syntheticKeyForSourceKeyAndShareKey(const Value& sourceId, const Value& shareKey);
    static std::string syntheticKey(std::string_view sourceId, std::string_view shareKey);
    // "id(share)" for log lines and viewed-record categories.
    static std::string readableSyntheticKey(std::string_view syntheticKey);

    // ---- definitions ----
    // Registers the definition under its uid and drops every live source of that uid, whatever
    // its share key, so that the next request builds it anew.
    void addDefinition(const Ref<KXDataSourceDefinition>& definition);
    Ref<KXDataSourceDefinition> getDefinition(const Value& sourceId);
    bool sourceDefined(const Value& sourceId);

    // ---- live sources ----
    // Stores any object as the live source of the key; absent changes nothing.
    void addSourceForKeyWithShareKey(const Value& object, const Value& sourceId, const Value& shareKey);
    // Stores the object as the live source under the synthetic key ("id_-_share"); absent changes nothing.
    void addSourceForSyntheticKey(const Value& object, const Value& syntheticKey);
    // The live object or absent; nothing is created.
    Value sourceForSourceKeyAndShareKey(const Value& sourceId, const Value& shareKey);
    Value sourceForSyntheticKey(const Value& syntheticKey);
    // The live source, else a new uninitialized instance of the definition's class registered
    // under the key, else absent. Such an instance is initialized (and starts loading) at its
    // first request through getSource.
    Value getUninitializedSourceWithShareKey(const Value& sourceId, const Value& shareKey);

    // The live source, created from its definition (with its properties and the context
    // macro-resolved against the item and key) when there is none, reloaded or rebuilt when it
    // was marked. A synchronous request returns the source with its items loaded.
    Value getSourceSynchronousWithShareKeyAndContextForItemAndKey(const Value& sourceId, bool synchronous,
                                                                 const Value& shareKey, const Value& context,
                                                                 const Value& item, const Value& key);
    Value getSourceWithShareKey(const Value& sourceId, const Value& shareKey);
    Value getSynchronousSourceWithShareKey(const Value& sourceId, const Value& shareKey);
    Value getSourceWithShareKeyAndContextForItemAndKey(const Value& sourceId, const Value& shareKey,
                                                       const Value& context, const Value& item, const Value& key);
    Value getSynchronousSourceWithShareKeyAndContextForItemAndKey(const Value& sourceId, const Value& shareKey,
                                                                  const Value& context, const Value& item,
                                                                  const Value& key);

    // From the first key under which the object is live; absent when it is not.
    Value getSourceIdForSource(const Value& source);
    Value getShareKeyForSource(const Value& source);
    Value getSyntheticKeyForSource(const Value& source);

    // Marks the live source (an empty share key: every live share of the id) to reload, or be
    // rebuilt, at its next request without a context.
    void markReloadForSourceWithShareKey(const Value& sourceId, const Value& shareKey);
    void removeSourceWithShareKey(const Value& sourceId, const Value& shareKey);
    // Stops every observation and empties the definitions, the live sources and the marks.
    void removeAllObjects();

    // The share key of the instance that holds the source as the context, resolved against the
    // item and key, makes it: the share key (empty: "shared") followed by a digest of the
    // resolved context, or the share key alone when there is no context. Lists that draw on one
    // source through contexts of their own (an editor's legal values) each get their own
    // instance under it, so that one context never takes the place of another in the instance
    // that others show, and each context is loaded once however many ask for it.
    Value shareKeyForContextWithItemAndKey(const Value& sourceId, const Value& shareKey, const Value& context,
                                           const Value& item, const Value& key);

    // Hands the context, resolved against the item and key, to the source's
    // applyDataSourceContextProperties:, or sets its values on the source itself.
    void applyContextToSourceWithItemAndKey(const Value& context, const Value& source, const Value& item,
                                            const Value& key);

    // ---- observers (objects that adopt KXOnDataSourceUpdatedListener) ----
    // Registers the observer once per source and share key; creates and starts the source
    // when it is not live yet.
    void notifyWhenDataSourceUpdatedForSourceWithShareKey(const Ref<Object>& observer, const Value& sourceId,
                                                          const Value& shareKey);
    void stopNotifyingWhenDataSourceUpdatedForSourceWithShareKey(const Ref<Object>& observer, const Value& sourceId,
                                                                 const Value& shareKey);
    void stopNotifyingAllObserversOfSyntheticKey(const Value& syntheticKey);
    void stopNotifyingAllObserversOfDataSourceIdWithShareKey(const Value& sourceId, const Value& shareKey);
    void stopNotifyingAllObserversOfDataSource(const Value& source);
    void stopNotifyingObserverByAnyDataSource(const Ref<Object>& observer);
    void stopNotifyingAllObserversOfAllDataSources();
    bool objectIsAlreadyObservingSourceWithShareKey(const Ref<Object>& observer, const Value& sourceId,
                                                    const Value& shareKey);
    std::size_t indexOfObjectWithSyntheticKey(const Ref<Object>& observer, const Value& syntheticKey);

    // Called by a source when its items changed (or, with an error, when a load failed and it
    // kept its items): the observers of the key hear it on the main thread. The source given is
    // looked for in every configuration's tables: its observers are those of the configuration it
    // belongs to (loaded for the master while another configuration shows, say), whichever is
    // on screen when it ends. Without one (or one no table holds), the current configuration's.
    void notifyObserversOfDataSourceUpdateWithShareKey(const Value& sourceId, const Value& shareKey,
                                                       const Ref<Object>& source = nullptr);
    void notifyObserversOfDataSourceFailureWithShareKey(const Value& sourceId, const Value& shareKey,
                                                        const Ref<Error>& error, const Ref<Object>& source = nullptr);
    // The main-thread half: {"srckey", "shrkey"[, "error"][, "slot"]}.
    void performNotifyWithContext(const Ref<Dictionary>& context);

    // A set-up held back until values it reads have come (the store's own).
    struct HeldSetUp;

private:
    Value createSource(const Ref<KXDataSourceDefinition>& definition, const Value& sourceId,
                       const std::string& shareKey, const std::string& syntheticKey, bool synchronous,
                       const Value& context, const Value& item, const Value& key, const Value& replaced,
                       const Value& existing = {}, const std::vector<Weak<Object>>& waited = {});
    // Whether the set-up (or a context) is held back until the sources still loading that its
    // properties read (`arriving`) have loaded; those the set-up waited for already are not
    // waited for again.
    bool holdSetUp(const std::shared_ptr<HeldSetUp>& held, const std::vector<Ref<Object>>& arriving);
    // Sets up a source whose set-up was held back (or gives it its held context), on this
    // thread, if no one has yet.
    void setUpHeldSource(const Ref<Object>& object, std::optional<bool> synchronous);
    // On the main thread, a source whose set-up is held takes a context into its set-up, and
    // nothing else is asked of it: true. Off it, the set-up is done now, here: false.
    bool keepsSetUpHeld(const Ref<Object>& object, bool synchronous, const Ref<Dictionary>& context,
                        const Value& item, const Value& key);
    // Resolves the context against the item and key and hands it to the source: held back as a
    // set-up is when it read values still loading.
    void applyContext(const Ref<Object>& object, const Value& context, const Value& item, const Value& key,
                      bool setsUndeclared, const std::vector<Weak<Object>>& waited = {});
    void dropStaleObserversLocked();
    // The slot whose live sources hold the object under the key, or none.
    static std::optional<std::string> slotHolding(const Ref<Object>& source, const std::string& syntheticKey);
};

}  // namespace kx
