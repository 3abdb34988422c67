#pragma once
// Log lines and analytics events become small records, gathered in one batch in memory and
// written as one JSON file per batch into Documents/kxlog, from where the upload thread sends
// them. The logger also keeps the crash marker and the provisional "App quit" record by which
// the next launch tells an orderly end from an unexpected one. All state is class-wide.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/KXLog.h"
#include "platform/runtime/Value.h"

namespace kx {

class Dictionary;
class KXLogHost;

inline constexpr const char* kKXLogDir = "kxlog";

// Analytics events, identified by their format text.
inline constexpr const char* kKXAnalyticLogFilesDeleted = "Max log files exceeded, %@ files deleted.";
inline constexpr const char* kKXAnalyticAppStart = "App start:\n%@";
inline constexpr const char* kKXAnalyticAppInitialize = "First time initialization";
inline constexpr const char* kKXAnalyticAppRestore = "App restore detected";
inline constexpr const char* kKXAnalyticAppUpgrade = "Upgrade version: from %@ to %@";
inline constexpr const char* kKXAnalyticAppReset = "App reset";
inline constexpr const char* kKXAnalyticAppSleep = "App sleep: awake for %@ seconds.";
inline constexpr const char* kKXAnalyticAppWake = "App wake: asleep for %@ seconds.";
inline constexpr const char* kKXAnalyticAppQuit = "App quit";
inline constexpr const char* kKXAnalyticAppMemoryWarning = "App memory warning";
inline constexpr const char* kKXAnalyticConfigSwitch = "Switch config (%@): old - %@, new - %@";
inline constexpr const char* kKXAnalyticConfigStart = "Config start: %@";
inline constexpr const char* kKXAnalyticConfigUpdate = "Config update: %@, from %@ to %@";
inline constexpr const char* kKXAnalyticConfigWake = "Config wake: %@";
inline constexpr const char* kKXAnalyticProcessPush = "Process push payload: %@";
inline constexpr const char* kKXAnalyticProcessPull = "Process pull payload: %@";
inline constexpr const char* kKXAnalyticProcessUrl = "Process openURL: %@";
inline constexpr const char* kKXAnalyticViewAppear = "View appear: %@\nSource: %@\nItem: %@";
inline constexpr const char* kKXAnalyticViewDisappear = "View disappear: %@\nSource: %@\nItem: %@\nVisible duration: %@ sec";
inline constexpr const char* kKXAnalyticViewCreate = "View create: %@";
inline constexpr const char* kKXAnalyticViewDestroy =
    "View destroy: %@\nLifetime visible duration: %@\nLifetime duration: %@\n";
inline constexpr const char* kKXAnalyticActionTab = "Select tab: host %@, selected %@";
inline constexpr const char* kKXAnalyticActionInvoke = "Action invoked: %@\nType: %@\nItem: %@\nParameters:\n%@";
inline constexpr const char* kKXAnalyticActionCancel = "Action canceled: %@";
inline constexpr const char* kKXAnalyticUserData = "User Data: \n%@";
// Reported with literal text: no constant of its own.
inline constexpr const char* kKXAnalyticUnexpectedTermination = "Unexpected termination detected";
inline constexpr const char* kKXAnalyticLocationChange = "Location change: from %@ to %@";

class KXLogger {
public:
    // Upload and batching settings (the application delegate replaces them from the master
    // configuration; the upload thread reads them without a lock).
    static int sleepInterval();
    static void setSleepInterval(int v);
    static int logRecordBatchSize();
    static void setLogRecordBatchSize(int v);
    static int logWWANSleepInterval();
    static void setLogWWANSleepInterval(int v);
    static int logWiFiSleepInterval();
    static void setLogWiFiSleepInterval(int v);
    static int logWiFiSendBatchSize();
    static void setLogWiFiSendBatchSize(int v);
    static int logMaxFiles();
    static void setLogMaxFiles(int v);

    // The application's facts; installing null puts the defaults back.
    static void setHost(std::shared_ptr<KXLogHost> host);
    static std::shared_ptr<KXLogHost> host();

    // Runs once per process: builds the batch and the analytics table, creates the log folder
    // and starts the upload when storage credentials are configured. Later calls answer the
    // first call's result.
    static bool setupLogging();
    static std::string bucketName();
    static std::string bucketPath();

    // Records are stamped with the date and configuration, then added to the batch; the batch
    // is written when it is full or when a flush is asked for. Before set-up they are dropped.
    static void addLogRecordFlushNow(const Ref<Dictionary>& record, bool flushNow);
    // Answers the written file's path when this call wrote one.
    static std::optional<std::string> addLogRecordNowWithLockFlushNow(const Ref<Dictionary>& record, bool withLock,
                                                                      bool flushNow);
    // Writes the pending records now; answers the file's path, none when nothing was written
    // (no records, the opt-in declined, or the write failed). While the opt-in is declined the
    // newest 1000 records wait in memory.
    static std::optional<std::string> flushLogNow();
    // The records a write that failed left waiting in memory for the next one (none once a write
    // succeeds; those a declined opt-in keeps are no failure and not counted).
    static std::size_t unwrittenLogRecords();

    static void logProvisionalQuit();
    static void cancelProvisionalQuit();
    static void watchForCrash();
    static void stopWatchingForCrash();
    static void checkIfCrashed();

    // The analytics event code of a format text (0 when it is not one).
    static std::int64_t analyticCode(std::string_view format);
    // The log folder and crash-marker paths.
    static std::string logDirectory();
    static std::string crashMarkerPath();

    // Forgets every class-wide state so that a test can set up again.
    static void resetForTesting();
};

// The analytics entry point of every subsystem (log lines go through _KXLogVerbose, KXLog.h).
void KXLogAnalyticVerboseArgs(std::string_view format, std::span<const Value> args);

template <class... A>
void _KXLogAnalyticVerbose(std::string_view format, const A&... args) {
    const Value values[] = {Value(args)..., Value()};
    KXLogAnalyticVerboseArgs(format, std::span<const Value>(values, sizeof...(A)));
}

// A URL's user and password are not for whoever reads the lines (the console, the records sent
// away): each "scheme://user:password@host" in `text` is written "scheme://***@host". Every
// console line goes through it (KXLogConsole), and every argument of a record.
std::string KXLogWithoutUserInfo(std::string text);
// The same through a value written to a record or a trace: each string, at any depth of its
// lists and dictionaries (keys too), without the user info of the URLs it holds. Anything else
// is kept as it is.
Value KXLogWithoutUserInfo(const Value& value);

}  // namespace kx
