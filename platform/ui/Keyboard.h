#pragma once
// The on-screen keyboard as screens see it: it comes up when a view that takes typing becomes
// the first responder and goes down when, by the next turn of the main run loop, no such view
// holds the place any more (moving from one field to another keeps it up). Each change is
// announced with the will-notification at once and the did-notification on the next turn; the
// user information gives the keyboard's frame before and after, in screen coordinates, as
// rectangle texts, and the animation's duration.
#include "platform/graphics/Geometry.h"

namespace plat {

inline constexpr const char* KeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* KeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* KeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* KeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* KeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* KeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* KeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";

class Keyboard {
public:
    Keyboard() = delete;

    static constexpr double kAnimationDuration = 0.25;

    // Whether the keyboard is up (from its will-show to its will-hide).
    static bool isShown();
    // Where it is when up: the bottom of the screen, 216 points high on a phone and 264 on a
    // tablet.
    static Rect frame();
    // The first-responder place changed hands; the responder machinery calls this.
    static void firstResponderChanged();
    // Down at once, without notifications (a fresh application).
    static void reset();
};

}  // namespace plat
