// The texts the engine shows itself (its questions, alerts and buttons) are never blank and never
// their keys: where the bundle's translation is missing or empty, the engine's own words stand
// in. And whether a question is asked never depends on its text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ActionsFixture.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"

namespace actions_test {
namespace {

// The keys of the texts the engine puts up in questions and alerts.
constexpr const char* kShownKeys[] = {
    "strOK", "strCancel", "strAlert", "strError", "strDontAllow", "strApproveAction", "fmtApproveCall",
    "strApproveResetApp", "strApproveModifyPrefs", "strApproveDisplaySettings", "strApproveOpenInspector",
    "strApproveDownloadAndInstall", "strApproveDownload", "strApproveDownloadAndViewMaster",
    "strApproveDownloadAndViewInspector", "strApproveDownloadAndActivateConfig", "strApproveDownloadAndDisplayConfig",
    "strApproveDownloadAndCallConfig", "strSyncMode", "strAcceptSyncUpload", "fmtOptIn", "strOptIn",
    "strUnableToReturnToMaster", "fmtTryLater", "errDownloadConfig", "errCantDisplayConfig", "errCantActivateConfig",
    "errStartupConfigResources", "errUnknown", "errUnableToProcessAction", "errUnableToSendEmail",
    "errUnableToLoadImage", "errValuesRequired", "errCantLoadData",
};

enum class Translation { Empty, Missing };

class QuestionTexts : public ActionsTest {
protected:
    // A bundle whose strings table gives every shown key as "", or none of them.
    std::string bundle(Translation translation) {
        std::string dir = home_ + (translation == Translation::Empty ? "/empty" : "/missing");
        std::filesystem::create_directories(dir);
        std::ofstream strings(dir + "/Localizable.strings", std::ios::trunc);
        strings << "\"strSomethingElse\" = \"Else\";\n";
        if (translation == Translation::Empty) {
            for (const char* key : kShownKeys) strings << "\"" << key << "\" = \"\";\n";
        }
        return dir;
    }
};

TEST_F(QuestionTexts, EveryTextTheEngineShowsHasWordsWithoutItsTranslation) {
    for (Translation t : {Translation::Empty, Translation::Missing}) {
        SCOPED_TRACE(t == Translation::Empty ? "empty" : "missing");
        plat::Bundle::setMainBundlePath(bundle(t));
        for (const char* key : kShownKeys) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(kx::builtInText(key));
            EXPECT_EQ(kx::localized(key), std::string(*kx::builtInText(key)));
            EXPECT_FALSE(kx::localized(key).empty());
        }
        // Keys of other texts are left as they were: the key where the table has none.
        EXPECT_EQ(kx::localized("strNotAnEngineText"), "strNotAnEngineText");
    }
    // A translation given wins.
    plat::Bundle::setMainBundlePath(fixtureBundle());
    EXPECT_EQ(kx::localized("strOK"), "OK");
}

// An approval asked for is asked, by the definition or by the invocation, whatever its text:
// an empty one and a bundle without the question's words still put the question up, in words.
TEST_F(QuestionTexts, AnApprovalIsAskedWhateverItsTextSays) {
    struct Case {
        const char* label;
        bool byDefinition;
        Translation translation;
    };
    const Case cases[] = {
        {"definition, empty translation", true, Translation::Empty},
        {"definition, missing translation", true, Translation::Missing},
        {"invocation, empty translation", false, Translation::Empty},
        {"invocation, missing translation", false, Translation::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        plat::Bundle::setMainBundlePath(bundle(c.translation));
        auto action = define("act", "setVar", dict({{Value("var"), Value("ran")}, {Value("value"), Value("yes")}}));
        if (c.byDefinition) action->approveAction_ = "";
        invoke("act", {.approve = c.byDefinition ? Value() : Value("")});
        for (int i = 0; i < 100 && !topAlert(); ++i) runFor(0.05);
        auto alert = topAlert();
        ASSERT_TRUE(alert) << "the run went on without asking";
        EXPECT_EQ(alert->title(), "Alert");
        EXPECT_EQ(alert->message(), "Please confirm");
        EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Cancel");
        EXPECT_EQ(alert->buttonTitleAtIndex(1 - alert->cancelButtonIndex()), "OK");
        EXPECT_TRUE(manager()->actionRunning());
        ASSERT_TRUE(app->answerAlert("Cancel"));
        waitIdle();
        EXPECT_EQ(manager()->actionResult(), 1);
        EXPECT_TRUE(kx::KXMacroManager::sharedInstance()->getValueForVar("ran").isNil());
    }
    // None asked for: none is put up.
    define("act", "setVar", dict({{Value("var"), Value("ran")}, {Value("value"), Value("yes")}}));
    invoke("act");
    waitIdle();
    EXPECT_FALSE(topAlert());
    EXPECT_EQ(kx::KXMacroManager::sharedInstance()->getValueForVar("ran"), Value("yes"));
}

// A flag where the question goes (<true/>, 1, YES) or blank words ask the question in the
// engine's own words; a question that says something is asked as written, whichever of the
// definition and the invocation gives it.
TEST_F(QuestionTexts, AFlagOrBlankWordsAsTheQuestionAskWithTheBuiltInWords) {
    struct Case {
        const char* label;
        Value defined;  // the definition's approveAction, as a configuration gives it
        Value invoked;  // the invocation's
        const char* asked;
    };
    const std::string builtIn = kx::localized("strApproveAction");
    const Case cases[] = {
        {"<true/>", Value(true), Value(), nullptr},
        {"1", Value(1), Value(), nullptr},
        {"YES", Value("YES"), Value(), nullptr},
        {"a blank", Value(" "), Value(), nullptr},
        {"blank lines", Value("\n \t"), Value(), nullptr},
        {"the invocation's flag, the definition's words", Value("Delete it?"), Value("1"), "Delete it?"},
        {"the invocation's words", Value(true), Value("Send it?"), "Send it?"},
        {"words", Value("Delete it?"), Value(), "Delete it?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto action = define("act", "none");
        action->setValueForKey(c.defined, "approveAction");
        invoke("act", {.approve = c.invoked});
        for (int i = 0; i < 100 && !topAlert(); ++i) runFor(0.05);
        auto alert = topAlert();
        ASSERT_TRUE(alert) << "the run went on without asking";
        EXPECT_EQ(alert->message(), c.asked ? std::string(c.asked) : builtIn);
        ASSERT_TRUE(app->answerAlert("Cancel"));
        waitIdle();
    }
}

}  // namespace
}  // namespace actions_test
