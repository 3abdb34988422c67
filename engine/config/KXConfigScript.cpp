// The configuration's script engine: a page scope holding the configuration's script libraries,
// the bridge script and a shell that runs one script's main() at a time.
#include <atomic>
#include <set>
#include <string>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXScriptRuns.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/ui/KXWebView.h"
#include "engine/ui/KXWebViewBridge.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/ScriptEngine.h"

namespace kx {

namespace {

std::atomic<std::uint64_t> scriptsEnded{0};

constexpr const char* kScriptSlot =
    "var script = document.createElement('script');script.type = 'text/javascript';script.id = 'oscr';"
    "var head = document.getElementsByTagName('head')[0];head.appendChild(script);";

constexpr const char* kMainWrapper =
    "function kxmain() {var kxresult;try {kxresult = main();}catch (e) {kxresult = 'KXERR: ' + e.name + ' / ' + "
    "e.message;}return kxresult;}";

// A script element whose text is the given text, inserted into the page's head.
std::string appendScriptText(std::string_view text) {
    return "var script = document.createElement('script');script.type = 'text/javascript';script.text = \"" +
           plat::ScriptEngine::quotedStringBody(text) +
           "\";var head = document.getElementsByTagName('head')[0];head.appendChild(script);";
}

// The script replaces the one in the slot. The text goes into the page verbatim (escaped inside
// the string), and main is cleared first so that a script without one never runs the main() of
// the script before it.
std::string replaceScriptText(std::string_view text) {
    return "window.main = undefined;var oldscript = document.getElementById('oscr');"
           "var script = document.createElement('script');script.type = 'text/javascript';script.id = 'oscr';"
           "script.text = \"" +
           plat::ScriptEngine::quotedStringBody(text) +
           "\";var head = document.getElementsByTagName('head')[0];head.replaceChild(script,oldscript);";
}

// The configuration's scripts run with action invocation blocked: the navigations a script
// makes are kept, and a bridge call of an action is only reported once the script is done.
class BlockedBridgeHost : public plat::ScriptHost {
public:
    std::vector<std::string> navigations;
    void scriptNavigate(const std::string& url) override { navigations.push_back(url); }
    void scriptScheduleTimer(int, double, bool) override {}
    void scriptCancelTimer(int) override {}
};

// What the process has learnt of stored scripts, kept for its whole life: a configuration
// object, and its script engine with it, is made again each time its configuration is read.
class ScriptVerdicts {
public:
    static ScriptVerdicts& shared() {
        static auto* verdicts = new ScriptVerdicts;  // never destroyed: scripts may run while the process exits
        return *verdicts;
    }
    // A script that ran past the engine's time limit, by the configuration that stores it and
    // its text: it would hold the application that long again each time it is shown or run.
    bool pastItsTime(const Value& config, const std::string& text) {
        std::lock_guard guard(lock_);
        return pastTheirTime_.contains(key(config, text));
    }
    void setPastItsTime(const Value& config, const std::string& text) {
        std::lock_guard guard(lock_);
        remember(pastTheirTime_, key(config, text));
    }
    // A text that does not compile gives the same error each time the text it stands in is
    // shown: it was said once and it is not compiled again.
    bool wontCompile(const std::string& text) {
        std::lock_guard guard(lock_);
        return wontCompile_.contains(text);
    }
    void setWontCompile(const std::string& text) {
        std::lock_guard guard(lock_);
        remember(wontCompile_, text);
    }
    void forget() {
        std::lock_guard guard(lock_);
        pastTheirTime_.clear();
        wontCompile_.clear();
    }

private:
    static std::string key(const Value& config, const std::string& text) {
        return (config.isString() ? config.str() : std::string()) + '\n' + text;
    }
    static void remember(std::set<std::string>& set, std::string key) {
        if (set.size() >= 1024) set.clear();
        set.insert(std::move(key));
    }
    plat::Mutex lock_;
    std::set<std::string> pastTheirTime_, wontCompile_;
};

void reportBlockedInvocations(plat::ScriptEngine& engine, BlockedBridgeHost& host) {
    std::vector<std::string> navigations = std::move(host.navigations);
    host.navigations.clear();
    for (const std::string& url : navigations) {
        if (KXWebView::getJSNotificationId(url) != "invokeAction") continue;
        Ref<Dictionary> payload = KXWebViewBridge::getJsonObjectForNotificationWithId(KXWebViewBridge::scriptsOf(engine), "invokeAction");
        _KXLogVerbose(1,
                      "Attempt to call kx_invokeAction (actionId = '%@') during the evaluation of $OSCR or "
                      "invokeScript action is not allowed",
                      payload->objectForKey("actionId"));
    }
}

}  // namespace

std::uint64_t KXScriptsRunToTheirEnd() { return scriptsEnded.load(std::memory_order_relaxed); }

void KXForgetScriptVerdicts() { ScriptVerdicts::shared().forget(); }

plat::ScriptEngine& KXConfig::scriptEngine() {
    if (!scriptEngine_) {
        scriptHost_ = std::make_shared<BlockedBridgeHost>();
        scriptEngine_ = std::make_shared<plat::ScriptEngine>();
        scriptEngine_->setHost(scriptHost_.get());
        KXWebViewBridge::installBridge(*scriptEngine_);
    }
    return *scriptEngine_;
}

void KXConfig::insertLibraries(const KXConfig& owner) {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    // The decoding is asked for with this configuration, whoever owns the library.
    auto self = std::static_pointer_cast<KXConfig>(weak_from_this().lock());
    for (const Value& library : *owner.ojsls_) {
        Value text = library.isString() ? delegate->obfuscatedStringForConfig(library.str(), self) : Value();
        if (!text.isString() || !scriptEngine().evaluate(text.str()).ok()) {
            _KXLogVerbose(2, "Unable to insert ojsl: %@", library);
        }
    }
}

void KXConfig::loadScriptEngineLibs() {
    KXLogAfterLock logAfter;
    std::lock_guard guard(scriptLock_);
    loadScriptEngineLibsLocked();
}

Ref<Dictionary> KXConfig::getLastResults() {
    KXLogAfterLock logAfter;
    std::lock_guard guard(scriptLock_);
    return lastResults;
}

void KXConfig::loadScriptEngineLibsLocked() {
    plat::ScriptEngine& engine = scriptEngine();
    Ref<KXConfigManager> manager = KXConfigManager::sharedInstance();
    std::optional<Value> masterUid = manager->masterConfigUid();
    if (!KXEqual(uid(), masterUid.value_or(Value()))) {
        if (Ref<KXConfig> master = manager->masterConfig()) insertLibraries(*master);
    }
    insertLibraries(*this);
    if (!engine.evaluate(kScriptSlot).ok()) _KXLogVerbose(2, "Unable to insert kxmain shell");
    if (!engine.evaluate(appendScriptText(kMainWrapper)).ok()) _KXLogVerbose(2, "Unable to insert kxmain shell");
}

Value KXConfig::invokeScriptEngineScriptWithInputs(const Value& script, const Value& inputs, Ref<Dictionary>* results,
                                                   const Value& name) {
    Ref<Dictionary> invocation = Dictionary::make();
    if (script.isPresent()) invocation->setObjectForKey(script, Value("kxse_script"));
    if (name.isString() && !name.str().empty()) invocation->setObjectForKey(name, Value("kxse_name"));
    if (Ref<Dictionary> named = inputs.dictionary()) {
        invocation->setObjectForKey(Value(named->mutableCopy()), Value("kxse_inputs"));
    } else if (Ref<Array> listed = inputs.array()) {
        invocation->setObjectForKey(Value(listed->mutableCopy()), Value("kxse_inputs"));
    } else if (inputs.isPresent()) {
        invocation->setObjectForKey(inputs, Value("kxse_inputs"));
    }
    return invokeScriptEngineWithDictionary(invocation, results);
}

Value KXConfig::invokeScriptEngineWithDictionary(const Ref<Dictionary>& invocation, Ref<Dictionary>* results) {
    ScriptRun run;
    {
        // The run's own result comes back here: the configuration's last result may belong to
        // another caller's run as soon as the lock is released.
        KXLogAfterLock logAfter;
        std::lock_guard guard(scriptLock_);
        run = runScriptLocked(invocation);
    }
    if (results) *results = run.results ? run.results : Dictionary::make();
    return run.result;
}

KXConfig::ScriptRun KXConfig::runScriptLocked(const Ref<Dictionary>& invocation) {
    Value script = invocation ? invocation->objectForKey("kxse_script") : Value();
    Value inputs = invocation ? invocation->objectForKey("kxse_inputs") : Value();
    Value name = invocation ? invocation->objectForKey("kxse_name") : Value();
    // "script 'id'" when the caller named it, else "script": every line says which one failed.
    const std::string which = name.isString() ? "script '" + name.str() + "'" : std::string("script");
    lastResult = Value();
    if (!script.isString() || script.str().empty()) {
        _KXLogVerbose(2, "Attempt to invoke empty %@", Value(which));
        return {};
    }
    if (!scriptEngineLibsLoaded_) {
        loadScriptEngineLibsLocked();
        scriptEngineLibsLoaded_ = true;
    }
    plat::ScriptEngine& engine = scriptEngine();
    ScriptVerdicts& verdicts = ScriptVerdicts::shared();
    // A script that never ends would hold the application for the whole time limit each time
    // its text is shown or its action runs: once it has run out of time it is not run again.
    if (verdicts.pastItsTime(uid(), script.str())) {
        _KXLogVerbose(1, "Not running %@: it ran past its time or memory limit before", Value(which));
        lastResults = Dictionary::make();
        return {Value(), Dictionary::make()};
    }
    // A script that fills the engine's heap would do it again each time as well.
    auto pastItsTime = [&](const plat::ScriptEngine::Result& result) {
        if (!result.timedOut && !result.outOfMemory) return false;
        verdicts.setPastItsTime(uid(), script.str());
        if (result.timedOut) {
            _KXLogVerbose(1, "The %@ ran past its time limit: it is not run again", Value(which));
        } else {
            _KXLogVerbose(1, "The %@ ran past its memory limit of %@ bytes: it is not run again", Value(which),
                          Value(static_cast<std::int64_t>(engine.memoryLimit())));
        }
        return true;
    };
    if (verdicts.wontCompile(script.str())) return {};
    auto inserted = engine.evaluate(replaceScriptText(script.str()));
    if (!inserted.ok()) {
        // Most often a syntax error: the line names it, with the engine's own message.
        _KXLogVerbose(2, "Unable to insert %@: %@", Value(which), Value(inserted.error));
        pastItsTime(inserted);
        if (inserted.error.starts_with("SyntaxError")) verdicts.setWontCompile(script.str());
        return {};
    }
    const KXWebViewBridge::Evaluate scripts = KXWebViewBridge::scriptsOf(engine);
    KXWebViewBridge::resetObjectReferences(scripts);
    KXWebViewBridge::injectDictionaryObject(scripts, Dictionary::make(), "results");
    KXWebViewBridge::injectObject(scripts, inputs.isPresent() ? inputs : Value(Dictionary::make()), "inputs");
    auto ran = engine.evaluate("kxmain();");
    reportBlockedInvocations(engine, static_cast<BlockedBridgeHost&>(*scriptHost_));
    if (!ran.ok()) {
        _KXLogVerbose(1, "Unable to evaluate %@: %@", Value(which), Value(ran.error));
        pastItsTime(ran);
        lastResults = Dictionary::make();
        return {Value(), Dictionary::make()};
    }
    if (ran.value->starts_with("KXERR:")) {
        std::string_view message(*ran.value);
        message.remove_prefix(message.starts_with("KXERR: ") ? 7 : 6);
        _KXLogVerbose(2, "Error evaluating %@: %@", Value(which), Value(message));
        // The bridge reports the script's error as its value: one that ran out of the heap is
        // past its limit all the same.
        if (ran.memoryRefused && message.find("alloc failed") != std::string_view::npos) {
            plat::ScriptEngine::Result outOfMemory = ran;
            outOfMemory.outOfMemory = true;
            pastItsTime(outOfMemory);
        }
        return {};
    }
    lastResult = Value(*ran.value);
    scriptsEnded.fetch_add(1, std::memory_order_relaxed);
    Ref<Dictionary> pageResults = KXWebViewBridge::retrieveInjectedObjectWithId(scripts, "results").dictionary();
    lastResults = pageResults ? pageResults : Dictionary::make();
    return {lastResult, lastResults};
}

}  // namespace kx
