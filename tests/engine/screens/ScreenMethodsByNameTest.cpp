// Every method a configuration may name on a screen (the class tables REFERENCE.md lists) is
// called the way an invoke-method action calls it, on a shown screen, with the values a
// configuration can hand it: none, text, a number, a dictionary, an array. A value a method does
// not take is refused with the runtime's exception, whose reason the action reports; nothing
// crashes, and no other exception comes out.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "ScreenClasses.h"
#include "ScreensFixture.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassMethods.h"
#include "platform/runtime/Dictionary.h"

namespace screens_test {
namespace {

using kx::Value;

std::vector<Value> oddValues() {
    auto dict = kx::Dictionary::make();
    dict->setObjectForKey(Value(1), Value("a"));
    auto array = kx::Array::make();
    array->addObject(Value("x"));
    return {Value(), Value("x"), Value(""), Value(-1), Value(1e300), Value(dict), Value(array)};
}

class ScreenMethodsByName : public ScreensTest {};

TEST_F(ScreenMethodsByName, EveryListedMethodTakesWhatAConfigurationHandsIt) {
    struct ShowBarAgain {
        ~ShowBarAgain() { plat::Application::sharedApplication()->setStatusBarHidden(false); }
    } showAgain;
    auto delegate = std::make_shared<kx::KXAppDelegate>();
    delegate->window = window;
    kx::KXAppDelegate::setAppDelegate(delegate);
    for (const kx::Class* cls : screenClasses()) {
        for (const kx::Method* m : kx::methodsOf(*cls)) {
            SCOPED_TRACE(cls->name() + " " + m->selector);
            kx::Ref<kx::Object> made = cls->create();
            if (!made) continue;
            auto screen = std::dynamic_pointer_cast<plat::ViewController>(made);
            ASSERT_TRUE(screen);
            // A tab bar is a root of its own; any other screen stands in a navigation stack.
            if (std::dynamic_pointer_cast<kx::KXTabBarController>(screen)) {
                window->setRootViewController(screen);
            } else {
                window->setRootViewController(kx::KXNavigationController::withRootViewController(screen));
            }
            delegate->rootController = window->rootViewController();
            delegate->activeViewController = screen;
            turn();
            for (const Value& v : oddValues()) {
                SCOPED_TRACE(v.description());
                std::vector<Value> args(static_cast<std::size_t>(m->arity), v);
                kx::KXNamedCall::Scope byName;
                try {
                    m->call(*made, std::span<const Value>(args));
                } catch (const kx::Exception& e) {
                    EXPECT_FALSE(e.reason().empty()) << "the action's error says why";
                }
                turn();
            }
            // Whatever the calls started (timers, loads on their way) comes due.
            clock->advance(60);
            turn();
            window->setRootViewController(nullptr);
            delegate->rootController = nullptr;
            // The status bar is the application's: a screen that hid it hides it for the next.
            app->setStatusBarHidden(false);
            turn();
        }
    }
}

}  // namespace
}  // namespace screens_test
