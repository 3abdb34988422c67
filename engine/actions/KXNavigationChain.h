#pragma once
// What the application shows by itself, one step after another: a screen's appearance, timer or
// trigger, a configuration's did-show action, a wake-up, a region, beacon or notification
// action, each pushing, popping, presenting, dismissing, choosing a tab or switching the
// configuration. When such steps lead back to where they began (a screen that pushes one whose
// appearance pops back, a configuration whose screen shows it again) they would go on for ever
// with nobody there. They form one chain, which a person's input (a touch, typing, an answered
// alert, an opened link) ends; a step past kMaxSteps in one chain is refused with a line that
// names the chain, and what is on screen stays. Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace plat {
class NavigationController;
class ViewController;
}

namespace kx {

class KXNavigationChain {
public:
    static constexpr std::size_t kMaxSteps = 8;

    // Lasts while a run performs its action. A run with an origin (the screen, configuration
    // or region whose own event started it) adds what it shows to the chain; one without (a
    // person's) starts a fresh chain, and what it shows is the person's doing.
    class Performing {
    public:
        explicit Performing(const Value& origin);
        ~Performing();
        Performing(const Performing&) = delete;
        Performing& operator=(const Performing&) = delete;

        // The line of a step this run was refused.
        const std::optional<std::string>& refusal() const { return refusal_; }

    private:
        friend class KXNavigationChain;
        bool selfStarted_;
        Performing* outer_;
        std::optional<std::string> refusal_;
    };

    // A switch to the configuration `uid` is about to start. It is a step of the chain unless
    // a person's run asks for it, or a caller outside the run loop (a person at the controls);
    // past the bound the refusal line comes back, and it must not start.
    static std::optional<std::string> admitConfigSwitch(const Value& uid);

    // A new application life starts with no chain.
    static void reset();

    // Presents `controller` from `presenter` (from its outermost container, as every modal
    // goes) and, when nothing came up, says why: the chain refused the step (its line), or that
    // container presents a screen already, over which a presentation does nothing. A run that
    // would wait for an answer from what it presents ends on the reason instead of waiting for
    // ever; one that only shows it fails on it instead of passing for a success.
    static std::optional<std::string> present(plat::ViewController& presenter,
                                              const std::shared_ptr<plat::ViewController>& controller);
    // Pushes `controller` onto `container` and, when it did not go on (the chain refused the
    // step), says why, for the same reason.
    static std::optional<std::string> push(plat::NavigationController& container,
                                           const std::shared_ptr<plat::ViewController>& controller);

private:
    static bool navigate(plat::ViewController& container, std::string_view change, plat::ViewController& incoming);
    static std::optional<std::string> admit(const std::string& step, bool selfStarted);
};

}  // namespace kx
