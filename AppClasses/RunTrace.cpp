/*
 * Turns reports from observers and from the runner into JSON lines, and counts how often each
 * action's run has ended. Each reporter gathers its fields in a dictionary and hands it to one
 * writer, which adds the time and kind and appends the line under a lock. Action reports may first
 * wait on the main run loop until the manager is idle, so that the line carries the final result.
 * Starting sets up the shared state before it installs the observers, and stopping removes them
 * before it closes the file. Counting goes on without a trace file; only the writing is skipped.
 */
#include "AppClasses/RunTrace.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "engine/actions/KXActionManager.h"
#include "engine/foundation/JZJSON.h"
#include "engine/foundation/KXLogger.h"
#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/MailComposeViewController.h"

namespace kx {

namespace {

// Seconds between two looks at whether the manager still runs the action.
constexpr double kRunEndPoll = 0.005;

struct State {
    // Not recursive: a function that holds it must release it before calling tracing() or
    // writeFields(), which take it themselves.
    std::mutex lock;
    std::FILE* file = nullptr;
    std::string homePrefix;  // the home with a trailing "/"
    std::chrono::steady_clock::time_point began;
    std::map<std::string, int> runEnds;  // action id -> runs ended
};

// Never deleted, so a thread that reports while the process exits still finds a live mutex and
// map.
State& state() {
    static State* shared = new State();
    return *shared;
}

bool tracing() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.file != nullptr;
}

// The fields of `fields` (a dictionary), written after "t" and "kind".
void writeFields(const char* kind, const Ref<Dictionary>& fields) {
    // Only spares the work of building a line nobody wants. The file can be closed after this
    // check, so it is tested again under the lock before writing.
    if (!tracing()) return;
    Ref<Dictionary> line = Dictionary::make();
    State& s = state();
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.began).count();
    // Kept to whole milliseconds, so "t" has at most three decimals.
    line->setObjectForKey(Value(static_cast<double>(kx::checkedInteger<long long>(t * 1000)) / 1000), Value("t"));
    line->setObjectForKey(Value(kind), Value("kind"));
    if (fields) {
        // A URL's user and password stay out of the trace, as out of every record.
        for (const auto& [key, value] : fields->entries()) line->setObjectForKey(KXLogWithoutUserInfo(value), key);
    }
    std::optional<std::string> text = JZJSON().stringWithObject(Value(line));
    if (!text) return;
    // Held over the text and its newline, so lines from two threads never mix. The time was taken
    // before the lock, so neighbouring lines can be slightly out of order in "t".
    std::lock_guard guard(s.lock);
    if (!s.file) return;
    std::fputs(text->c_str(), s.file);
    std::fputc('\n', s.file);
    std::fflush(s.file);
}

Value buttonsOf(long count, const auto& titleAt) {
    Ref<Array> buttons = Array::make();
    for (long i = 0; i < count; ++i) buttons->addObject(Value(titleAt(i)));
    return Value(buttons);
}

// The observer is installed even without a trace file, hence the check before any field is
// gathered.
void requestEnded(const KXHTTPRequest& request) {
    if (!tracing()) return;
    Ref<Dictionary> f = Dictionary::make();
    f->setObjectForKey(Value(request.requestMethod()), Value("method"));
    Ref<plat::URL> url = request.url();
    f->setObjectForKey(Value(url ? url->absoluteString() : std::string()), Value("url"));
    f->setObjectForKey(Value(static_cast<std::int64_t>(request.responseStatusCode())), Value("status"));
    if (request.didUseCachedResponse()) f->setObjectForKey(Value(true), Value("cached"));
    if (Ref<Error> error = request.error()) f->setObjectForKey(Value(error->localizedDescription()), Value("error"));
    writeFields("request", f);
}

void fileWritten(const std::string& path) {
    std::string relative;
    {
        // This block ends before writeFields() is called, because that locks the same mutex and
        // would deadlock.
        State& s = state();
        std::lock_guard guard(s.lock);
        // The prefix ends in a slash, so with the home /a/b the file /a/b/c/x is reported as c/x,
        // while /a/bc/x is left out.
        if (!s.file || !path.starts_with(s.homePrefix)) return;
        relative = path.substr(s.homePrefix.size());
    }
    writeFields("file", Dictionary::of({{Value("path"), Value(relative)}}));
}

const char* resultName(int result) {
    switch (result) {
        case kKXActionResultSuccess: return "success";
        case kKXActionResultCancelled: return "cancelled";
        case kKXActionResultError: return "error";
        case kKXActionResultNotStarted: return "not-started";
        default: return "unknown";
    }
}

void writeAction(const Value& actionId, int result, const Value& reason) {
    // A start refused while another action ran is no run of the action, and no end of one:
    // a script waiting for the action's run must go on waiting for it.
    if (result != kKXActionResultNotStarted) {
        State& s = state();
        std::lock_guard guard(s.lock);
        // Counted even when no trace file is open. Ids that are not strings share the empty key.
        ++s.runEnds[actionId.isString() ? actionId.str() : std::string()];
    }
    Ref<Dictionary> f = Dictionary::make();
    f->setObjectForKey(actionId.isString() ? actionId : Value(""), Value("id"));
    f->setObjectForKey(Value(resultName(result)), Value("result"));
    if (reason.isString() && !reason.str().empty()) f->setObjectForKey(reason, Value("reason"));
    writeFields("action", f);
}

// A run whose type goes on after its completion report (a fetch, the mail composer) ends when
// the manager stops running it: its line waits for that, so it carries the result it ended
// with. The manager runs nothing else meanwhile.
void waitForRunEnd(const Value& actionId) {
    // Looks again every 5 ms by scheduling itself anew, which leaves the main loop free to finish
    // the run. There is no time limit: as long as the manager stays busy, no line is written and
    // no end is counted.
    Ref<KXActionManager> manager = KXActionManager::sharedInstance();
    if (manager->actionRunning()) {
        plat::RunLoop::main()->performAfterDelay([actionId] { waitForRunEnd(actionId); }, kRunEndPoll);
        return;
    }
    // Result and reason are read only now, since those of the early report may have been replaced
    // while the run went on.
    writeAction(actionId, manager->actionResult(), manager->errorReason());
}

void actionEnded(const Value& actionId, int result, const Value& reason) {
    // A refused start is written at once: the manager is busy with another action then, and
    // waiting would record that action's result under this id.
    if (result != kKXActionResultNotStarted && KXActionManager::sharedInstance()->actionRunning()) {
        plat::RunLoop::main()->performAfterDelay([actionId] { waitForRunEnd(actionId); }, kRunEndPoll);
        return;
    }
    writeAction(actionId, result, reason);
}

void alertShown(const plat::AlertView& alert) {
    if (!tracing()) return;
    Ref<Dictionary> f = Dictionary::make();
    f->setObjectForKey(Value(alert.title()), Value("title"));
    f->setObjectForKey(Value(alert.message()), Value("message"));
    f->setObjectForKey(buttonsOf(alert.numberOfButtons(), [&](long i) { return alert.buttonTitleAtIndex(i); }),
                       Value("buttons"));
    writeFields("alert", f);
}

void sheetShown(const plat::ActionSheet& sheet) {
    if (!tracing()) return;
    Ref<Dictionary> f = Dictionary::make();
    f->setObjectForKey(Value(sheet.title()), Value("title"));
    f->setObjectForKey(buttonsOf(sheet.numberOfButtons(), [&](long i) { return sheet.buttonTitleAtIndex(i); }),
                       Value("buttons"));
    writeFields("action-sheet", f);
}

}  // namespace

// Can be called again: it closes the previous file and forgets the earlier counts. If the new file
// cannot be opened it returns before touching the observers, and no file is open.
bool RunTrace::start(const std::string& path, const std::string& home, std::string* error) {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (s.file) std::fclose(s.file);
        s.file = nullptr;
        s.runEnds.clear();
        if (!path.empty()) {
            s.file = std::fopen(path.c_str(), "w");
            if (!s.file) {
                if (error) *error = "cannot write the trace " + path;
                return false;
            }
        }
        s.homePrefix = home.ends_with('/') ? home : home + "/";
        s.began = std::chrono::steady_clock::now();
    }
    // Installed last and outside the lock, so the first report already finds the file, the home
    // prefix and the start time in place.
    KXHTTPRequest::setCompletionObserver(&requestEnded);
    plat::FileManager::setWriteObserver(&fileWritten);
    KXActionManager::setRunObserver(&actionEnded);
    plat::AlertView::setPresentationObserver(&alertShown);
    plat::ActionSheet::setPresentationObserver(&sheetShown);
    return true;
}

void RunTrace::noteOpenedURL(const std::string& url) {
    writeFields("open-url", Dictionary::of({{Value("url"), Value(url)}}));
}

// Counts since the last start(). An id without an ended run gives 0, and find() avoids adding an
// entry for it.
int RunTrace::runEnds(const std::string& actionId) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.runEnds.find(actionId);
    return found == s.runEnds.end() ? 0 : found->second;
}

// Attachments are listed by name, type and size in bytes; their contents do not go into the trace.
void RunTrace::noteMail(const plat::MailComposeViewController& composer, const std::string& outcome) {
    auto addresses = [](const std::vector<std::string>& list) {
        Ref<Array> out = Array::make();
        for (const auto& address : list) out->addObject(Value(address));
        return Value(out);
    };
    Ref<Array> attachments = Array::make();
    for (const plat::MailAttachment& a : composer.attachments()) {
        attachments->addObject(Value(Dictionary::of({{Value("name"), Value(a.fileName)},
                                                     {Value("type"), Value(a.mimeType)},
                                                     {Value("size"), Value(static_cast<std::int64_t>(a.data.size()))}})));
    }
    Ref<Dictionary> f = Dictionary::make();
    f->setObjectForKey(addresses(composer.toRecipients()), Value("to"));
    f->setObjectForKey(addresses(composer.ccRecipients()), Value("cc"));
    f->setObjectForKey(addresses(composer.bccRecipients()), Value("bcc"));
    f->setObjectForKey(Value(composer.subject()), Value("subject"));
    f->setObjectForKey(Value(composer.body()), Value("body"));
    f->setObjectForKey(Value(attachments), Value("attachments"));
    f->setObjectForKey(Value(outcome), Value("outcome"));
    writeFields("mail", f);
}

// Leaves the run counts alone: this report can come before the run is over, and counting it here
// as well would count one run twice.
void RunTrace::noteCompletion(const Value& actionId, int result) {
    writeFields("completion", Dictionary::of({{Value("id"), actionId.isString() ? actionId : Value("")},
                                              {Value("result"), Value(resultName(result))}}));
}

void RunTrace::noteConfig(const char* kind, const Value& uid) {
    writeFields(kind, Dictionary::of({{Value("uid"), uid.isString() ? uid : Value("")}}));
}

void RunTrace::stop() {
    // Observers go first, so that no new reports are set off while the file closes. A report
    // already on its way, such as a scheduled waitForRunEnd(), finds no file and writes nothing.
    // The run counts stay readable until the next start().
    KXHTTPRequest::setCompletionObserver(nullptr);
    plat::FileManager::setWriteObserver(nullptr);
    KXActionManager::setRunObserver(nullptr);
    plat::AlertView::setPresentationObserver(nullptr);
    plat::ActionSheet::setPresentationObserver(nullptr);
    State& s = state();
    std::lock_guard guard(s.lock);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

}  // namespace kx
