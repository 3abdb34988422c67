#pragma once
// The contract every data source keeps with the data store and the screens: which source id
// and share key it was made for, whether its document can be had now, how it loads, and where
// its items lie. Classes that keep it also declare the protocol name "KXDataSource", so that
// screens and lookups can test for it by name and read its keys by key-value coding.
#include "platform/runtime/Value.h"

namespace kx {

class Error;

inline constexpr const char* kKXDataSource = "KXDataSource";

class KXDataSource {
public:
    virtual ~KXDataSource() = default;

    virtual Value sourceId() const = 0;
    virtual void setSourceId(const Value& sourceId) = 0;
    virtual Value shareKey() const = 0;
    virtual void setShareKey(const Value& shareKey) = 0;
    // Connectivity requirement code: 0 none, 1 network or a cached copy, 2 network,
    // 3 Wi-Fi or a cached copy, 4 Wi-Fi.
    virtual unsigned connectivityRequired() const = 0;
    virtual bool dataAvailable() = 0;
    virtual std::string unavailableReason() = 0;

    // Takes the configured properties (already macro-resolved by the store) and starts the
    // first load.
    virtual void initializeDataSourceWithProperties(const Value& properties) = 0;
    // When items were last assigned; absent before the first load.
    virtual Value lastUpdate() const = 0;
    virtual void setLastUpdate(const Value& date) = 0;
    virtual bool isLoading() const = 0;
    virtual void setIsLoading(bool loading) = 0;
    // Load on a worker thread (true) or on the calling thread (false).
    virtual bool processAsynchronous() const = 0;
    virtual void setProcessAsynchronous(bool asynchronous) = 0;
    // Loads again, bypassing the cache.
    virtual void reload() = 0;
    // Where the item list lies inside the source, and which key identifies an item.
    virtual Value rootKeyPath() const = 0;
    virtual Value itemIdKeyPath() const = 0;

    // Optional: context properties from a screen; the source reloads when they change what it
    // loads. Sources that do not take them answer false.
    virtual bool answersApplyDataSourceContextProperties() const { return false; }
    virtual void applyDataSourceContextProperties(const Value& properties) { (void)properties; }
    // Optional: the category of managed items joined into the items.
    virtual Value managedItemCategory() const { return {}; }

    // Why the last load failed (its items are the ones before it); null after a good load.
    virtual Ref<Error> lastError() const { return nullptr; }
    // A synchronous caller found the source loading: make the items current before returning.
    virtual void finishLoadingSynchronously() {}
};

}  // namespace kx
