#pragma once
// The responder chain: views, windows, the application (and, later, view controllers) answer
// touches and motions, pass what they do not handle to their next responder, and one of them
// at a time may be the first responder (the one that receives typing and shakes).
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class Touch;
class Event;

using TouchSet = std::vector<kx::Ref<Touch>>;

enum class EventSubtype { None = 0, MotionShake = 1 };

class Responder : public kx::Object {
    KX_DECLARE_CLASS(Responder)
public:
    Responder() = default;
    ~Responder() override;

    // The responder that gets what this one passes on; null at the end of the chain.
    virtual Responder* nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Takes the first-responder place when canBecomeFirstResponder answers YES and the
    // current one agrees to resign. Answers whether this responder now holds it.
    virtual bool becomeFirstResponder();
    // Gives the place up when canResignFirstResponder answers YES (answers YES when this
    // responder did not hold it).
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    // The responder holding the place, or null.
    static kx::Ref<Responder> currentFirstResponder();

    // Touch handling; each default passes the call on to the next responder.
    virtual void touchesBeganWithEvent(const TouchSet& touches, Event* event);
    virtual void touchesMovedWithEvent(const TouchSet& touches, Event* event);
    virtual void touchesEndedWithEvent(const TouchSet& touches, Event* event);
    virtual void touchesCancelledWithEvent(const TouchSet& touches, Event* event);

    // Motions (shakes); each default passes the call on to the next responder.
    virtual void motionBeganWithEvent(EventSubtype motion, Event* event);
    virtual void motionEndedWithEvent(EventSubtype motion, Event* event);
    virtual void motionCancelledWithEvent(EventSubtype motion, Event* event);

protected:
    // Empties the first-responder place whatever its holder says (a forced end of editing).
    static void clearFirstResponder();
};

}  // namespace plat
