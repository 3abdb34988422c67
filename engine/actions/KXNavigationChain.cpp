#include "engine/actions/KXNavigationChain.h"

#include <vector>

#include "engine/foundation/KXLog.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PersonInput.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace kx {

namespace {

struct Chain {
    std::vector<std::string> steps;
    // The person's inputs counted when the chain began: any since ends it.
    std::uint64_t inputs = 0;
    KXNavigationChain::Performing* performing = nullptr;
};

Chain& chain() {
    static Chain c;
    return c;
}

std::string textOf(const Value& uid, const plat::ViewController& screen) {
    if (uid.isString() && !uid.str().empty()) return uid.str();
    return std::string(screen.classInfo().name());
}

// The screen that shows when `controller` is on: a container is named by the screen it shows.
std::string nameOf(plat::ViewController& controller) {
    if (auto* screen = dynamic_cast<KXViewController*>(&controller)) return textOf(screen->uid(), controller);
    if (auto* tabs = dynamic_cast<KXTabBarController*>(&controller)) return textOf(tabs->uid(), controller);
    if (auto* nav = dynamic_cast<plat::NavigationController*>(&controller)) {
        if (auto top = nav->topViewController()) return nameOf(*top);
    }
    if (auto* tabs = dynamic_cast<plat::TabBarController*>(&controller)) {
        if (auto selected = tabs->selectedViewController()) return nameOf(*selected);
    }
    return std::string(controller.classInfo().name());
}

std::string stepName(std::string_view change, plat::ViewController& incoming) {
    std::string name = nameOf(incoming);
    if (change == "pop") return "pop to " + name;
    if (change == "dismiss") return "dismiss to " + name;
    return std::string(change) + " " + name;
}

bool onScreen(plat::ViewController& container) {
    if (!container.isViewLoaded()) return false;
    Ref<plat::View> view = container.view();
    return view && view->window();
}

}  // namespace

KXNavigationChain::Performing::Performing(const Value& origin)
    : selfStarted_(origin.isPresent()), outer_(chain().performing) {
    static const bool installed = [] {
        plat::setNavigationGate(&KXNavigationChain::navigate);
        return true;
    }();
    (void)installed;
    chain().performing = this;
    if (!selfStarted_) admit(std::string(), false);
}

KXNavigationChain::Performing::~Performing() { chain().performing = outer_; }

std::optional<std::string> KXNavigationChain::admitConfigSwitch(const Value& uid) {
    bool selfStarted;
    if (const Performing* performing = chain().performing) {
        selfStarted = performing->selfStarted_;
    } else {
        // Whoever calls from outside the main run loop's turns drives the application as a
        // person would; inside a turn the application is at work by itself.
        selfStarted = !plat::RunLoop::main()->currentMode().empty();
    }
    std::string name = uid.isString() ? uid.str() : uid.description();
    return admit("configuration " + name, selfStarted);
}

// Asked by every container before it changes what it shows. Only a run the application started
// by itself is counted, and only on screen: a screen being put together (a tab bar choosing its
// first tab) shows nothing yet, and what the engine does around a person's doing (a composer or
// a player going away) is neither counted nor refused.
bool KXNavigationChain::navigate(plat::ViewController& container, std::string_view change,
                                 plat::ViewController& incoming) {
    const Performing* performing = chain().performing;
    if (!performing || !performing->selfStarted_ || !onScreen(container)) return true;
    return !admit(stepName(change, incoming), true);
}

std::optional<std::string> KXNavigationChain::present(plat::ViewController& presenter,
                                                      const std::shared_ptr<plat::ViewController>& controller) {
    if (!controller) return std::string("Unable to present a screen: there is none");
    presenter.presentViewControllerAnimatedCompletion(controller, true, {});
    if (controller->presentingViewController()) return std::nullopt;
    if (const Performing* performing = chain().performing; performing && performing->refusal_) {
        return performing->refusal_;
    }
    Ref<plat::ViewController> front = presenter.rootAncestor()->presentedViewController();
    return "Unable to present " + nameOf(*controller) + ": " +
           (front ? nameOf(*front) + " is presented already" : std::string("it did not come up"));
}

std::optional<std::string> KXNavigationChain::push(plat::NavigationController& container,
                                                   const std::shared_ptr<plat::ViewController>& controller) {
    if (!controller) return std::string("Unable to push a screen: there is none");
    container.pushViewControllerAnimated(controller, true);
    if (controller->parentViewController().get() == &container) return std::nullopt;
    if (const Performing* performing = chain().performing; performing && performing->refusal_) {
        return performing->refusal_;
    }
    return "Unable to push " + nameOf(*controller);
}

void KXNavigationChain::reset() {
    Chain& c = chain();
    c.steps.clear();
    c.inputs = plat::personInputs();
}

std::optional<std::string> KXNavigationChain::admit(const std::string& step, bool selfStarted) {
    Chain& c = chain();
    const std::uint64_t inputs = plat::personInputs();
    if (!selfStarted || inputs != c.inputs) {
        c.steps.clear();
        c.inputs = inputs;
    }
    if (!selfStarted) return std::nullopt;
    if (c.steps.size() < kMaxSteps) {
        c.steps.push_back(step);
        return std::nullopt;
    }
    std::string line = "Refused " + step + ": the application made " + std::to_string(c.steps.size()) +
                       " steps by itself since a person's last input (";
    for (std::size_t i = 0; i < c.steps.size(); ++i) line += (i ? " -> " : "") + c.steps[i];
    line += ")";
    // A run that asked fails with the line; anything else logs it here.
    if (c.performing) {
        c.performing->refusal_ = line;
    } else {
        _KXLogVerbose(kKXLogWarning, "%@", Value(line));
    }
    return line;
}

}  // namespace kx
