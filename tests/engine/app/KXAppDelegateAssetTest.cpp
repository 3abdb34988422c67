/*
 * Checks how an asset stored under a decorated id such as "title~Pm~Ol" is filtered, filed and
 * found again. Adding drops variants that do not match the delegate's platform or system, and
 * files the others under base id, locale and orientation, with a weight that settles which variant
 * keeps the key. Looking up starts from the plain id and tries such keys in order of preference.
 * Most tests use a delegate whose context fields are set by hand, so no launch is needed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/app/KXAppDelegate.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"

using kx::Dictionary;
using kx::KXAppDelegate;
using kx::Value;

namespace {

// A phone on system i8.1 in en_US whose status bar orientation the test chooses.
class PhoneDelegate : public KXAppDelegate {
public:
    // The expected keys and rejections follow from these fields: a plain "title" is filed as
    // "title~Len_US", and "~Pt" is refused.
    PhoneDelegate() {
        currentPlatform = "m";
        currentSystem = "i";
        currentSystemMajor = 8;
        currentSystemMinor = 1;
        currentLanguage = "en";
        currentCountry = "US";
        currentLocaleModifier = "~Len_US";
    }
    int statusBar = 1;
    int statusBarOrientation() const override { return statusBar; }
};

// Weights add up across kinds of modifier: 50 for platform, 30 for system, 40 for a named locale
// and 60 for orientation, so "x~Pm~Si8+~Lfr_CA~Ou" gives 180. A locale filled in from the delegate
// adds nothing. Platform and system vanish from the key, while locale and orientation stay, in
// that order.
TEST(DecoratedAssetIds, AddingKeysVariantsByLocaleAndOrientationAndWeighsTheirModifiers) {
    struct Case {
        const char* decorated;
        const char* key;  // null: rejected
        int weight;
        const char* log;  // expected log text, or null for none
    };
    // The system is 8.1, and a bare major number means minor 0. So "i8+" accepts it, while "i8"
    // asks for exactly 8.0 and "i8-" for at most 8.0. Both ends of a range belong to it, and "i"
    // alone takes any version. Of two locales the last counts, and is weighed once.
    const Case cases[] = {
        {"title", "title~Len_US", 0, nullptr},
        {"title~Pm", "title~Len_US", 50, nullptr},
        {"title~Pt", nullptr, 0, "[I] Rejecting asset: title~Pt. Does not match current platform: m"},
        {"x~Si7+", "x~Len_US", 30, nullptr},
        {"x~Si8.1+", "x~Len_US", 30, nullptr},
        {"x~Si8.2+", nullptr, 0, "[I] Rejecting asset: x~Si8.2+. Does not match current system: i8.1"},
        {"x~Si7.0-7.1", nullptr, 0, "Does not match current system: i8.1"},
        {"x~Si8.0-8.1", "x~Len_US", 30, nullptr},
        {"x~Si7-9", "x~Len_US", 30, nullptr},
        {"x~Si8-", nullptr, 0, "Does not match current system"},
        {"x~Si8.1-", "x~Len_US", 30, nullptr},
        {"x~Si8.1", "x~Len_US", 30, nullptr},
        {"x~Si8", nullptr, 0, "Does not match current system"},
        {"x~Si", "x~Len_US", 30, nullptr},
        {"x~Sa8.1", nullptr, 0, "Does not match current system"},
        {"x~S", nullptr, 0, "Does not match current system"},
        {"x~S-9", nullptr, 0, "Does not match current system"},
        {"x~Lfr", "x~Lfr", 40, nullptr},
        {"x~Lde_DE", "x~Lde_DE", 40, nullptr},
        {"x~Lfr~Lde_DE", "x~Lde_DE", 40, nullptr},
        {"x~Lde_DE_1", nullptr, 0, "[I] Rejecting asset: x~Lde_DE_1. Invalid locale"},
        {"x~Ol", "x~Len_US~Ol", 60, nullptr},
        {"x~Os~Lfr", "x~Lfr~Os", 100, nullptr},
        {"x~Ox", nullptr, 0, "[I] Rejecting asset: x~Ox. Invalid orientation"},
        {"x~Opl", nullptr, 0, "Invalid orientation"},
        {"x~O", nullptr, 0, "Invalid orientation"},
        {"x~Pm~Si8+~Lfr_CA~Ou", "x~Lfr_CA~Ou", 180, nullptr},
        // Unknown and lower-case letters are no modifiers; empty pieces carry none either.
        {"x~Q1~pt", "x~Len_US", 0, nullptr},
        {"x~~Ol~", "x~Len_US~Ol", 60, nullptr},
    };
    PhoneDelegate delegate;
    for (const Case& c : cases) {
        log_test::ConsoleLogCapture log;
        Dictionary dict;
        delegate.addAssetWithDecoratedIdToDict(Value("asset"), c.decorated, dict);
        if (c.key) {
            // An accepted asset makes two entries: itself, and its weight under the same key with
            // "+W" appended.
            EXPECT_EQ(dict.count(), 2u) << c.decorated;
            EXPECT_EQ(dict.objectForKey(c.key), Value("asset")) << c.decorated;
            Value weight = dict.objectForKey(std::string(c.key) + "+W");
            EXPECT_TRUE(weight.isInteger()) << c.decorated;
            EXPECT_EQ(weight, Value(c.weight)) << c.decorated;
        } else {
            EXPECT_EQ(dict.count(), 0u) << c.decorated;
        }
        if (c.log) {
            // ASSERT, because lines[0] must not be read when nothing was logged.
            ASSERT_EQ(log.lines.size(), 1u) << c.decorated;
            EXPECT_NE(log.lines[0].find(c.log), std::string::npos) << c.decorated << ": " << log.lines[0];
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.decorated;
        }
    }
}

// Follows one key through a run of additions. A variant takes over only if it is strictly heavier:
// 0 is stored, 50 wins, 0 and 30 lose, a second 50 loses as a tie, and 50 + 30 = 80 wins.
TEST(DecoratedAssetIds, AHeavierVariantReplacesALighterOneNeverTheReverse) {
    PhoneDelegate delegate;
    Dictionary dict;
    delegate.addAssetWithDecoratedIdToDict("bare", "title", dict);
    delegate.addAssetWithDecoratedIdToDict("phone", "title~Pm", dict);
    EXPECT_EQ(dict.objectForKey("title~Len_US"), Value("phone"));
    delegate.addAssetWithDecoratedIdToDict("bare again", "title", dict);
    delegate.addAssetWithDecoratedIdToDict("system", "title~Si8+", dict);
    EXPECT_EQ(dict.objectForKey("title~Len_US"), Value("phone"));
    // A tie keeps the first variant added.
    delegate.addAssetWithDecoratedIdToDict("other phone", "title~Pm", dict);
    EXPECT_EQ(dict.objectForKey("title~Len_US"), Value("phone"));
    delegate.addAssetWithDecoratedIdToDict("phone and system", "title~Si8.1~Pm", dict);
    EXPECT_EQ(dict.objectForKey("title~Len_US"), Value("phone and system"));
    // The weight must be replaced with the asset. If it stayed at 50, a later variant of system
    // and named locale, 30 + 40 = 70, would push out one of 80.
    EXPECT_EQ(dict.objectForKey("title~Len_US+W"), Value(80));
    // A locale variant of the current locale competes for the same key.
    delegate.addAssetWithDecoratedIdToDict("english", "title~Len_US", dict);
    EXPECT_EQ(dict.objectForKey("title~Len_US"), Value("phone and system"));
    // A rejected variant leaves the stored one alone, however heavy it would be.
    delegate.addAssetWithDecoratedIdToDict("tablet", "title~Pt~Si8+~Len_US", dict);
    // With a matching platform it would weigh 50 + 30 + 40 = 120 and win, so the refusal has to
    // come before weights are compared.
    EXPECT_EQ(dict.objectForKey("title~Len_US"), Value("phone and system"));
    EXPECT_EQ(dict.count(), 2u);
}

// A landscape variant in the full locale beats the exact side in the bare language, and an
// oriented variant in the bare language beats an unoriented one in the full locale. Among
// unoriented variants the full locale comes first.
TEST(DecoratedAssetIds, LookupPrefersExactOrientationThenLandscapeThenFullLocaleThenLanguage) {
    PhoneDelegate delegate;
    struct Case {
        std::vector<const char*> stored;  // decorated ids, each stored as its own text
        const char* orientation;
        const char* found;  // key found, or null
    };
    // Only the landscape sides "~Os" and "~Or" fall back to "~Ol"; "~Ou" does not fall back to
    // "~Op". Another country's variant does not serve either: "~Len_GB" is not found for en_US.
    const Case cases[] = {
        {{"img~Ol", "img~Op"}, "~Os", "img~Len_US~Ol"},
        {{"img~Ol", "img~Op"}, "~Or", "img~Len_US~Ol"},
        {{"img~Ol", "img~Op"}, "~Op", "img~Len_US~Op"},
        {{"img~Ol", "img~Op"}, "~Ou", nullptr},
        {{"img~Ol", "img~Os"}, "~Os", "img~Len_US~Os"},
        {{"img~Ol"}, "~Op", nullptr},
        {{"img", "img~Ol"}, "~Ou", "img~Len_US"},
        {{"img~Len~Ol", "img"}, "~Os", "img~Len~Ol"},
        {{"img~Len~Os", "img~Ol"}, "~Os", "img~Len_US~Ol"},
        {{"img~Len", "img"}, "~Op", "img~Len_US"},
        {{"img~Len"}, "~Op", "img~Len"},
        {{"img~Lfr"}, "~Op", nullptr},
        {{"img~Len_GB"}, "~Op", nullptr},
        {{"img~Len~Ou", "img~Len"}, "~Ou", "img~Len~Ou"},
        {{"image"}, "~Op", nullptr},
    };
    for (const Case& c : cases) {
        Dictionary dict;
        for (const char* id : c.stored) delegate.addAssetWithDecoratedIdToDict(Value(id), id, dict);
        auto key = delegate.contextualAssetIdFromIdInDictWithOrientationModifier("img", dict, c.orientation);
        std::string label = std::string(c.orientation) + " among " + c.stored.front();
        if (c.found) {
            EXPECT_EQ(key, std::optional<std::string>(c.found)) << label;
        } else {
            EXPECT_EQ(key, std::nullopt) << label;
        }
    }
}

// The unoriented lookup ignores both the screen and the status bar, yet finds "img~Op" here, so it
// searches as if the phone were upright.
TEST(DecoratedAssetIds, LookupFollowsTheScreensOrientationElseTheStatusBar) {
    PhoneDelegate delegate;
    Dictionary dict;
    delegate.addAssetWithDecoratedIdToDict("portrait", "img~Op", dict);
    delegate.addAssetWithDecoratedIdToDict("upside down", "img~Ou", dict);
    delegate.addAssetWithDecoratedIdToDict("landscape", "img~Ol", dict);

    const std::pair<int, const char*> statusBar[] = {
        {1, "portrait"}, {2, "upside down"}, {3, "landscape"}, {4, "landscape"}, {0, "portrait"}, {7, "portrait"}};
    for (auto [orientation, expected] : statusBar) {
        delegate.statusBar = orientation;
        EXPECT_EQ(delegate.getAssetWithSimpleIdFromDict("img", dict), Value(expected)) << orientation;
        // An empty modifier asks for the current orientation, so both calls must give the same
        // key.
        EXPECT_EQ(delegate.contextualAssetIdFromIdInDictWithOrientationModifier("img", dict, ""),
                  delegate.contextualAssetIdFromIdInDict("img", dict))
            << orientation;
        EXPECT_EQ(delegate.getUnorientedAssetWithSimpleIdFromDict("img", dict), Value("portrait")) << orientation;
    }
    // Once a screen has set its modifier the status bar no longer counts.
    delegate.statusBar = 1;
    delegate.currentOrientationModifier = "~Os";
    EXPECT_EQ(delegate.getAssetWithSimpleIdFromDict("img", dict), Value("landscape"));
    EXPECT_EQ(delegate.contextualAssetIdFromIdInDict("img", dict), std::optional<std::string>("img~Len_US~Ol"));
    EXPECT_EQ(delegate.getUnorientedAssetWithSimpleIdFromDict("img", dict), Value("portrait"));
}

// A map's pins look their pictures up on a worker thread while screens turning on the
// application's thread set the modifier: the worker reads one modifier or another, whole (the
// ThreadSanitizer build reports a modifier kept as a string written under the reader).
TEST(DecoratedAssetIds, AWorkerLooksUpByTheScreensOrientationWhileScreensSetIt) {
    auto delegate = std::make_shared<PhoneDelegate>();
    Dictionary dict;
    delegate->addAssetWithDecoratedIdToDict("portrait", "img~Op", dict);
    delegate->addAssetWithDecoratedIdToDict("landscape", "img~Ol", dict);
    // The dictionary is filled before the worker starts and only read afterwards, which leaves the
    // modifier as the delegate state being written during the race.
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread worker([&] {
        while (!done.load()) {
            const Value found = delegate->getAssetWithSimpleIdFromDict("img", dict);
            // Either picture is right, since a read may fall before or after a write; anything
            // else is counted and checked after the join.
            if (found != Value("portrait") && found != Value("landscape")) odd.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) delegate->currentOrientationModifier = i % 2 ? "~Os" : "~Op";
    done.store(true);
    worker.join();
    EXPECT_EQ(odd.load(), 0);
    delegate->currentOrientationModifier = "~Ox";
    EXPECT_TRUE(delegate->currentOrientationModifier.empty()) << "a modifier no screen sets is none";
}

TEST(DecoratedAssetIds, LookupOfAModifiedOrEmptyIdAndTheKeyHelpers) {
    PhoneDelegate delegate;
    Dictionary dict;
    delegate.addAssetWithDecoratedIdToDict("a", "a", dict);
    delegate.addAssetWithDecoratedIdToDict("b", "b~Lfr~Ol", dict);

    // Capturing starts after the additions, so the one line expected is the lookup's warning. The
    // modifier is cut off, not obeyed: "a~Op" finds plain "a".
    log_test::ConsoleLogCapture log;
    EXPECT_EQ(delegate.getAssetWithSimpleIdFromDict("a~Op", dict), Value("a"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("[W] Expected unmodified id: a~Op has client context modifiers"), std::string::npos);
    EXPECT_TRUE(delegate.getAssetWithSimpleIdFromDict("", dict).isAbsent());
    EXPECT_EQ(delegate.contextualAssetIdFromIdInDict("", dict), std::nullopt);

    EXPECT_TRUE(delegate.assetExistsInDict("a", dict));
    // "b" is stored only in French, so for this English delegate it does not exist.
    EXPECT_FALSE(delegate.assetExistsInDict("b", dict));

    auto keys = delegate.assetKeysFromDict(dict);
    // The dictionary holds four entries, and the two "+W" keys must be left out.
    ASSERT_EQ(keys->count(), 2u);
    EXPECT_EQ((*keys)[0], Value("a~Len_US"));
    EXPECT_EQ((*keys)[1], Value("b~Lfr~Ol"));

    EXPECT_EQ(KXAppDelegate::baseIdFromId("b~Lfr~Ol"), "b");
    EXPECT_EQ(KXAppDelegate::baseIdFromId("b"), "b");
    EXPECT_EQ(KXAppDelegate::baseIdFromId(""), "");
    EXPECT_EQ(KXAppDelegate::baseIdFromId("~Op"), "");
}

// Adding and looking up must build the same key even with no locale set by the test, or an entry
// stored this early could not be found again.
TEST(DecoratedAssetIds, EntriesAddedBeforeTheLocaleIsDecidedAreFound) {
    KXAppDelegate fresh;
    Dictionary dict;
    fresh.addAssetWithDecoratedIdToDict("style", "s", dict);
    EXPECT_EQ(fresh.getAssetWithSimpleIdFromDict("s", dict), Value("style"));
    EXPECT_TRUE(fresh.assetExistsInDict("s", dict));
}

// After nullptr is installed, the first request yields a fallback and the next one must return
// that same object, not another new one.
TEST(DecoratedAssetIds, TheInstalledDelegateIsTheOneEveryoneReaches) {
    auto mine = std::make_shared<PhoneDelegate>();
    KXAppDelegate::setAppDelegate(mine);
    EXPECT_EQ(KXAppDelegate::appDelegate().get(), mine.get());
    KXAppDelegate::setAppDelegate(nullptr);
    auto fallback = KXAppDelegate::appDelegate();
    ASSERT_TRUE(fallback);
    EXPECT_NE(fallback.get(), mine.get());
    EXPECT_EQ(KXAppDelegate::appDelegate().get(), fallback.get());
    // The installed delegate is shared by the whole process, so the fallback is dropped before
    // other tests run.
    KXAppDelegate::setAppDelegate(nullptr);
}

}  // namespace
