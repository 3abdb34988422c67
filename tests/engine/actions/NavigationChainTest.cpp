// Every change of what is on screen that a run started by the application itself makes (a push,
// a pop, a modal presented or dismissed, another tab) is a step of one chain: past the bound the
// next is refused with a line naming the chain, while a person's runs, and a person's input
// between steps, start afresh.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ActionsFixture.h"
#include "engine/actions/KXNavigationChain.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/screens/KXControllerManager.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/PersonInput.h"
#include "platform/ui/TabBarController.h"

namespace actions_test {
namespace {

using kx::KXNavigationChain;

class NavigationChain : public ActionsTest {
protected:
    static Ref<kx::KXViewController> screen(const std::string& uid) {
        auto s = std::make_shared<kx::KXViewController>();
        s->setUid(Value(uid));
        return s;
    }
};

TEST_F(NavigationChain, ChangesASelfStartedRunMakesOnScreenAreBoundedAndAPersonStartsAfresh) {
    auto tabs = std::make_shared<plat::TabBarController>();
    struct Case {
        const char* name;
        const char* step;  // how the line names a step of this kind
        std::function<void()> prepare;
        std::function<bool()> change;  // whether it took effect
    };
    int pushed = 0;
    const Case cases[] = {
        {"push", "push s", [] {},
         [&] {
             std::size_t before = nav->viewControllers().size();
             nav->pushViewControllerAnimated(screen("s" + std::to_string(++pushed)), false);
             return nav->viewControllers().size() > before;
         }},
        {"pop", "pop to s",
         [&] {
             for (int i = 0; i < 50; ++i) nav->pushViewControllerAnimated(screen("s" + std::to_string(i)), false);
         },
         [&] {
             std::size_t before = nav->viewControllers().size();
             nav->popViewControllerAnimated(false);
             return nav->viewControllers().size() < before;
         }},
        {"present and dismiss", "present m",
         [] {},
         [&] {
             const bool presenting = nav->presentedViewController() != nullptr;
             if (presenting) {
                 nav->dismissViewControllerAnimatedCompletion(false, {});
             } else {
                 nav->presentViewControllerAnimatedCompletion(kx::KXNavigationController::withRootViewController(screen("m")),
                                                             false, {});
             }
             turn();
             return (nav->presentedViewController() != nullptr) != presenting;
         }},
        {"tab", "tab t",
         [&] {
             tabs->setViewControllersAnimated({kx::KXNavigationController::withRootViewController(screen("t0")),
                                               kx::KXNavigationController::withRootViewController(screen("t1"))},
                                              false);
             window->setRootViewController(tabs);
             turn();
         },
         [&] {
             std::size_t before = tabs->selectedIndex();
             tabs->setSelectedIndex(1 - before);
             return tabs->selectedIndex() != before;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        KXNavigationChain::reset();
        {
            KXNavigationChain::Performing event{Value(root)};
            for (std::size_t i = 0; i < KXNavigationChain::kMaxSteps; ++i) EXPECT_TRUE(c.change()) << i;
            EXPECT_FALSE(c.change()) << "a step past the bound is refused";
            ASSERT_TRUE(event.refusal());
            EXPECT_NE(event.refusal()->find("steps by itself since a person's last input"), std::string::npos);
            EXPECT_NE(event.refusal()->find(c.step), std::string::npos) << *event.refusal();
        }
        {
            // Later runs of the application's own stay refused until a person acts.
            KXNavigationChain::Performing event{Value(root)};
            EXPECT_FALSE(c.change());
        }
        plat::notePersonInput();
        {
            KXNavigationChain::Performing event{Value(root)};
            EXPECT_TRUE(c.change()) << "a person's input ends the chain";
        }
        {
            KXNavigationChain::Performing persons{Value()};
            for (std::size_t i = 0; i < 2 * KXNavigationChain::kMaxSteps; ++i) EXPECT_TRUE(c.change()) << i;
            EXPECT_FALSE(persons.refusal());
        }
        // Outside any run (the engine's own housekeeping, a person's back button) nothing is
        // counted or refused.
        for (std::size_t i = 0; i < 2 * KXNavigationChain::kMaxSteps; ++i) EXPECT_TRUE(c.change()) << i;
        nav->dismissViewControllerAnimatedCompletion(false, {});
        nav->popToRootViewControllerAnimated(false);
        window->setRootViewController(nav);
        turn();
    }
}

// A run the application started by itself past the chain's bound whose screen is refused fails
// with the chain's line; one that would wait for an answer from that screen (an editor, the mail
// composer) ends then too, where it waited for ever.
TEST_F(NavigationChain, ARunWhoseScreenIsRefusedEndsWithTheChainsLine) {
    auto detail = std::make_shared<kx::KXControllerDefinition>();
    detail->uid_ = "detail";
    detail->className_ = "KXViewController";
    kx::KXControllerManager::sharedInstance()->addDefinition(detail);
    plat::MailComposeViewController::setCanSendMail(true);
    struct Case {
        const char* type;
        Ref<kx::Dictionary> properties;
    };
    const Case cases[] = {
        {"editItemProperty", dict({{Value("title"), Value("Name")}})},
        {"sendMail", dict({{Value("subject"), Value("s")}})},
        {"modalController", dict({{Value("controllerId"), Value("detail")}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        KXNavigationChain::reset();
        {
            KXNavigationChain::Performing event{Value(root)};
            for (std::size_t i = 0; i < KXNavigationChain::kMaxSteps; ++i) {
                nav->pushViewControllerAnimated(screen("s" + std::to_string(i)), false);
            }
        }
        const std::size_t depth = nav->viewControllers().size();
        define("selfStarted", c.type, c.properties);
        manager()->invokeActionId(Value("selfStarted"), {.item = Value(dict({{Value("name"), Value("Ann")}})),
                                                         .key = Value("name"),
                                                         .origin = Value(root)});
        waitIdle(10);
        EXPECT_FALSE(manager()->actionRunning()) << "the run waits for a screen that never came";
        EXPECT_EQ(completions("selfStarted"), 1);
        EXPECT_EQ(manager()->actionResult(), 2);
        const Value reason = manager()->errorReason();
        EXPECT_NE((reason.isString() ? reason.str() : "").find("steps by itself since a person's last input"),
                  std::string::npos)
            << reason.description();
        EXPECT_EQ(nav->viewControllers().size(), depth);
        EXPECT_FALSE(nav->presentedViewController());
        plat::notePersonInput();
        nav->popToRootViewControllerAnimated(false);
        runFor(0.5);
        log.clear();
    }
}

}  // namespace
}  // namespace actions_test
