// The log upload: the batch files in Documents/kxlog go to the object-storage bucket, oldest
// first, from one thread that paces itself by the network it can reach. A file leaves the
// folder only once the service has confirmed it, when the folder overflows, or when the user
// opts out.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXAppDelegateInternal.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/http/KXReachability.h"
#include "engine/http/KXStorageObjectRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"

namespace kx {

namespace {

struct QueueEntry {
    std::string path;
    Date lastModDate;
};

// Oldest first; names break ties so that the order is the same on every run.
bool logQueueSort(const QueueEntry& a, const QueueEntry& b) {
    if (a.lastModDate != b.lastModDate) return a.lastModDate.sinceReferenceDate < b.lastModDate.sinceReferenceDate;
    return a.path < b.path;
}

bool isLogFileName(const std::string& name) { return std::count(name.begin(), name.end(), '-') == 2; }

// The log bucket's name and path, as the application's settings give them: configured text.
std::string resolved(const std::string& text) {
    Value v = KXMacroManager::sharedInstance()->resolveMacro(Value::configured(text));
    return v.isString() ? v.str() : text;
}

}  // namespace

bool KXAppDelegate::startLogUpload(const std::string& accessKey, const std::string& secretKey) {
    static std::once_flag started;
    bool result = false;
    Weak<KXAppDelegate> weak = std::static_pointer_cast<KXAppDelegate>(self());
    std::call_once(started, [&] {
        KXStorageRequest::setSharedAccessKey(accessKey);
        KXStorageRequest::setSharedSecretAccessKey(secretKey);
        result = plat::Thread::detach("KXAppDelegate processLogs thread", [weak] {
            // The thread lives as long as the application; it holds the delegate only per cycle.
            while (plat::Thread::pause(KXLogger::sleepInterval())) {
                auto d = weak.lock();
                if (d) d->processLogsCycle();
            }
        });
    });
    return result;
}

void KXAppDelegate::processLogs() {
    while (plat::Thread::pause(KXLogger::sleepInterval())) processLogsCycle();
}

void KXAppDelegate::processLogsCycle() {
    try {
        if (!optedIn) {
            KXLogger::setSleepInterval(60);
            return;
        }
        std::string bucketName = KXLogger::bucketName();
        auto reach = KXReachability::reachabilityWithHostName(bucketName + "." + KXStorageRequest::S3Host());
        unsigned batchSize = 0;
        int interval = KXLogger::logWWANSleepInterval();
        if (reach && reach->isReachableViaWiFi()) {
            interval = KXLogger::logWiFiSleepInterval();
            batchSize = static_cast<unsigned>(std::max(0, KXLogger::logWiFiSendBatchSize()));
        } else if (reach && reach->isReachableViaWWAN()) {
            batchSize = 1;
        }
        KXLogger::setSleepInterval(interval);
        if (batchSize == 0) return;

        std::string bucket = resolved(bucketName);
        std::string bucketPath = resolved(KXLogger::bucketPath());
        std::string folder = KXLogger::logDirectory();
        for (const std::string& name : getNextLogBatch(batchSize)) {
            if (!isLogFileName(name)) continue;
            std::string path = folder + "/" + name;
            auto request =
                KXStorageObjectRequest::PUTRequestForFileWithBucketKey(path, bucket, bucketPath + "/" + name + ".js");
            request->startSynchronous();
            if (Ref<Error> error = request->error()) {
                KXLogConsole(error->localizedDescription());
                return;
            }
            // A file sent that stays is sent again next time: said, so the copies are explained.
            if (Ref<Error> error; !plat::FileManager::removeItemAtPath(path, &error)) {
                KXLogConsole("Unable to delete a log file sent: " + name + " (" +
                             (error ? error->localizedDescription() : path) + ")\n");
            }
        }
    } catch (const Exception& e) {
        KXLogConsole("ProcessLog exception: " + e.name() + "\n" + e.reason());
    }
}

std::vector<std::string> KXAppDelegate::getNextLogBatch(unsigned count) {
    std::string folder = KXLogger::logDirectory();
    auto names = plat::FileManager::contentsOfDirectoryAtPath(folder);
    if (!names || names->empty()) return {};
    std::vector<QueueEntry> queue;
    for (const auto& name : *names) {
        auto attrs = plat::FileManager::attributesOfItemAtPath(folder + "/" + name);
        if (!attrs) continue;
        queue.push_back({name, attrs->modificationDate});
    }
    std::sort(queue.begin(), queue.end(), logQueueSort);
    unsigned maxFiles = static_cast<unsigned>(KXLogger::logMaxFiles());
    if (queue.size() > maxFiles) {
        std::size_t excess = queue.size() / 2;
        std::int64_t removed = 0;
        for (std::size_t i = 0; i < excess; ++i) removed += plat::FileManager::removeItemAtPath(folder + "/" + queue[i].path) ? 1 : 0;
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(excess));
        // The files that went, not those meant to.
        _KXLogAnalyticVerbose(kKXAnalyticLogFilesDeleted, removed);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < queue.size() && i < count; ++i) out.push_back(queue[i].path);
    return out;
}

bool KXAppDelegate::deleteLogs(std::string* why) { return app_internal::deleteLogs(why); }

}  // namespace kx
