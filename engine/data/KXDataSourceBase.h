#pragma once
// The life cycle that every document-backed data source shares. A source receives its
// configured properties once, loads on a short-lived named thread of its own (or on the
// caller's thread when asked to be synchronous), fetches its document through the resource
// manager under its cache policy and expiry, lets its kind turn the bytes into a result, and
// publishes that result on the main thread, where it sets its last-update time and has the
// data store tell the observers.
//
// A synchronous source loads on the caller's thread, but the main thread never waits on a
// server: there a load that would ask one (not a bundle resource, a file or a readable cached
// copy) goes on on the source's loading thread as an asynchronous source's does, the caller
// gets the source as it is (empty, or with its last result), and the observers hear of the
// result when it is published.
//
// Three rules keep the published items sound:
// - Nothing here ever waits on the main thread. A load asked for while another runs
//   supersedes it: every load carries a generation number, and a result whose generation is
//   no longer the source's own is dropped, so an older load can never publish last.
// - A load that fails (no data, or data that does not parse) keeps the last good result,
//   records `lastError` and notifies the observers as a failure.
// - The loading thread works on a snapshot of what the kind needs, taken when the load starts;
//   published results are swapped under a lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/KXDataSource.h"
#include "platform/foundation/Condition.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;
class Error;

class KXDataSourceBase : public Object, public KXDataSource {
    KX_DECLARE_CLASS(KXDataSourceBase)

public:
    // The number of 0.1-second periods after which a load in progress counts as stuck: a
    // reload asked for later supersedes it instead of being ignored.
    static constexpr int kIsLoadingTimeout = 100;

    KXDataSourceBase(int policy, double expiry);
    ~KXDataSourceBase() override;

    // ---- configuration keys ----
    Value dataUrl_;  // resource id or URL string, or a KXURL
    // The URL the last load put in dataUrl_, and the same with its values kept apart.
    Value loadedUrl_;
    Value markedUrl_;
    int policy_;
    double expiry_;
    std::optional<std::string> itemIdKeyPath_;
    std::optional<std::string> managedItemCategory_;

    // ---- KXDataSource ----
    Value sourceId() const override;
    void setSourceId(const Value& sourceId) override;
    Value shareKey() const override;
    void setShareKey(const Value& shareKey) override;
    unsigned connectivityRequired() const override { return 1; }
    bool dataAvailable() override;
    std::string unavailableReason() override;
    void initializeDataSourceWithProperties(const Value& properties) override;
    Value lastUpdate() const override;
    void setLastUpdate(const Value& date) override;
    bool isLoading() const override { return isLoading_.load(); }
    void setIsLoading(bool loading) override;
    bool processAsynchronous() const override { return processAsynchronous_.load(); }
    void setProcessAsynchronous(bool asynchronous) override { processAsynchronous_ = asynchronous; }
    void reload() override;
    Value itemIdKeyPath() const override;
    Value managedItemCategory() const override;
    bool answersApplyDataSourceContextProperties() const override { return true; }
    void applyDataSourceContextProperties(const Value& properties) override;
    Ref<Error> lastError() const override;
    void finishLoadingSynchronously() override;

    Value dataUrl() const;
    bool forceReload() const { return forceReload_.load(); }
    // Calls `then` on the main thread once the load in progress has published its result or
    // failed, after the observers were told; queued at once when none is in progress. For a caller
    // on the main thread that reads the result itself rather than observing the source. The
    // calls run in the order they were asked for.
    void afterLoad(std::function<void()> then);
    // The generation of the newest load started (0 before the first).
    std::uint64_t generation() const { return generation_.load(); }

protected:
    // What a kind's parse made of the bytes. A failed outcome keeps the published result.
    struct LoadOutcome {
        Value result;
        bool failed = false;
        Ref<Error> error;
    };
    // Runs on the loading thread with the fetched bytes (a Data value) and the character set
    // the server named for them (a string, absent when it named none).
    using Parser = std::function<LoadOutcome(const Value& data, const Value& charset)>;
    // Runs on the loading thread in place of the fetch, for a kind that makes its result
    // itself (stored items, files, the log, generated samples).
    using LocalLoader = std::function<LoadOutcome()>;

    // ---- what each kind supplies ----
    // The loading thread's name ("KXFeed parse thread").
    virtual std::string loadThreadName() const = 0;
    // Captures, on the thread that starts the load, what parsing needs.
    virtual Parser makeParser() = 0;
    // A kind without a document answers its loader here, captured likewise; null: fetch.
    virtual LocalLoader makeLocalLoader() { return nullptr; }
    // The result when there is no URL to fetch (not a failure).
    virtual Value emptyResult() const = 0;
    // Sets the published result (items, root or data) and answers it.
    virtual void publishResult(const Value& result) = 0;
    // The published result when a context change asks for a new load.
    virtual void clearPublishedResult() = 0;
    // Whether context properties change what is loaded.
    virtual bool contextRequiresReload(const Ref<Dictionary>& properties) = 0;
    // Whether an empty URL (after resolution) still goes to the resource manager.
    virtual bool fetchesEmptyUrl() const { return false; }
    // Whether the kind's own loader waits on a server or on another thread's answer (then the
    // main thread does not run it).
    virtual bool localLoaderWaitsOnPeer() const { return false; }
    // Log lines of the kind, all at level 3. The processing line takes the resolved URL.
    virtual const char* processingLogFormat() const { return nullptr; }
    virtual void logInitialize(const Value& properties) { (void)properties; }
    virtual void logReload() {}
    virtual void logPublish(const Value& result) { (void)result; }
    virtual void logEmptyContext();
    virtual void logContextWithoutReload();
    virtual void logContextApplied(const Ref<Dictionary>& properties);
    // Before an asynchronous first load detaches its thread.
    virtual void willStartAsynchronousInitialLoad() {}
    // After a failed load, which kept the published result: a kind whose result must never be
    // absent puts its empty result in place when nothing was published yet.
    virtual void settleAfterFailure() {}
    // Joins stored managed items (when a category is given) and viewed marks (when the source
    // id is) into a non-empty list, in place, on the loading thread. Viewed marks of items the
    // list lacks are pruned only while no context narrowed the source.
    virtual void joinItems(const Ref<Array>& items, const Value& itemIdKeyPath, const Value& category,
                           const Value& sourceId, const Value& shareKey) const;

    // The published result is swapped under this lock; kinds read and write it under it.
    mutable plat::Mutex publishLock_;

private:
    struct LoadTicket;

    // Starts a load of the current dataUrl, superseding any load in progress.
    void startLoad(bool asynchronous);
    static void runLoad(const Weak<KXDataSourceBase>& weak, const std::shared_ptr<LoadTicket>& ticket);
    // Resolves the ticket's URL; an outcome when there is nothing to fetch.
    static std::optional<LoadOutcome> resolveUrl(LoadTicket& ticket);
    static LoadOutcome fetchAndParse(LoadTicket& ticket);
    // Whether the load, asked for synchronously, would have the main thread wait on a server or
    // on another thread.
    static bool waitsOnPeer(const LoadTicket& ticket);
    // The cache policy and expiry the ticket's load goes by.
    static std::pair<int, double> cachingOf(const LoadTicket& ticket);
    // Whether a resolved URL names a server (a copy of its document may still serve).
    static bool namesServer(const Value& resolvedUrl);
    // Goes on with the load on the loading thread; false when that thread could not start.
    static bool continueOnLoadingThread(const Weak<KXDataSourceBase>& weak, const std::shared_ptr<LoadTicket>& ticket);
    static void finishLoad(const Weak<KXDataSourceBase>& weak, const std::shared_ptr<LoadTicket>& ticket,
                           const LoadOutcome& outcome);
    void done(const LoadTicket& ticket, const LoadOutcome& outcome);
    void applyProperties(const Value& properties);

    Value sourceId_;
    Value shareKey_;
    Value lastUpdate_;
    Ref<Error> lastError_;
    std::atomic<bool> isLoading_{false};
    std::atomic<bool> processAsynchronous_{true};
    std::atomic<bool> forceReload_{false};
    // Context properties reloaded the source: its lists may leave out items that still exist.
    std::atomic<bool> contextApplied_{false};
    // Initialized with other properties than its definition's own (a macro resolved in the URL
    // or the properties, or a context laid over them): its loads may leave items out.
    std::atomic<bool> propertiesNarrowed_{false};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<double> loadStarted_{0};
    // The load in progress runs on the loading thread and asks its server: a synchronous request
    // made meanwhile on the main thread waits for the same result instead of asking the server
    // again.
    std::atomic<bool> serverLoadRunning_{false};
    // The load in progress is a reload on the loading thread, which passes by the cached copy.
    std::atomic<bool> forcedLoadRunning_{false};
    plat::Condition loadedSignal_{"a data source's load published on the main thread"};
    std::vector<std::function<void()>> afterLoad_;
    plat::Mutex startLock_;
};

}  // namespace kx
