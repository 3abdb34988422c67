// The base screen's orientations: the mask its keys give, following the device, and the
// values that orientation overrides swap in; and run-time properties, which share the path.
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXScreenKeys.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

namespace {
// Keeps a screen in an orientation it allows and gives it the property values meant for that
// orientation. After a rotation, setInterfaceOrientation publishes the new orientation and its
// modifier on the app delegate, then applyOverrides uses that modifier to pick values and hands
// the ones that differ to applyProperties, which sets them and rebuilds the parts they touch. The
// modifier must therefore be set before overrides are applied. The mask from
// supportedInterfaceOrientations decides every rotation question asked here.
unsigned bitOf(int orientation) { return 1u << orientation; }

void logBadKeyPath(const KXViewController& screen, const std::string& key) {
    std::string fmt = plat::Bundle::mainBundle()->localizedString("fmtBadKeyPath");
    _KXLogVerbose(1, "%@", Value(format(fmt, Value(screen.classNameText()), Value(key))));
}
}  // namespace

// Only 1 to 4 count as interface orientations. For a device reading outside that range the app's
// last recorded orientation is used, and Portrait if that is out of range too: a reading of 5 with
// appOrientation 3 gives 3, and with appOrientation 0 gives Portrait.
plat::InterfaceOrientation KXViewController::deviceOrientation() {
    int device = plat::Application::sharedApplication()->deviceOrientation();
    if (device >= 1 && device <= 4) return static_cast<plat::InterfaceOrientation>(device);
    long app = KXAppDelegate::appDelegate()->appOrientation;
    return app >= 1 && app <= 4 ? static_cast<plat::InterfaceOrientation>(app) : plat::InterfaceOrientation::Portrait;
}

// Copies the screen's orientation to three places: lastOrientation_, which
// correctOrientationAfterAppearing can return to, and the delegate's appOrientation and modifier,
// which deviceOrientation and applyOverrides read.
void KXViewController::setInterfaceOrientation() {
    plat::InterfaceOrientation o = interfaceOrientation();
    lastOrientation_ = o;
    auto delegate = KXAppDelegate::appDelegate();
    delegate->appOrientation = static_cast<long>(o);
    if (delegate->isAppModal()) delegate->layoutAppModal();
    switch (o) {
        case plat::InterfaceOrientation::PortraitUpsideDown: delegate->currentOrientationModifier = kKXModifier_PortraitUpsideDown; break;
        case plat::InterfaceOrientation::LandscapeRight: delegate->currentOrientationModifier = kKXModifier_LandscapeRight; break;
        case plat::InterfaceOrientation::LandscapeLeft: delegate->currentOrientationModifier = kKXModifier_LandscapeLeft; break;
        default: delegate->currentOrientationModifier = kKXModifier_Portrait; break;
    }
}

unsigned KXViewController::supportedInterfaceOrientations() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    const unsigned app = delegate->supportedInterfaceOrientationsForConfigOrApp();
    // Another screen decides while a configuration is shown.
    if (KXConfigManager::sharedInstance()->currentConfigUid() && !isActiveScreen()) return app;
    unsigned mask = app;
    // Each key has three states: 1 adds its orientation to the app's mask, 0 removes it, and any
    // other value keeps the app's choice. If the app allows Portrait alone, a portrait key of 0
    // with a landscape left key of 1 leaves just LandscapeLeft.
    auto apply = [&mask](int setting, unsigned bit) {
        if (setting == 1) mask |= bit;
        else if (setting == 0) mask &= ~bit;
    };
    apply(orientationPortrait_, plat::InterfaceOrientationMaskPortrait);
    apply(orientationPortraitUpsideDown_, plat::InterfaceOrientationMaskPortraitUpsideDown);
    apply(orientationLandscapeRight_, plat::InterfaceOrientationMaskLandscapeRight);
    apply(orientationLandscapeLeft_, plat::InterfaceOrientationMaskLandscapeLeft);
    // Keys that forbid every orientation would leave the screen with none, which the platform
    // cannot show; the application's own choice stands then.
    if (mask == 0) mask = app != 0 ? app : static_cast<unsigned>(plat::InterfaceOrientationMaskPortrait);
    return mask;
}

bool KXViewController::shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation orientation) {
    int o = static_cast<int>(orientation);
    // The range test comes first, so a value outside 1 to 4 is refused before it is used as a
    // shift count. Orientation 3 is tested against bit 1 << 3, which is 8.
    return o >= 1 && o <= 4 && (supportedInterfaceOrientations() & bitOf(o)) != 0;
}

bool KXViewController::shouldAutorotate() { return shouldAutorotateToInterfaceOrientation(deviceOrientation()); }

// If the present orientation is allowed, the screen follows the device where the mask permits and
// otherwise stays put. If it is not allowed, the screen returns to the orientation it last
// recorded, provided that one is allowed, and failing that turns to Portrait.
void KXViewController::correctOrientationAfterAppearing() {
    auto app = plat::Application::sharedApplication();
    const plat::InterfaceOrientation current = interfaceOrientation();
    const plat::InterfaceOrientation target = deviceOrientation();
    if (shouldAutorotateToInterfaceOrientation(current)) {
        if (target != current && shouldAutorotateToInterfaceOrientation(target)) {
            app->setDeviceOrientation(static_cast<int>(target));
        }
        return;
    }
    if (lastOrientation_ != current && shouldAutorotateToInterfaceOrientation(lastOrientation_)) {
        app->setDeviceOrientation(static_cast<int>(lastOrientation_));
    } else {
        app->setDeviceOrientation(static_cast<int>(plat::InterfaceOrientation::Portrait));
    }
}

void KXViewController::willRotateToInterfaceOrientationDuration(plat::InterfaceOrientation orientation,
                                                               double duration) {
    if (orientation != interfaceOrientation() && shouldAutorotateToInterfaceOrientation(orientation) &&
        fadeOnRotate_) {
        // The fade takes half of the rotation time, so a turn of 0.4 seconds fades for 0.2.
        // didRotateFromInterfaceOrientation brings the app back.
        KXAppDelegate::appDelegate()->fadeAppWithDuration(duration / 2);
    }
}

void KXViewController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation) {
    // Must come first: applyOverrides reads the modifier that this call sets, and would otherwise
    // choose values for the orientation just left.
    setInterfaceOrientation();
    applyOverrides(true);
    if (isViewLoaded()) view()->setNeedsDisplay();
    setStyles();
    applyStyles();
    auto delegate = KXAppDelegate::appDelegate();
    if (auto tabs = std::dynamic_pointer_cast<KXTabBarController>(delegate->rootController)) tabs->applyTabBarStyle();
    if (fadeOnRotate_) {
        // Handed to the main run loop instead of being called directly, after the new values and
        // styles have been applied.
        plat::RunLoop::main()->perform([] { KXAppDelegate::appDelegate()->unfadeApp(); });
    }
}

void KXViewController::applyOverrides(bool asProperties) {
    auto delegate = KXAppDelegate::appDelegate();
    // Runs on first use only, while the properties still hold their original values. Once
    // baseOverrides_ is filled, the current values may themselves come from an override and could
    // no longer serve as the base.
    if (baseOverrides_->count() == 0 && clientContextOverrides_->count() > 0) {
        auto bases = Dictionary::make();
        auto filed = Dictionary::make();
        for (const auto& [decorated, value] : *clientContextOverrides_) {
            if (!decorated.isString()) continue;
            std::string base = KXAppDelegate::baseIdFromId(decorated.str());
            Value current;
            // A key path the screen does not know costs only that one override; it is logged and
            // the others are still filed.
            try {
                current = valueForKeyPath(base);
            } catch (const Exception& e) {
                _KXLogVerbose(1, "Exception attempting to obtain override property value: %@\nReason: %@",
                              Value(e.name()), Value(e.reason()));
                logBadKeyPath(*this, base);
                continue;
            }
            // A key without a value at first use never gets one from an override.
            if (current.isAbsent()) continue;
            // The present value is kept as the one to go back to, and the override is filed under
            // its decorated id for later lookup by base id.
            bases->setObjectForKey(current, Value(base));
            delegate->addAssetWithDecoratedIdToDict(value, decorated.str(), *filed);
        }
        // The loop writes into bases, so it walks a copy. An override found without an orientation
        // replaces the captured value as the base.
        const Ref<Dictionary> snapshot = bases->copy();
        for (const auto& [base, value] : *snapshot) {
            Value portrait = delegate->getUnorientedAssetWithSimpleIdFromDict(base.str(), *filed);
            if (!portrait.isAbsent()) bases->setObjectForKey(portrait, base);
        }
        baseOverrides_ = bases;
        // The filed set replaces the raw one, even when every key was skipped. Both dictionaries
        // are then empty, and later calls return early without trying the bad keys again.
        clientContextOverrides_ = filed;
    }
    if (baseOverrides_->count() == 0) return;
    auto changes = Dictionary::make();
    const std::string modifier = delegate->currentOrientationModifier;
    // Collects only values that differ from what the screen has now, so a turn that changes
    // nothing sets no properties and triggers no rebuild.
    auto consider = [&](const std::string& key, const Value& value) {
        if (value.isAbsent()) return;
        try {
            if (!KXEqual(value, valueForKeyPath(key))) changes->setObjectForKey(value, Value(key));
        } catch (const Exception& e) {
            _KXLogVerbose(1, "Exception attempting to apply override property value: %@\nReason: %@", Value(e.name()),
                          Value(e.reason()));
            logBadKeyPath(*this, key);
        }
    };
    // Portrait is the base state, so every stored base value is considered, which undoes whatever
    // another orientation swapped in.
    if (modifier.empty() || modifier == kKXModifier_Portrait) {
        for (const auto& [key, value] : *baseOverrides_) consider(key.str(), value);
    } else {
        Ref<Array> keys = delegate->assetKeysFromDict(*clientContextOverrides_);
        std::vector<std::string> seen;
        for (const Value& decorated : *keys) {
            std::string base = KXAppDelegate::baseIdFromId(decorated.str());
            // Several decorated keys can share one base id, for example one for each landscape
            // side. The lookup below works by base id, so each base needs just one pass.
            if (std::find(seen.begin(), seen.end(), base) != seen.end()) continue;
            seen.push_back(base);
            Value value = delegate->getAssetWithSimpleIdFromDict(base, *clientContextOverrides_);
            // With no value found for this orientation the base value returns. Without this, a
            // value swapped in for one landscape side would remain after turning to the other.
            if (value.isAbsent()) value = baseOverrides_->objectForKey(Value(base));
            consider(base, value);
        }
    }
    if (changes->count() == 0) return;
    // The property path also runs the receive hooks, styles and bar rebuilds; the other path sets
    // the keys and nothing more.
    if (asProperties) applyProperties(changes);
    else KXSetScreenKeys(*this, changes);
}

void KXViewController::applyProperties(const Ref<Dictionary>& properties) {
    if (!properties) return;
    // The two hooks bracket the assignment: the first runs while the old values are still in
    // place, the second once the new ones are set but before styles and bars are redone.
    controllerWillReceiveProperties(properties);
    // Taken as they come, as a definition's keys are: whoever gave them resolved them once (an
    // action, for its context), and a value from data read for macros here would run as one.
    // The screen's own templates resolve, each value placed as data, when it draws them.
    KXSetScreenKeys(*this, properties);
    controllerDidReceiveProperties(properties);
    setStyles();
    applyStyles();
    // Tests whether a key was given, not whether its value changed. Each bar is rebuilt only when
    // one of its own keys is present, so setting unrelated properties leaves the bars alone.
    auto has = [&](const char* key) { return !properties->objectForKey(Value(key)).isAbsent(); };
    if (has("centerTitleActions") || has("centerTitleTapAction")) resolveCenterNav(true);
    if (has("leftTitleActions")) resolveLeftNav(true);
    if (has("rightTitleActions")) resolveRightNav(true);
    if (has("actions")) resolveToolBar(true);
    if (has("displaySearchBar") || has("searchBarType") || has("searchBarStyleId")) resolveSearchBar();
    if (has("displayTitleBar") || has("displayStatusBar")) resolveTitleBar(true);
    // The given value only decides whether the title needs work; the text resolved is
    // titleTemplate_, which KXSetScreenKeys has had the chance to update by now. An empty template
    // leaves the present title, while one that resolves to something other than a string clears
    // it.
    Value titleValue = properties->objectForKey(Value("titleTemplate"));
    if (KXConfiguredText::isText(titleValue) && !KXTemplateText::fromValue(titleValue).empty() && titleTemplate_) {
        KXMacroManager::DrawnBy drawn(self());
        Value title = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(Value(*titleTemplate_),
                                                                                    itemContext(), fieldContext());
        setTitle(title.isString() ? title.str() : std::string());
    }
    if (isViewLoaded()) view()->setNeedsDisplay();
}

}  // namespace kx
