// Calling engine code by name: a message to the active screen, the root screen or the action
// manager, and a configured script. Names reach only what a class lists in its table of
// selectors (or a settable property, "setFoo:"); any other name, a missing target and a call
// that throws end the action with an error, never in a crash. Also the small operations
// configurations call on the action manager by name.
#include <optional>
#include <span>
#include <vector>

#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXContinuedRun.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXScreenKeys.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/MethodArguments.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SavedPhotosAlbum.h"

namespace kx {

namespace {

bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }

enum class CallResult { Done, NoSelector, Raised };

// Sets properties on the screen: applyProperties:, prevAndApplyProperties:, ...
bool setsScreenKeys(std::string_view selector) {
    return selector == "applyProperties:" || selector.ends_with("AndApplyProperties:");
}

// Sends the message through the target's class table. The arguments are fitted to what the
// method takes: missing ones are nil, extra ones are dropped (as a message send would), and one
// missing that the method needs, or of a kind it cannot use, refuses the call before it runs.
CallResult callBySelector(Object& target, const std::string& selector, std::vector<Value> args, std::string& why) {
    KXNamedCall::Scope byName;
    try {
        if (const Method* m = target.classInfo().method(selector)) {
            why = fitArguments(target.classInfo(), *m, args);
            if (!why.empty()) return CallResult::Raised;
            // The keys a screen is handed to set fit their keys before the method runs (and before
            // an item screen steps to set them), as its own argument does.
            if (setsScreenKeys(selector) && !args.empty()) {
                if (std::optional<std::string> refusal = KXScreenKeysRefusal(target, args.front().dictionary())) {
                    why = *refusal;
                    return CallResult::Raised;
                }
            }
            m->call(target, std::span<const Value>(args));
            return CallResult::Done;
        }
        if (std::optional<std::string> key = KXSetterKey(target.classInfo(), selector)) {
            // A key set by name goes the road every screen key goes, fitted to its kind: a flag
            // that is no flag, a number that is none or a list for text refuses the call.
            if (std::optional<std::string> refusal = KXSetScreenKeyByName(target, *key, args.empty() ? Value() : args.front())) {
                why = *refusal;
                return CallResult::Raised;
            }
            return CallResult::Done;
        }
        return CallResult::NoSelector;
    } catch (const Exception& e) {
        why = e.reason();
    } catch (const std::exception& e) {
        why = e.what();
    }
    return CallResult::Raised;
}

}  // namespace

Ref<Object> KXActionManager::methodTarget(int code) {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    if (code == 1000) return delegate ? delegate->activeViewController.lock() : nullptr;
    if (code != 1001) return self();
    if (!delegate) return nullptr;
    if (auto nav = std::dynamic_pointer_cast<plat::NavigationController>(delegate->rootController)) {
        return nav->viewControllers().empty() ? nullptr : nav->viewControllers().front();
    }
    return delegate->rootController;
}

void KXActionManager::performMethodAction(int code) {
    if (code == 1003) {
        Value scriptId = parameterValueForName("oscrId");
        Value result = KXMacroManager::sharedInstance()->invokeOscrWithInputsAndItemAndKeyIncludeLookups(
            scriptId, parameterValueForName("inputs"), retainedItem_, retainedKey_, false);
        if (result.isNil()) {
            setActionError(Value("Error invoking script: " + (scriptId.isString() ? scriptId.str() : std::string())));
        }
        return;
    }

    Value method = parameterValueForName("method");
    Value parameter = parameterValueForName("parameter");
    Value parameter1 = parameterValueForName("parameter1");
    Value parameter2 = parameterValueForName("parameter2");

    Ref<Object> target = methodTarget(code);

    std::vector<Value> args;
    if (!parameter.isNil()) {
        args = {parameter};
    } else if (!parameter1.isNil() || !parameter2.isNil()) {
        args = {parameter1, parameter2};
    }

    std::string why;
    CallResult result = target && hasText(method) ? callBySelector(*target, method.str(), args, why) : CallResult::NoSelector;
    if (result == CallResult::NoSelector) {
        const char* format = code == 1000   ? "Invalid selector for invokeMethod: %@"
                             : code == 1001 ? "Invalid selector for invokeRootMethod: %@"
                                            : "Invalid selector for invokeAppMethod: %@";
        _KXLogVerbose(kKXLogCritical, format, method);
        setActionError(Value("Invalid selector for invoke method action"));
    } else if (result == CallResult::Raised) {
        // One line, and the run's reason, that say both the method and what went wrong.
        setActionError(Value("Exception invoking method " + method.str() + ": " + why));
    }
}

// ---- operations configurations call by name

void KXActionManager::saveImageUrlToAlbum(const Value& idOrUrl) {
    auto unableToLoad = [] {
        auto alert = plat::AlertView::withTitle(localized("strError"), localized("errUnableToLoadImage"), nullptr,
                                                localized("strOK"), {});
        alert->show();
    };
    auto failure = [idOrUrl] {
        return Value("Unable to load the image " + (idOrUrl.isString() ? idOrUrl.str() : idOrUrl.description()));
    };
    // An image on its way keeps the run going until it comes: the run ends when it is saved, or
    // fails when it could not be had, so a run that asked is never reported done before its work.
    auto waiting = std::make_shared<KXContinuedRun>();
    Ref<plat::Image> image;
    {
        // The action resolved its parameter: what a value put in is not read for macros again.
        KXResourceManager::ResolvedText resolved;
        image = UIImageAdditions::imageWithResourceIdOrUrl(
            idOrUrl, [waiting, unableToLoad, failure](const Ref<plat::Image>& arrived) {
                if (arrived) plat::SavedPhotosAlbum::writeImage(arrived);
                else unableToLoad();
                if (!waiting->current()) return;
                if (arrived) waiting->finish(kKXActionResultSuccess);
                else waiting->fail(failure());
            });
    }
    if (KXResourceManager::sharedInstance()->imageOnItsWay(idOrUrl)) {
        setActionContinues(true);
        *waiting = KXContinuedRun(*this);
        return;
    }
    if (!image) {
        unableToLoad();
        // Nothing was saved: the run that asked (by name) must not pass for a success.
        setActionError(failure());
        return;
    }
    plat::SavedPhotosAlbum::writeImage(image);
}

void KXActionManager::refreshUserData() { KXAppDelegate::appDelegate()->refreshUserData(); }

void KXActionManager::enableRegion(const Value& uid) {
    if (!KXAppDelegate::appDelegate()->enableRegionForConfigId(uid, Value())) {
        setActionError(Value("Unable to enable the region " + (uid.isString() ? uid.str() : uid.description()) +
                             ": the configuration has no region of that id"));
    }
}

void KXActionManager::disableRegion(const Value& uid) {
    if (!KXAppDelegate::appDelegate()->disableRegionForConfigId(uid, Value())) {
        setActionError(Value("Unable to disable the region " + (uid.isString() ? uid.str() : uid.description()) +
                             ": the configuration has no region of that id"));
    }
}

}  // namespace kx
