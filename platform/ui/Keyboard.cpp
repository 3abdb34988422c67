/*
 * Turns changes of the first responder into keyboard notifications, from one shared state. Showing
 * happens at once, while hiding waits a turn and hideIfNobodyTypes then looks again. Work queued
 * for the next turn carries the generation it was queued in and does nothing if reset has raised
 * it since.
 */
#include "platform/ui/Keyboard.h"

#include <cstdint>

#include "platform/device/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ViewController.h"

namespace plat {

namespace {

struct State {
    bool shown = false;
    // True while a hide check is queued, so that several changes in one turn queue only one.
    bool hidePending = false;
    // Bumped by reset, so that announcements queued before it are dropped.
    std::uint64_t generation = 0;
};

State& state() {
    static State s;
    return s;
}

bool typingResponder() {
    kx::Ref<Responder> current = Responder::currentFirstResponder();
    return current && dynamic_cast<KeyInput*>(current.get()) != nullptr;
}

Rect offScreen() {
    Rect up = Keyboard::frame();
    Device d = Device::current();
    // The same size with its top at the screen's bottom edge: on a phone 568 points high the
    // keyboard moves between y 352 and y 568.
    return Rect(up.origin.x, d.screenHeight(), up.size.width, up.size.height);
}

void announce(const char* name, const Rect& begin, const Rect& end) {
    auto info = kx::Dictionary::make();
    info->setObjectForKey(kx::Value(toString(begin)), kx::Value(KeyboardFrameBeginUserInfoKey));
    info->setObjectForKey(kx::Value(toString(end)), kx::Value(KeyboardFrameEndUserInfoKey));
    info->setObjectForKey(kx::Value(Keyboard::kAnimationDuration), kx::Value(KeyboardAnimationDurationUserInfoKey));
    NotificationCenter::defaultCenter().post(name, nullptr, info);
}

void announceLater(const char* name, const Rect& begin, const Rect& end) {
    std::uint64_t generation = state().generation;
    performOnNextTurn([name, begin, end, generation] {
        if (state().generation == generation) announce(name, begin, end);
    });
}

void hideIfNobodyTypes() {
    State& s = state();
    // Cleared before the early return, or no later hide could be queued.
    s.hidePending = false;
    if (!s.shown || typingResponder()) return;
    // Set before announcing, so an observer that asks isShown or moves the first responder meets
    // the new state.
    s.shown = false;
    announce(KeyboardWillHideNotification, Keyboard::frame(), offScreen());
    announceLater(KeyboardDidHideNotification, Keyboard::frame(), offScreen());
}

}  // namespace

bool Keyboard::isShown() { return state().shown; }

Rect Keyboard::frame() {
    Device d = Device::current();
    double height = d.userInterfaceIdiom() == UserInterfaceIdiom::Pad ? 264 : 216;
    return Rect(0, d.screenHeight() - height, d.screenWidth(), height);
}

void Keyboard::firstResponderChanged() {
    State& s = state();
    if (typingResponder()) {
        // Also reached when typing moves to another field while a hide check is queued; that check
        // then finds a typing responder and does nothing.
        if (s.shown) return;
        s.shown = true;
        announce(KeyboardWillShowNotification, offScreen(), frame());
        announceLater(KeyboardDidShowNotification, offScreen(), frame());
        return;
    }
    if (!s.shown || s.hidePending) return;
    s.hidePending = true;
    std::uint64_t generation = s.generation;
    performOnNextTurn([generation] {
        if (state().generation == generation) hideIfNobodyTypes();
    });
}

void Keyboard::reset() {
    State& s = state();
    s.shown = false;
    // The queued check that would have cleared this is dropped by the new generation, so it is
    // cleared here.
    s.hidePending = false;
    ++s.generation;
}

}  // namespace plat
