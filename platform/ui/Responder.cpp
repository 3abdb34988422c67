/*
 * Keeps the first-responder place and forwards unhandled events along the responder chain. The
 * place is one weak slot shared by all responders, so it does not keep its holder alive and reads
 * as empty once the holder is gone. Taking the place makes the holder resign first, and Keyboard
 * is told after the slot is written. Touch and motion defaults climb through nextResponder until
 * an override handles the event or the chain ends.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/Event.h"
#include "platform/ui/Keyboard.h"

namespace plat {

namespace {
kx::Weak<Responder>& firstResponderSlot() {
    // Never destroyed, like the application: nothing is left to do with it at exit.
    static auto& slot = *new kx::Weak<Responder>();
    return slot;
}
}  // namespace

KX_CLASS_NAMED(Responder, "UIResponder", kx::Object) {}

Responder::~Responder() = default;

kx::Ref<Responder> Responder::currentFirstResponder() { return firstResponderSlot().lock(); }

bool Responder::isFirstResponder() const { return currentFirstResponder().get() == this; }

bool Responder::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    // Asked before the holder has to resign, so a refusal here leaves the holder in place.
    if (!canBecomeFirstResponder()) return false;
    if (auto current = currentFirstResponder()) {
        // The default resignation empties the slot and tells Keyboard itself, so a handover gives
        // two notices, the first with no first responder.
        if (!current->resignFirstResponder()) return false;
    }
    firstResponderSlot() = std::static_pointer_cast<Responder>(self());
    Keyboard::firstResponderChanged();
    return true;
}

bool Responder::resignFirstResponder() {
    // Without this check, a responder that does not hold the place would empty it for the one that
    // does.
    if (!isFirstResponder()) return true;
    if (!canResignFirstResponder()) return false;
    firstResponderSlot().reset();
    Keyboard::firstResponderChanged();
    return true;
}

void Responder::clearFirstResponder() {
    firstResponderSlot().reset();
    Keyboard::firstResponderChanged();
}

void Responder::touchesBeganWithEvent(const TouchSet& touches, Event* event) {
    if (auto* next = nextResponder()) next->touchesBeganWithEvent(touches, event);
}
void Responder::touchesMovedWithEvent(const TouchSet& touches, Event* event) {
    if (auto* next = nextResponder()) next->touchesMovedWithEvent(touches, event);
}
void Responder::touchesEndedWithEvent(const TouchSet& touches, Event* event) {
    if (auto* next = nextResponder()) next->touchesEndedWithEvent(touches, event);
}
void Responder::touchesCancelledWithEvent(const TouchSet& touches, Event* event) {
    if (auto* next = nextResponder()) next->touchesCancelledWithEvent(touches, event);
}
void Responder::motionBeganWithEvent(EventSubtype motion, Event* event) {
    if (auto* next = nextResponder()) next->motionBeganWithEvent(motion, event);
}
void Responder::motionEndedWithEvent(EventSubtype motion, Event* event) {
    if (auto* next = nextResponder()) next->motionEndedWithEvent(motion, event);
}
void Responder::motionCancelledWithEvent(EventSubtype motion, Event* event) {
    if (auto* next = nextResponder()) next->motionCancelledWithEvent(motion, event);
}

}  // namespace plat
