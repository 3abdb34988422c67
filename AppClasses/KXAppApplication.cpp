/*
 * Looks at finished and moving touches before the application handles them, and turns taps inside
 * the status bar frame into two shortcuts. Single taps add to a process-wide count that opens the
 * inspector configuration; a double tap asks the active screen to go back to the master
 * configuration. Every event then goes on to the base class, whether or not it triggered
 * something.
 */
#include "AppClasses/KXAppApplication.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/screens/KXViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Event.h"
#include "platform/ui/Touch.h"

namespace kx {

KX_CLASS(KXAppApplication, plat::Application) {}

namespace {

// Process-wide, as the taps they count may reach more than one application object.
int gStatusTapCount = 0;
// Empty until the first return, so that one is never held back by the guard.
std::optional<double> gLastReturnToMaster;

constexpr double kReturnGuardSeconds = 2.0;

// The right and bottom edges are outside: a frame from y 0 with height 20 holds 19.9 but not 20.
bool inside(const plat::Rect& r, plat::Point p) {
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
           p.y < r.origin.y + r.size.height;
}

void returnToMasterOnDoubleTap() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    auto screen = std::dynamic_pointer_cast<KXViewController>(delegate->activeViewController.lock());
    if (!screen) return;
    Ref<KXConfigManager> configs = KXConfigManager::sharedInstance();
    Ref<KXConfig> master = configs->masterConfig();
    if (!master || !master->displayViaStatusDoubleTap_) return;
    if (KXEqual(Value(master), Value(configs->currentConfig()))) return;
    double now = plat::Clock::date().sinceReferenceDate;
    // After a return at 100.0 a double tap at 102.0 is still ignored, and one at 102.5 goes
    // through.
    if (gLastReturnToMaster && now - *gLastReturnToMaster <= kReturnGuardSeconds) return;
    gLastReturnToMaster = now;
    Weak<KXViewController> weak = screen;
    // Runs from the run loop, after the current event has been handled; the weak reference lets
    // the screen go away in between.
    plat::performAfterDelay(
        [weak] {
            if (auto s = weak.lock()) s->invokeReturnToMasterConfig(true);
        },
        0);
}

}  // namespace

void KXAppApplication::sendEvent(plat::Event& event) {
    if (event.type() == plat::EventType::Touches && !event.allTouches().empty()) {
        const Ref<plat::Touch>& touch = event.allTouches().front();
        if (touch->phase() == plat::TouchPhase::Ended) {
            if (inside(statusBarFrame(), touch->locationInView(nullptr))) {
                if (touch->tapCount() < 2) {
                    // The count before this tap is compared, so the taps see 0, 1, 2 and 3: the
                    // fourth opens the inspector and starts the count afresh. A tap elsewhere or a
                    // moving touch also resets it.
                    int before = gStatusTapCount++;
                    if (before >= 3) {
                        gStatusTapCount = 0;
                        KXConfigManager::sharedInstance()->displayConfigAnimated(Value("inspector"), true);
                    }
                } else {
                    returnToMasterOnDoubleTap();
                }
            } else {
                gStatusTapCount = 0;
            }
        } else if (touch->phase() == plat::TouchPhase::Moved) {
            gStatusTapCount = 0;
        }
    }
    plat::Application::sendEvent(event);
}

}  // namespace kx
