// The pass action types: offer a downloaded pass to the user, replace a stored pass with a
// newer one, and remove one (named by its file's URL, or by pass type and serial number). The
// pass file is fetched by the action manager's URL worker, whose finish hands the body here on
// the main thread. An offered
// pass keeps the run busy until the add-passes sheet closes; the user declining is no error.
#include "engine/actions/KXNavigationChain.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXContinuedRun.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/screens/KXViewController.h"
#include "platform/device/AddPassesViewController.h"
#include "platform/device/Pass.h"
#include "platform/device/PassLibrary.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

namespace {

constexpr int kAddPass = 1300;
constexpr int kRemovePass = 1310;
constexpr int kReplacePass = 1320;

bool validUrl(const Value& v) { return v.as<KXURL>() != nullptr || !textOf(v).empty(); }

Ref<plat::PassLibrary> library() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    return delegate ? delegate->passLibrary() : nullptr;
}

bool removePassWithTypeIdentifierAndSerialNumber(const std::string& typeId, const std::string& serial) {
    Ref<plat::PassLibrary> passes = library();
    Ref<plat::Pass> pass = passes ? passes->passWithPassTypeIdentifierSerialNumber(typeId, serial) : nullptr;
    if (!pass) {
        _KXLogVerbose(2, "Pass not found: passTypeId = %@, serialNumber = %@", typeId, serial);
        return false;
    }
    Ref<Error> error;
    if (!passes->removePass(pass, &error) || passes->passWithPassTypeIdentifierSerialNumber(typeId, serial)) {
        _KXLogVerbose(2, "Failed to remove pass: passTypeId = %@, serialNumber = %@\nReason: %@", typeId, serial,
                      Value(error ? error->localizedDescription() : std::string("it is still there")));
        return false;
    }
    return true;
}

bool replacePass(const Ref<plat::Pass>& pass) {
    if (!pass) {
        _KXLogVerbose(2, "PKPass data is nil");
        return false;
    }
    Ref<plat::PassLibrary> passes = library();
    if (!passes || !passes->replacePassWithPass(pass)) {
        _KXLogVerbose(1, "Failed to replace pass");
        return false;
    }
    return true;
}

}  // namespace

// Hears, through the presenting screen, that the add-passes sheet closed.
class KXAddPassDone : public Object {
    KX_DECLARE_CLASS(KXAddPassDone)
public:
    KXContinuedRun run;

    void addPassDone(const Value& passValue) {
        auto pass = passValue.as<plat::Pass>();
        Ref<plat::PassLibrary> passes = library();
        std::string serial = pass ? pass->serialNumber : std::string();
        if (pass && passes && passes->containsPass(pass)) {
            _KXLogVerbose(3, "Pass added: %@", serial);
            KXMacroManager::sharedInstance()->setValueForVar(Value(serial), "kx_last_pass_added");
            run.finish(kKXActionResultSuccess);
        } else {
            // The user declined: not an error, but no success either (nothing was added, and a
            // completion setting must not say it was). A cancel.
            _KXLogVerbose(3, "Pass NOT added: %@", serial);
            run.finish(kKXActionResultCancelled);
        }
    }
};

KX_CLASS(KXAddPassDone, kx::Object) { c.method("addPassDone:", &KXAddPassDone::addPassDone); }

namespace {

// Offers the pass on the active screen; false when there is no pass, no screen to show on, or
// the sheet could not come up there.
bool addPass(const KXContinuedRun& run, const Ref<plat::Pass>& pass) {
    if (!pass) {
        _KXLogVerbose(2, "PKPass data is nil");
        return false;
    }
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    auto screen = std::dynamic_pointer_cast<KXViewController>(delegate ? delegate->activeViewController.lock() : nullptr);
    if (!screen) {
        _KXLogVerbose(2, "Cannot present PKAddPassesViewController");
        return false;
    }
    auto sheet = std::make_shared<plat::AddPassesViewController>(pass);
    sheet->setDelegate(screen);
    auto notify = std::make_shared<KXAddPassDone>();
    notify->run = run;
    if (auto why = KXNavigationChain::present(*screen, sheet)) {
        _KXLogVerbose(2, "%@", Value(*why));
        return false;
    }
    screen->userDict_->setObjectForKey(Value(pass), Value("kx_addpass_pass"));
    screen->userDict_->setObjectForKey(Value(notify), Value("kx_addpass_notify"));
    screen->userDict_->setObjectForKey(Value("addPassDone:"), Value("kx_addpass_notify_sel"));
    return true;
}

using Outcome = KXActionManager::UrlDataOutcome;

// The pass file the URL worker downloaded, on the main thread. A failure hands the run back to
// the worker's failure finish, which sets the type's short reason; the specific one is logged.
Outcome downloadFinished(KXActionManager& manager, const Ref<Dictionary>& record, const Value& body) {
    int code = record->objectForKey("actionType").intValue();
    Value url = record->objectForKey("url");
    if (!library()) {
        _KXLogVerbose(1, "Pass Library not available on this device.");
        return Outcome::Failed;
    }
    const Data* bytes = body.data();
    if (!bytes || bytes->empty()) {
        _KXLogVerbose(2, "Unable to load PKPass data from: %@", url);
        return Outcome::Failed;
    }
    Ref<Error> error;
    Ref<plat::Pass> pass = plat::Pass::withData(*bytes, &error);
    if (!pass) {
        _KXLogVerbose(1, "Unable to load PKPass data.\nURL: %@\nError: %@\nReason: %@", url,
                      error ? error->localizedDescription() : std::string(),
                      error ? error->localizedFailureReason() : Value());
        return Outcome::Failed;
    }
    _KXLogVerbose(3, "Loaded PKPass: typeId = %@, sn = %@", pass->passTypeIdentifier, pass->serialNumber);
    switch (code) {
        case kRemovePass:
            return removePassWithTypeIdentifierAndSerialNumber(pass->passTypeIdentifier, pass->serialNumber) ? Outcome::Succeeded
                                                                                                            : Outcome::Failed;
        case kReplacePass:
            return replacePass(pass) ? Outcome::Succeeded : Outcome::Failed;
        default:
            // The sheet's closing ends the run.
            return addPass(KXContinuedRun(manager), pass) ? Outcome::Continues : Outcome::Failed;
    }
}

// Hands the pass file's URL to the manager's URL worker. The pass types take no messages, so
// the record's are empty and the wait overlay carries none.
void download(KXActionManager& manager, int code, const Value& url) {
    auto record = Dictionary::of({{"url", url}, {"failMessage", Value("")}, {"succeedMessage", Value("")}, {"actionType", code}});
    manager.setRetainedObject(Value(record));
    KXAppDelegate::appDelegate()->setAppModal(Value());
    manager.setActionContinues(true);
    manager.processUrlData(record);
}

void perform(KXActionManager& manager, int code) {
    if (!library()) {
        manager.setActionError(Value("Pass Library not available"));
        return;
    }
    Value pass = manager.parameterValueForName("pass");
    if (code == kRemovePass) {
        if (pass.isPresent()) {
            if (!validUrl(pass)) {
                manager.setActionError(Value("Invalid URL for removePass action"));
                return;
            }
            download(manager, code, pass);
            return;
        }
        std::string typeId = textOf(manager.parameterValueForName("typeId"));
        std::string serial = textOf(manager.parameterValueForName("serialNumber"));
        if (typeId.empty() || serial.empty()) {
            manager.setActionError(Value("Either 'pass' or 'typeId/serialNumber' required"));
            return;
        }
        if (!removePassWithTypeIdentifierAndSerialNumber(typeId, serial)) {
            manager.setActionError(Value("Unable to delete pass: typeId - " + typeId + ", serialNumber - " + serial));
        }
        return;
    }
    if (!validUrl(pass)) {
        // The same text for both types.
        manager.setActionError(Value("Invalid URL for addPass action"));
        return;
    }
    download(manager, code, pass);
}

const bool kRegistered = [] {
    for (int code : {kAddPass, kRemovePass, kReplacePass}) {
        KXActionManager::registerTypePerformer(code, &perform);
        KXActionManager::registerUrlDataFinisher(code, &downloadFinished);
    }
    return true;
}();

}  // namespace

}  // namespace kx
