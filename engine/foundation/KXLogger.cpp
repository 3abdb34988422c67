#include "engine/foundation/KXLogger.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/JZJsonWriter.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogLineKeeper.h"
#include "engine/foundation/KXLogRepeats.h"
#include "engine/foundation/KXLogShown.h"
#include "platform/device/Device.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

// Plain integers, as the upload thread reads them without a lock.
std::atomic<int> gSleepInterval{30};
std::atomic<int> gLogRecordBatchSize{200};
std::atomic<int> gLogWWANSleepInterval{30};
std::atomic<int> gLogWiFiSleepInterval{15};
std::atomic<int> gLogWiFiSendBatchSize{25};
std::atomic<int> gLogMaxFiles{200};

// Records kept while the user has declined the opt-in, or while writes fail (the newest).
constexpr std::size_t kMaxHeldRecords = 1000;

// The logger's state is never destroyed: a thread the application detached may log while the
// process's static objects are torn down at exit.
std::atomic<std::shared_ptr<KXLogHost>>& currentHost() {
    static auto* h = new std::atomic<std::shared_ptr<KXLogHost>>(std::make_shared<KXLogHost>());
    return *h;
}

const std::unordered_map<std::string_view, std::int64_t>& analyticTable() {
    static const auto& table = *new std::unordered_map<std::string_view, std::int64_t>{
        {kKXAnalyticLogFilesDeleted, 50},
        {kKXAnalyticAppStart, 100},
        {kKXAnalyticAppInitialize, 110},
        {kKXAnalyticAppRestore, 115},
        {kKXAnalyticAppUpgrade, 120},
        {kKXAnalyticAppReset, 130},
        {kKXAnalyticAppSleep, 140},
        {kKXAnalyticAppWake, 150},
        {kKXAnalyticAppQuit, 160},
        {kKXAnalyticUnexpectedTermination, 170},
        {kKXAnalyticAppMemoryWarning, 180},
        {kKXAnalyticConfigSwitch, 200},
        {kKXAnalyticConfigStart, 210},
        {kKXAnalyticConfigUpdate, 220},
        {kKXAnalyticConfigWake, 230},
        {kKXAnalyticProcessPush, 300},
        {kKXAnalyticProcessPull, 310},
        {kKXAnalyticProcessUrl, 320},
        {kKXAnalyticViewAppear, 400},
        {kKXAnalyticViewDisappear, 410},
        {kKXAnalyticViewCreate, 420},
        {kKXAnalyticViewDestroy, 430},
        {kKXAnalyticActionTab, 500},
        {kKXAnalyticActionInvoke, 510},
        {kKXAnalyticActionCancel, 520},
        {kKXAnalyticLocationChange, 600},
        {kKXAnalyticUserData, 700},
    };
    return table;
}

// Class-wide state made by set-up; guarded by the logger lock.
struct State {
    plat::Mutex lock;  // the logger lock: batch, file counter, provisional-quit path
    bool setUp = false;
    bool setupResult = false;
    Ref<Dictionary> batch;
    long fileCounter = 0;
    std::optional<std::string> provisionalQuitPath;
    // The quit record when it could not be written (the user declined the opt-in): it waits in
    // the batch, and a return to the foreground takes it out again.
    Ref<Dictionary> provisionalQuitRecord;
    // Records added since the last write failed; none failed: absent. The next automatic write
    // waits for a batch's worth of them rather than trying again with every record.
    std::optional<std::size_t> addedSinceFailure;
    std::string bucketName;
    std::string bucketPath;
};
State& state() {
    static auto* s = new State;
    return *s;
}
plat::Mutex& setupMutex() {
    static auto* m = new plat::Mutex;
    return *m;
}

std::string withNewline(std::string_view format) {
    std::string f(format);
    if (f.empty() || f.back() != '\n') f += '\n';
    return f;
}

// Many failures have no reason beyond their description: a "Reason: %@" line of the format
// whose argument is absent or empty is left out of what is shown, rather than read
// "Reason: (null)", which looks like a fault of its own. The record keeps format and arguments.
std::string withoutEmptyReason(const std::string& fmt, std::span<const Value> args, std::vector<Value>& kept) {
    constexpr std::string_view kReason = "\nReason: %@\n";
    const std::size_t at = fmt.find(kReason);
    if (at == std::string::npos) return fmt;
    std::size_t index = 0;
    for (std::size_t i = 0; i + 1 < at; ++i) {
        if (fmt[i] != '%') continue;
        if (fmt[i + 1] == '@') ++index;
        ++i;
    }
    if (index >= args.size()) return fmt;
    const Value& reason = args[index];
    if (!reason.isAbsent() && !(reason.isString() && reason.str().empty())) return fmt;
    kept.assign(args.begin(), args.end());
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(index));
    return fmt.substr(0, at) + fmt.substr(at + kReason.size() - 1);
}

// One console line: the message (whose format had a newline appended for the records) ends
// with exactly one, not with a blank line after it.
std::string consoleLine(const char* prefix, std::string_view message) {
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::string line = prefix;
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

std::size_t countPlaceholders(std::string_view format) {
    std::size_t n = 0;
    for (std::size_t i = format.find("%@"); i != std::string_view::npos; i = format.find("%@", i + 2)) ++n;
    return n;
}

// A value's text. An object whose description raises is named by its class instead: a broken
// argument must not make the log call itself fail.
std::string guardedDescription(const Value& v) {
    try {
        return v.description();
    } catch (const Exception&) {
        return "<" + v.className() + ">";
    }
}

// The arguments as a console line shows them: numbers, dates and absent values as they are (a
// "%d" takes a number), every other value as its text made safe to show and cut to its bound
// (KXLogShownText): a break a value holds is written "\n", and only the format's own breaks, or a
// list's or a dictionary's layout, start continuation lines. A description that raises raises
// here, as it would in the formatting.
std::vector<Value> shownArgs(std::span<const Value> args) {
    std::vector<Value> out;
    out.reserve(args.size());
    for (const Value& v : args) {
        if (v.isAbsent() || v.isNumber() || v.isNull() || v.isDate()) {
            out.push_back(v);
        } else if (const std::string* s = v.string()) {
            out.emplace_back(KXLogShownText(*s));
        } else {
            out.emplace_back(KXLogShownText(v.description(), v.isArray() || v.isDictionary()));
        }
    }
    return out;
}

// The most bytes a record keeps of one argument: a record is sent on, and a megabyte value,
// logged three times, grew the batch by megabytes for one call.
constexpr std::size_t kMostRecordedValueBytes = 16384;

std::string cutForRecord(std::string text) {
    if (text.size() <= kMostRecordedValueBytes) return text;
    std::size_t cut = kMostRecordedValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t whole = text.size();
    text.resize(cut);
    return text + "... [" + std::to_string(whole) + " bytes in all]";
}

// A record keeps its arguments as they were when logged: immutable values as they are,
// dictionaries and arrays as a copy of their JSON form (written as JSON values in the batch
// file), anything else (objects, data, containers JSON cannot hold) as its text. A later change
// of a live object can then neither alter nor break the record.
// Each is kept to its bound: a longer text is cut, a longer list or dictionary kept as its text, cut.
Value snapshot(const Value& v) {
    if (v.isAbsent()) return Value("[nil]");
    if (v.isString() && v.str().find("://") != std::string::npos) {
        return Value(cutForRecord(KXLogWithoutUserInfo(v.str())));
    }
    if (v.isString()) return v.str().size() <= kMostRecordedValueBytes ? v : Value(cutForRecord(v.str()));
    if (v.isNumber() || v.isNull() || v.isDate()) return v;
    if (v.isArray() || v.isDictionary()) {
        JZJsonWriter writer;
        if (std::optional<std::string> text = writer.stringWithFragment(v)) {
            if (text->size() > kMostRecordedValueBytes) return Value(cutForRecord(KXLogWithoutUserInfo(*text)));
            JZJsonParser parser;
            if (Value copy = parser.objectWithString(*text); copy.isArray() || copy.isDictionary())
                return KXLogWithoutUserInfo(copy);
        }
    }
    return Value(cutForRecord(KXLogWithoutUserInfo(guardedDescription(v))));
}

Ref<Array> recordArgs(std::string_view format, std::span<const Value> args) {
    std::size_t n = countPlaceholders(format);
    auto out = Array::make();
    for (std::size_t i = 0; i < n; ++i) out->addObject(i < args.size() ? snapshot(args[i]) : Value("[nil]"));
    return out;
}

// Every record is stamped, the launch's first ones included: the fixed UTC form is written
// directly, since setting up a locale-aware formatter costs the first record milliseconds.
// It reads as "yyyy-MM-dd HH:mm:ss.SSS" in the POSIX locale and GMT, fractions of a
// millisecond dropped; dates outside years 1-9999 go through the formatter.
std::string timestamp() {
    const kx::Date now = plat::Clock::date();
    const double ms = std::floor(now.unixTime() * 1000.0);
    if (ms > -62135596800000.0 && ms < 253402300800000.0) {
        const auto total = checkedInteger<long long>(ms);
        long long seconds = total / 1000;
        long long millis = total % 1000;
        if (millis < 0) {
            millis += 1000;
            --seconds;
        }
        const auto t = static_cast<std::time_t>(seconds);
        std::tm parts{};
        if (::gmtime_r(&t, &parts)) {
            char text[96];  // room for any int the compiler may assume
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                          parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
            return text;
        }
    }
    static plat::DateFormatter* formatter = [] {
        auto* f = new plat::DateFormatter();  // shared for the process; the formatter locks itself
        f->setLocale(plat::Locale::posix());
        f->setTimeZone(plat::TimeZone::gmt());
        f->setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
        return f;
    }();
    return formatter->stringFromDate(now);
}

void putIfPresent(Dictionary& d, const char* key, const Value& v) {
    if (v.isPresent()) d.setObjectForKey(v, key);
}

void stamp(Dictionary& record) {
    auto host = KXLogger::host();
    record.setObjectForKey(Value(timestamp()), "date");
    if (host->hasCurrentConfig()) {
        std::string uid = host->currentConfigUid();
        record.setObjectForKey(Value(uid.empty() ? std::string("[empty]") : uid), "config");
        record.setObjectForKey(Value(std::to_string(host->currentConfigVersion())), "ver");
    } else {
        record.setObjectForKey(Value("[none]"), "config");
        record.setObjectForKey(Value("[none]"), "ver");
    }
}

bool writable(const Value& v) {
    JZJsonWriter writer;
    return writer.stringWithFragment(v).has_value();
}

// Text the writer always takes: bytes that are not UTF-8 become U+FFFD.
Value writableText(const Value& v) {
    std::string text = v.isString() ? v.str() : guardedDescription(v);
    if (!plat::isValidUTF8(text)) text = plat::fromUTF16(plat::toUTF16(text));
    return Value(std::move(text));
}

// The JSON text of the batch. A record the writer cannot handle is repaired rather than costing
// the whole batch: its arguments are written as text, and any other field that cannot be written
// (a format that is not UTF-8) as repaired text. Only a record that stays unwritable after that
// (a key that is not a string, from a caller's own record) is left out.
std::optional<std::string> batchText(const Ref<Dictionary>& batch) {
    {
        JZJsonWriter writer;
        if (auto text = writer.stringWithObject(Value(batch))) return text;
    }
    Ref<Array> log = batch->objectForKey("log").array();
    if (!log) return std::nullopt;
    auto kept = Array::make();
    for (const Value& rec : *log) {
        auto record = rec.dictionary();
        if (!record) continue;
        if (writable(rec)) {
            kept->addObject(rec);
            continue;
        }
        std::vector<std::pair<Value, Value>> repairs;
        for (const auto& [key, value] : record->entries()) {
            if (writable(value)) continue;
            if (key.isString() && key.str() == "args" && value.isArray()) {
                auto textual = Array::make();
                for (const Value& a : *value.array()) textual->addObject(writableText(a));
                repairs.emplace_back(key, Value(textual));
            } else {
                repairs.emplace_back(key, writableText(value));
            }
        }
        for (auto& [key, value] : repairs) record->setObjectForKey(std::move(value), std::move(key));
        if (writable(rec)) kept->addObject(rec);
    }
    batch->setObjectForKey(Value(kept), "log");
    JZJsonWriter retry;
    return retry.stringWithObject(Value(batch));
}

// Console lines of a write that failed, said once the logger lock is let go: the console's sink
// may log, and its line comes back to that lock. Declared before the lock, so that it is let go
// first.
struct Unsaid {
    std::vector<std::string> lines;
    Unsaid() = default;
    Unsaid(const Unsaid&) = delete;
    Unsaid& operator=(const Unsaid&) = delete;
    ~Unsaid() {
        for (const std::string& line : lines) KXLogConsole(line);
    }
};

// Removes the older half of the batches in `dir` (oldest first by date, then name, as the
// upload takes them), never `keep`, the batch just written.
void trimLogDirectoryLocked(const std::string& dir, const std::string& keep, Unsaid& unsaid) {
    auto names = plat::FileManager::contentsOfDirectoryAtPath(dir);
    if (!names) return;
    std::vector<std::pair<double, std::string>> queue;
    for (const std::string& name : *names) {
        if (name == keep) continue;
        auto attributes = plat::FileManager::attributesOfItemAtPath(dir + "/" + name);
        if (attributes) queue.emplace_back(attributes->modificationDate.sinceReferenceDate, name);
    }
    std::sort(queue.begin(), queue.end());
    const std::size_t excess = (queue.size() + 1) / 2;
    std::size_t removed = 0;
    for (std::size_t i = 0; i < excess; ++i) removed += plat::FileManager::removeItemAtPath(dir + "/" + queue[i].second) ? 1 : 0;
    unsaid.lines.push_back(format("Log batches trimmed: %@ of the oldest removed from %@, which keeps at most %@\n",
                                  static_cast<std::int64_t>(removed), dir,
                                  static_cast<std::int64_t>(KXLogger::logMaxFiles())));
}

std::optional<std::string> flushLocked(Unsaid& unsaid) {
    State& s = state();
    if (!s.batch) return std::nullopt;
    Ref<Array> log = s.batch->objectForKey("log").array();
    if (!log || log->empty()) return std::nullopt;
    auto host = KXLogger::host();
    // A declined opt-in keeps the records until the user changes their mind, the newest of
    // them only: memory is not given to records nobody may send.
    if (host->optInAnswered() && !host->optedIn()) {
        while (log->count() > kMaxHeldRecords) log->removeObjectAtIndex(0);
        return std::nullopt;
    }

    std::string name = format("%@-%@-%@", checkedInteger<std::int64_t>(plat::Clock::date().sinceReferenceDate),
                              static_cast<std::int64_t>(s.fileCounter), static_cast<std::int64_t>(random()));
    ++s.fileCounter;
    std::string dir = KXLogger::logDirectory();
    auto entries = plat::FileManager::contentsOfDirectoryAtPath(dir);
    s.batch->setObjectForKey(Value(entries ? static_cast<std::int64_t>(entries->size()) : 0), "queue");
    std::string path = dir + "/" + name;

    auto text = batchText(s.batch);
    bool written = false;
    if (!text) {
        unsaid.lines.emplace_back("Unable to write log records\n");
    } else {
        Ref<Error> error;
        written = plat::FileManager::writeData(Data::fromString(*text), path, true, &error);
        if (!written) {
            if (error) {
                Value reason = error->localizedFailureReason();
                unsaid.lines.push_back(format("Unable to write log records.\nError: %@\nReason: %@\n",
                                                    error->descriptionText(), reason));
            } else {
                unsaid.lines.emplace_back("Unable to write log records\n");
            }
        }
    }
    s.batch->removeObjectForKey(Value("queue"));
    if (!written) {
        // The records wait for the next write, the newest of them within the bound. A path only
        // for a file that is there: a caller must not take a failed write for one.
        if (Ref<Array> kept = s.batch->objectForKey("log").array()) {
            while (kept->count() > kMaxHeldRecords) kept->removeObjectAtIndex(0);
        }
        s.addedSinceFailure = 0;
        return std::nullopt;
    }
    s.batch->setObjectForKey(Value(Array::make()), "log");
    s.addedSinceFailure.reset();
    // The folder is bounded where it is written: with no upload keys, or a bucket out of reach,
    // nothing else ever takes a batch away.
    if (entries && entries->size() + 1 > static_cast<std::size_t>(std::max(1, KXLogger::logMaxFiles()))) {
        trimLogDirectoryLocked(dir, name, unsaid);
    }
    return path;
}

}  // namespace

int KXLogger::sleepInterval() { return gSleepInterval; }
void KXLogger::setSleepInterval(int v) { gSleepInterval = v; }
int KXLogger::logRecordBatchSize() { return gLogRecordBatchSize; }
void KXLogger::setLogRecordBatchSize(int v) { gLogRecordBatchSize = v; }
int KXLogger::logWWANSleepInterval() { return gLogWWANSleepInterval; }
void KXLogger::setLogWWANSleepInterval(int v) { gLogWWANSleepInterval = v; }
int KXLogger::logWiFiSleepInterval() { return gLogWiFiSleepInterval; }
void KXLogger::setLogWiFiSleepInterval(int v) { gLogWiFiSleepInterval = v; }
int KXLogger::logWiFiSendBatchSize() { return gLogWiFiSendBatchSize; }
void KXLogger::setLogWiFiSendBatchSize(int v) { gLogWiFiSendBatchSize = v; }
int KXLogger::logMaxFiles() { return gLogMaxFiles; }
void KXLogger::setLogMaxFiles(int v) { gLogMaxFiles = v; }

void KXLogger::setHost(std::shared_ptr<KXLogHost> host) {
    currentHost().store(host ? std::move(host) : std::make_shared<KXLogHost>());
    KXLogRepeats::forget();
}
std::shared_ptr<KXLogHost> KXLogger::host() { return currentHost().load(); }

std::string KXLogger::logDirectory() { return plat::ApplicationHome::documentsDirectory() + "/" + kKXLogDir; }
std::string KXLogger::crashMarkerPath() { return plat::ApplicationHome::documentsDirectory() + "/kxcf"; }

std::int64_t KXLogger::analyticCode(std::string_view format) {
    const auto& table = analyticTable();
    auto it = table.find(format);
    return it == table.end() ? 0 : it->second;
}

bool KXLogger::setupLogging() {
    State& s = state();
    {
        std::lock_guard lock(s.lock);
        if (s.setUp) return s.setupResult;
    }
    // The host is asked with no lock held: it logs (an identifier it cannot find) and asks the
    // configuration, and a line reaches a sink that may hand it to another thread that sets
    // logging up too. Two first set-ups at once both ask; the first to finish is the one kept.
    analyticTable();
    auto host = KXLogger::host();
    auto batch = Dictionary::make();
    batch->setObjectForKey(Value(Array::make()), "log");
    auto bundle = plat::Bundle::mainBundle();
    plat::Device device = plat::Device::current();
    putIfPresent(*batch, "kxid", host->getKXID());
    putIfPresent(*batch, "kxmaid", host->getKXMAID());
    putIfPresent(*batch, "appid", bundle->objectForInfoDictionaryKey("KXAppId"));
    putIfPresent(*batch, "ver", bundle->objectForInfoDictionaryKey("CFBundleVersion"));
    putIfPresent(*batch, "locale", Value(plat::Locale::current().identifier()));
    putIfPresent(*batch, "model", Value(device.model()));
    putIfPresent(*batch, "systemVersion", Value(device.systemVersion()));

    Value access = host->obfuscatedString("KXOString5");
    Value secret = host->obfuscatedString("KXOString6");
    Value bucket = host->obfuscatedString("KXOString7");
    Value path = host->obfuscatedString("KXOString8");
    auto present = [](const Value& v) { return v.isString() && !v.str().empty(); };

    // Held across the upload's start alone, on purpose: a set-up that comes meanwhile waits for
    // this one's result. The start only hands the keys over and starts the upload's thread.
    // Made before the lock is taken: a folder that cannot be made is said on the console.
    makeFolder(logDirectory());
    std::lock_guard setupLock(setupMutex());
    {
        std::lock_guard lock(s.lock);
        if (s.setUp) return s.setupResult;
        s.batch = batch;
        s.bucketName = bucket.str();
        s.bucketPath = path.str();
    }
    bool result = false;
    if (present(access) && present(secret) && present(bucket) && present(path))
        result = host->startLogUpload(access.str(), secret.str());
    std::lock_guard lock(s.lock);
    s.setUp = true;
    s.setupResult = result;
    return result;
}

std::string KXLogger::bucketName() {
    std::lock_guard lock(state().lock);
    return state().bucketName;
}

std::string KXLogger::bucketPath() {
    std::lock_guard lock(state().lock);
    return state().bucketPath;
}

void KXLogger::addLogRecordFlushNow(const Ref<Dictionary>& record, bool flushNow) {
    addLogRecordNowWithLockFlushNow(record, true, flushNow);
}

std::optional<std::string> KXLogger::addLogRecordNowWithLockFlushNow(const Ref<Dictionary>& record, bool withLock,
                                                                     bool flushNow) {
    if (!record) return std::nullopt;
    // Every record written passes here: a URL's user and password in any of its values (an
    // action's parameters, a repeated line's text) stay out of what is kept and sent away.
    const Ref<Dictionary> kept = KXLogWithoutUserInfo(Value(record)).dictionary();
    // Stamps are taken before the lock, so a slow configuration lookup never holds up logging.
    stamp(*kept);
    State& s = state();
    Unsaid unsaid;
    std::unique_lock lock(s.lock, std::defer_lock);
    if (withLock) lock.lock();
    if (!s.batch) return std::nullopt;  // before set-up records are dropped
    Ref<Array> log = s.batch->objectForKey("log").array();
    log->addObject(Value(kept));
    auto batchSize = static_cast<unsigned>(gLogRecordBatchSize.load());
    if (s.addedSinceFailure) {
        ++*s.addedSinceFailure;
        // Waiting for a write that failed, the batch keeps its newest records within the bound.
        while (log->count() > kMaxHeldRecords) log->removeObjectAtIndex(0);
    }
    const std::size_t waiting = s.addedSinceFailure ? *s.addedSinceFailure : log->count();
    if (flushNow || waiting >= batchSize) return flushLocked(unsaid);
    return std::nullopt;
}

std::optional<std::string> KXLogger::flushLogNow() {
    Unsaid unsaid;
    std::lock_guard lock(state().lock);
    return flushLocked(unsaid);
}

std::size_t KXLogger::unwrittenLogRecords() {
    State& s = state();
    std::lock_guard lock(s.lock);
    if (!s.addedSinceFailure || !s.batch) return 0;
    Ref<Array> log = s.batch->objectForKey("log").array();
    return log ? log->count() : 0;
}

void KXLogger::logProvisionalQuit() {
    auto record = Dictionary::make();
    record->setObjectForKey(Value(analyticCode(kKXAnalyticAppQuit)), "type");
    record->setObjectForKey(Value(Array::of({"[nil]"})), "args");
    stamp(*record);
    // Pending records go first, so the file written last holds the quit record alone.
    State& s = state();
    Unsaid unsaid;
    std::lock_guard lock(s.lock);
    if (!s.batch) return;
    flushLocked(unsaid);
    Ref<Array> log = s.batch->objectForKey("log").array();
    log->addObject(Value(record));
    s.provisionalQuitPath = flushLocked(unsaid);
    s.provisionalQuitRecord.reset();
    if (!s.provisionalQuitPath && log->count() > 0) s.provisionalQuitRecord = record;
}

void KXLogger::cancelProvisionalQuit() {
    State& s = state();
    Unsaid unsaid;
    std::lock_guard lock(s.lock);
    // A batch that stays is sent with a quit that never was: said, so it can be told apart.
    if (Ref<Error> error; s.provisionalQuitPath && plat::FileManager::fileExistsAtPath(*s.provisionalQuitPath) &&
                          !plat::FileManager::removeItemAtPath(*s.provisionalQuitPath, &error)) {
        unsaid.lines.push_back("Unable to remove the batch of a quit that did not happen: " +
                               (error ? error->localizedDescription() : *s.provisionalQuitPath) + "\n");
    }
    s.provisionalQuitPath.reset();
    // Not written: it is still pending, and must not be written later as a quit that never was.
    if (s.provisionalQuitRecord && s.batch) {
        Ref<Array> log = s.batch->objectForKey("log").array();
        for (std::size_t i = log ? log->count() : 0; i-- > 0;) {
            if (log->objectAtIndex(i).dictionary() == s.provisionalQuitRecord) log->removeObjectAtIndex(i);
        }
    }
    s.provisionalQuitRecord.reset();
}

void KXLogger::watchForCrash() {
    // Without its marker a crash of this life goes unnoticed at the next launch: said, as
    // nobody waits on it.
    Ref<Error> error;
    if (!plat::FileManager::writeData(Data(), crashMarkerPath(), true, &error)) {
        _KXLogVerbose(kKXLogWarning, "Unable to write the crash marker: %@",
                      Value(error ? error->localizedDescription() : KXLogger::crashMarkerPath()));
    }
}

namespace {
// A marker that stays tells the next launch of a crash that was not: said, as nobody waits on it.
void removeCrashMarker() {
    Ref<Error> error;
    if (plat::FileManager::fileExistsAtPath(KXLogger::crashMarkerPath()) &&
        !plat::FileManager::removeItemAtPath(KXLogger::crashMarkerPath(), &error)) {
        _KXLogVerbose(kKXLogWarning, "Unable to remove the crash marker: %@",
                      Value(error ? error->localizedDescription() : KXLogger::crashMarkerPath()));
    }
}
}  // namespace

void KXLogger::stopWatchingForCrash() { removeCrashMarker(); }

void KXLogger::checkIfCrashed() {
    if (!plat::FileManager::fileExistsAtPath(crashMarkerPath())) return;
    _KXLogAnalyticVerbose(kKXAnalyticUnexpectedTermination);
    removeCrashMarker();
}

void KXLogger::resetForTesting() {
    std::lock_guard setupLock(setupMutex());
    State& s = state();
    std::lock_guard lock(s.lock);
    s.setUp = false;
    s.setupResult = false;
    s.batch.reset();
    s.fileCounter = 0;
    s.provisionalQuitPath.reset();
    s.provisionalQuitRecord.reset();
    s.bucketName.clear();
    s.bucketPath.clear();
}

namespace {

// The lines held on this thread while a KXLogAfterLock is alive, and how many are.
struct HeldLine {
    bool analytic = false;
    int level = 0;
    std::string format;
    std::vector<Value> args;
};
thread_local int logAfterLockDepth = 0;
thread_local std::vector<HeldLine> heldLines;

// Set once, by the lock that keeps its holder's lines; read for every line.
std::atomic<bool (*)()> keeperHolds{nullptr};
std::atomic<void (*)(std::function<void()>)> keeperKeep{nullptr};

bool held(bool analytic, int level, std::string_view format, std::span<const Value> args) {
    if (logAfterLockDepth == 0) {
        auto holds = keeperHolds.load(std::memory_order_acquire);
        if (!holds || !holds()) return false;
        auto keep = keeperKeep.load(std::memory_order_acquire);
        keep([line = HeldLine{analytic, level, std::string(format), std::vector<Value>(args.begin(), args.end())}] {
            if (line.analytic) {
                KXLogAnalyticVerboseArgs(line.format, line.args);
            } else {
                KXLogVerboseArgs(line.level, line.format, line.args);
            }
        });
        return true;
    }
    heldLines.push_back({analytic, level, std::string(format), std::vector<Value>(args.begin(), args.end())});
    return true;
}

}  // namespace

void KXLogSetLineKeeper(KXLineKeeper keeper) {
    // Both or neither: a keeper is asked only once both are in place.
    keeperHolds.store(nullptr, std::memory_order_release);
    keeperKeep.store(keeper.keep, std::memory_order_release);
    if (keeper.keep) keeperHolds.store(keeper.holds, std::memory_order_release);
}

KXLogAfterLock::KXLogAfterLock() { ++logAfterLockDepth; }

KXLogAfterLock::~KXLogAfterLock() {
    if (--logAfterLockDepth > 0) return;
    std::vector<HeldLine> lines;
    lines.swap(heldLines);
    for (const HeldLine& line : lines) {
        try {
            if (line.analytic) {
                KXLogAnalyticVerboseArgs(line.format, line.args);
            } else {
                KXLogVerboseArgs(line.level, line.format, line.args);
            }
        } catch (...) {
            // A line is never worth an exception out of a destructor.
        }
    }
}

namespace {

const char* prefixOf(int l) { return l == 1 ? "[C]" : l == 2 ? "[W]" : l == 3 ? "[I]" : "[?]"; }

// The counts of lines said again and again, in the records and the console as their lines are.
void sayCounts(const std::vector<std::pair<int, std::string>>& counts, int reportLevel, int consoleLevel) {
    for (const auto& [countLevel, count] : counts) {
        if (countLevel <= reportLevel) {
            auto record = Dictionary::make();
            record->setObjectForKey(Value(countLevel), "type");
            record->setObjectForKey(Value(count + "\n"), "msg");
            record->setObjectForKey(Value(Array::make()), "args");
            KXLogger::addLogRecordFlushNow(record, false);
        }
        if (countLevel <= consoleLevel) KXLogConsoleRecord(consoleLine(prefixOf(countLevel), count + "\n"));
    }
}

}  // namespace

void KXLogSayRepeatCounts() {
    std::vector<std::pair<int, std::string>> counts = KXLogRepeats::takeCounts();
    if (counts.empty()) return;
    auto host = KXLogger::host();
    sayCounts(counts, host->logReportLevel(), host->logConsoleLevel());
}

void KXLogVerboseArgs(int level, std::string_view format, std::span<const Value> args) {
    if (held(false, level, format, args)) return;
    auto host = KXLogger::host();
    int reportLevel = host->logReportLevel();
    int consoleLevel = host->logConsoleLevel();
    // A line whose formatting raises becomes critical; only a line that would go nowhere even
    // then is left unformatted.
    const int reach = std::max(reportLevel, consoleLevel);
    if (level > reach) {
        if (reach < kKXLogCritical) return;
        // Only an object's description can raise while formatting: a filtered line without one
        // would go nowhere, and is not formatted at all (the busiest paths log such lines).
        if (std::none_of(args.begin(), args.end(), [](const Value& v) { return v.isObject(); })) return;
    }
    std::string fmt = withNewline(format);
    std::string message;
    try {
        std::vector<Value> kept;
        const std::string shown = withoutEmptyReason(fmt, args, kept);
        message = formatString(shown, shownArgs(kept.empty() && shown == fmt ? args : std::span<const Value>(kept)));
    } catch (const Exception& e) {
        message = kx::format("Exception in KXLogVerbose: %@\nreason: %@", KXLogShownText(e.name()),
                             KXLogShownText(e.reason()));
        level = 1;
    }
    // A line said again and again is said once, then counted.
    KXLogRepeats::Decision repeats;
    if (host->countsRepeatedLines()) repeats = KXLogRepeats::lineCame(level, message, plat::Clock::now());
    sayCounts(repeats.counts, reportLevel, consoleLevel);
    if (!repeats.say) return;
    if (level <= reportLevel) {
        auto record = Dictionary::make();
        record->setObjectForKey(Value(level), "type");
        record->setObjectForKey(Value(fmt), "msg");
        record->setObjectForKey(Value(recordArgs(fmt, args)), "args");
        KXLogger::addLogRecordFlushNow(record, false);
    }
    if (level <= consoleLevel) KXLogConsoleRecord(consoleLine(prefixOf(level), message));
}

void KXLogAnalyticVerboseArgs(std::string_view format, std::span<const Value> args) {
    if (held(true, 0, format, args)) return;
    auto host = KXLogger::host();
    std::int64_t code = KXLogger::analyticCode(format);
    if (code == 0) {
        KXLogConsoleRecord(kx::format("Error logging analytic - invalid log format:\n (%@)\n", KXLogShownText(format)));
    }
    std::string fmt = withNewline(format);
    std::string message;
    try {
        message = formatString(fmt, shownArgs(args));
    } catch (const Exception& e) {
        message = kx::format("Exception in KXLogAnalyticVerbose: %@\nreason: %@", KXLogShownText(e.name()),
                             KXLogShownText(e.reason()));
    }
    bool allowed = code == 0 || !host->suppressesAnalytic(code);
    if (code == 510 && args.size() >= 4) {
        // An action may ask not to be reported.
        if (auto params = args[3].dictionary()) {
            if (readFlag(params->objectForKey("suppressAnalytic"), "suppressAnalytic")) allowed = false;
        }
    }
    if (allowed) {
        auto record = Dictionary::make();
        record->setObjectForKey(Value(code), "type");
        record->setObjectForKey(Value(recordArgs(fmt, args)), "args");
        KXLogger::addLogRecordFlushNow(record, false);
    }
    if (host->logAnalyticsToConsole()) {
        if (!allowed) KXLogConsole("[Analytic suppressed]\n");
        KXLogConsoleRecord(consoleLine("[A]", message));
    }
}

}  // namespace kx
