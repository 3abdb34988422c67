// The style manager: built-ins and the cascade by decorated id, synthesis and its cache, the
// enumerations, CSS text, placing rectangles, fonts, and styling views.
#include "engine/ui/KXStyleManager.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "engine/app/KXConfigManager.h"
#include "engine/config/ConfigTestContext.h"
#include "engine/config/KXConfig.h"
#include "engine/ui/KXCellMetric.h"
#include "engine/ui/KXLabeledValueLayout.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Font.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

using kx::KXStyle;
using kx::KXStyleManager;
using kx::Value;
using plat::Color;
using plat::Rect;

namespace {

// A null uid leaves uid_ as KXStyle constructs it, which is how a test gets a style with nothing
// set. A test then sets just the values it wants to see answered, so whatever else turns up must
// have come from a built-in or an overlay.
kx::Ref<KXStyle> style(const char* uid) {
    auto s = std::make_shared<KXStyle>();
    if (uid) s->uid_ = uid;
    return s;
}

// Adds the styles in the order given and then applies the configuration in one go. The order
// matters: a style is completed from those already registered, so a configured "kxdefault" has to
// stand before "global". An empty list applies a configuration without styles, which clears the
// configured ones.
void apply(std::initializer_list<kx::Ref<KXStyle>> styles) {
    auto config = std::make_shared<kx::KXConfig>();
    for (const auto& s : styles) config->addStyle(s);
    kx::KXConfig::apply(config);
}

// Goes through the main bundle like the code under test, so the expectations compare keys and hold
// in whatever language the tests run.
std::string localized(const char* key) { return plat::Bundle::mainBundle()->localizedString(key, ""); }

// A view of no kind the style manager knows that can be sent "setFont:" (and one that cannot).
class FontedView : public plat::View {
    KX_DECLARE_CLASS(FontedView)
public:
    kx::Ref<plat::Font> font() const { return font_; }
    void setFont(kx::Ref<plat::Font> font) { font_ = std::move(font); }
    kx::Ref<plat::Font> font_;
};

}  // namespace

// Registers the getter and setter under the name "font", so the setter can be found at run time
// without the caller knowing the C++ type. Without it the view would be a plain one to the style
// manager and the font test below would find no font.
KX_CLASS(FontedView, plat::View) { c.accessor("font", &FontedView::font, &FontedView::setFont); }

namespace {

}  // namespace

TEST(KXStyleManagerRegistry, BuiltInsAreAlwaysThere) {
    auto m = KXStyleManager::sharedInstance();
    // Without a current configuration, and with one, every built-in id answers.
    kx::KXConfigManager::sharedInstance()->removeAllObjects();
    // Built-in ids are case-sensitive literals here. The same list is walked twice, once without a
    // configuration and once with one shown.
    const char* ids[] = {"kxdefault", "global", "chrome", "KXTabBar", "label", "value", "popover", "popover_menu",
                         "list_default", "list_value1_text", "list_value1_detail", "list_value2_text",
                         "list_value2_detail", "list_subtitle_text", "list_subtitle_detail", "list_accessory",
                         "image", "stretch_image", "white_image", "clear_image", "back_image", "fore_image", "edit",
                         "prompt", "error_view", "badge", "image_badge", "text_badge", "wait", "tableHeaderFooter",
                         "empty"};
    // Checks the list itself, so that an id dropped from or added to it by accident is noticed. It
    // does not ask the manager how many built-ins it holds.
    EXPECT_EQ(std::size(ids), 31u);
    for (const char* id : ids) {
        // ASSERT leaves the test on a missing style, because the next line dereferences the
        // answer.
        ASSERT_TRUE(m->getStyle(Value(id))) << id;
        EXPECT_EQ(m->getStyle(Value(id))->uidText(), id);
        EXPECT_TRUE(m->isDefaultStyle(Value(id))) << id;
    }
    config_test::ShownConfig shown;
    for (const char* id : ids) EXPECT_TRUE(m->getStyle(Value(id))) << id;
    // "KXTabBar" is a built-in and "KXToolBar" is not. A plain lookup of an unknown or empty id
    // answers null; falling back to "global" is left to getStyleOrGlobalDefault, checked below.
    EXPECT_FALSE(m->getStyle(Value("KXToolBar")));
    EXPECT_FALSE(m->isDefaultStyle(Value("KXToolBar")));
    EXPECT_FALSE(m->getStyle(Value("")));
    EXPECT_EQ(m->getStyleOrGlobalDefault(Value("nothing"))->uidText(), "global");

    // "global" holds every value of "kxdefault".
    auto global = m->getStyle(Value("global"));
    // The two styles answer to different ids and still compare equal, so isEqualToStyle looks at
    // the values and not at the uid.
    EXPECT_TRUE(global->isEqualToStyle(m->getStyle(Value("kxdefault")).get()));
    EXPECT_EQ(*global->fontName_, "HelveticaNeue-Medium");
    EXPECT_EQ(global->borderSize_, -2);
}

TEST(KXStyleManagerRegistry, ConfiguredStylesAreCompletedFromTheirBuiltIns) {
    config_test::ShownConfig shown;
    auto m = KXStyleManager::sharedInstance();
    auto global = style("global");
    // Sets one value on "global", so the remaining ones have to be filled in from elsewhere.
    global->setForeColor("#ff112233");
    auto label = style("label");
    label->fontSize_ = 20;
    auto mine = style("mine");
    mine->elementSize_ = -4;
    auto kxdefault = style("kxdefault");
    kxdefault->fontName_ = "Courier";
    // The configured "kxdefault" comes first, so "global" is completed from it.
    apply({kxdefault, global, label, mine});

    // The values come from different places: the fore colour is the configured "global"'s own,
    // "Courier" comes from the configured "kxdefault", and the back colour and element size, which
    // neither of them sets, come from the built-ins.
    auto g = m->getStyle(Value("global"));
    EXPECT_EQ(*g->foreColor(), "#ff112233");
    EXPECT_EQ(*g->fontName_, "Courier");
    EXPECT_EQ(*g->backColor(), "#ffffffff");
    EXPECT_EQ(g->elementSize_, -3);

    auto l = m->getStyle(Value("label"));
    // The lookup hands back the very object that was configured, with its missing values filled in
    // on it. Completion therefore changes the caller's style: label had no fore colour before
    // apply and has one now.
    EXPECT_EQ(l.get(), label.get());
    EXPECT_EQ(l->fontSize_, 20);
    EXPECT_EQ(*l->foreColor(), "#ff404040");
    EXPECT_EQ(l->elementPosition_, 2u);

    auto mm = m->getStyle(Value("mine"));
    EXPECT_EQ(mm->elementSize_, -4);
    EXPECT_FALSE(mm->fontName_);  // no built-in of that id: nothing completed
    // styleExists covers configured styles and built-ins alike, and is false for an id found in
    // neither.
    EXPECT_TRUE(m->styleExists(Value("mine")));
    EXPECT_TRUE(m->styleExists(Value("badge")));
    EXPECT_FALSE(m->styleExists(Value("theirs")));

    // Applying another configuration replaces the configured ones; the built-ins come back.
    apply({});
    EXPECT_FALSE(m->getStyle(Value("mine")));
    // 11 is the built-in label's size. The configured 20 was kept on its own object and did not
    // leak into the built-in.
    EXPECT_EQ(m->getStyle(Value("label"))->fontSize_, 11);
}

TEST(KXStyleManagerRegistry, DecoratedVariantsWinForTheirContext) {
    config_test::ShownConfig shown;
    auto m = KXStyleManager::sharedInstance();
    auto plain = style("title");
    plain->fontSize_ = 10;
    auto french = style("title~Lfr");
    french->fontSize_ = 11;
    auto landscape = style("title~Ol");
    landscape->fontSize_ = 12;
    auto tablet = style("title~Pt");  // rejected on a phone
    tablet->fontSize_ = 13;
    apply({plain, french, landscape, tablet});
    // With an en_US context and no orientation modifier none of the three decorated variants fits,
    // so the undecorated style answers.
    EXPECT_EQ(m->getStyle(Value("title"))->fontSize_, 10);
    auto delegate = kx::KXAppDelegate::appDelegate();
    // The delegate's modifier reads "~Os" and the style is decorated "~Ol", yet the variant is
    // found: the two are matched by meaning, not by equal text.
    delegate->currentOrientationModifier = "~Os";
    EXPECT_EQ(m->getStyle(Value("title"))->fontSize_, 12);
    // The orientation is cleared before the language changes, so that just one variant fits and
    // the 11 below can come from nothing but "title~Lfr".
    delegate->currentOrientationModifier = "";
    delegate->currentLanguage = "fr";
    delegate->currentCountry = "FR";
    // Language, country and the modifier are separate fields and have to be changed together. The
    // modifier names a country as well, and the variant decorated with the language alone still
    // fits it.
    delegate->currentLocaleModifier = "~Lfr_FR";
    EXPECT_EQ(m->getStyle(Value("title"))->fontSize_, 11);
}

// On the main thread a lookup reaches the delegate through the application: a delegate put in
// its place answers at once, with its own context, and one that is let go is not kept alive by
// the lookups (an ended launch's delegate must go with its launch).
TEST(KXStyleManagerRegistry, LookupsFollowTheApplicationsDelegateWithoutKeepingIt) {
    config_test::ShownConfig shown;  // the installed delegate: en_US
    auto m = KXStyleManager::sharedInstance();
    auto plain = style("title");
    plain->fontSize_ = 10;
    auto french = style("title~Lfr");
    french->fontSize_ = 11;
    apply({plain, french});
    // Answers -1 when no style is found, a size none of the styles here has, so a miss can be
    // compared like any other result.
    auto fontSize = [&] {
        auto found = m->getStyle(Value("title"));
        return found ? found->fontSize_ : -1.0f;
    };
    // Builds a delegate by hand with the fields a lookup needs. The locale modifier is put
    // together from the other two, for example "~Lfr_FR" from "fr" and "FR".
    auto delegateIn = [](const char* language, const char* country) {
        auto d = std::make_shared<kx::KXAppDelegate>();
        d->currentPlatform = "m";
        d->currentLanguage = language;
        d->currentCountry = country;
        d->currentLocaleModifier = std::string("~L") + language + "_" + country;
        return d;
    };
    // Held by a strong reference because another application is made the shared one further down,
    // and this one must survive to be put back.
    const kx::Ref<plat::Application> app = plat::Application::sharedApplication();
    // The delegate in place beforehand is remembered and restored on the last line, since the
    // application is shared with the tests that follow.
    const kx::Ref<kx::Object> before = app->delegate();

    EXPECT_EQ(fontSize(), 10);
    auto inFrench = delegateIn("fr", "FR");
    // A weak pointer lets the test see the delegate's end without prolonging its life.
    std::weak_ptr<kx::KXAppDelegate> frenchGone = inFrench;
    app->setDelegate(inFrench);
    EXPECT_EQ(fontSize(), 11);
    // Asked twice on purpose: the second answer may come from what the first lookup kept, and must
    // be the same.
    EXPECT_EQ(fontSize(), 11);
    auto inEnglish = delegateIn("en", "GB");
    std::weak_ptr<kx::KXAppDelegate> englishGone = inEnglish;
    app->setDelegate(inEnglish);
    // The undecorated style is no fallback for every locale: it answers 10 under en_US, while
    // under en_GB the same registry gives a miss, seen here as -1.
    EXPECT_EQ(fontSize(), -1) << "en_GB has no variant of its own";
    app->setDelegate(inFrench);
    // Going back to an earlier delegate must bring back its answer. A miss kept for en_GB would
    // show up as -1 here.
    EXPECT_EQ(fontSize(), 11);

    // Another application made shared brings its own delegate; the first one back brings its.
    auto other = std::make_shared<plat::Application>();
    other->setDelegate(inEnglish);
    plat::Application::setSharedApplication(other);
    EXPECT_EQ(fontSize(), -1) << "the delegate of the application made shared answers";
    plat::Application::setSharedApplication(app);
    EXPECT_EQ(fontSize(), 11);
    // The second application holds a strong reference to the English delegate, which has to go
    // before the expiry checks mean anything.
    other->setDelegate(nullptr);
    other = nullptr;

    // From here to the two resets the test gives up its own strong references. If a delegate is
    // still alive afterwards, something in the lookups is holding it.
    app->setDelegate(nullptr);
    inFrench = nullptr;
    inEnglish = nullptr;
    EXPECT_TRUE(frenchGone.expired()) << "a lookup kept the application's delegate alive";
    EXPECT_TRUE(englishGone.expired()) << "a lookup kept an earlier delegate alive";
    EXPECT_EQ(fontSize(), 10) << "without a delegate of ours the installed one answers";
    app->setDelegate(before);
}

// Answers are kept by id, misses too: ids of every length from one letter to past two words
// each find their own style, and the ids one letter off (the first, a middle or the last one
// changed, one added or taken away) find none, whether asked first, again from what was kept,
// or after the kept answers grew and were dropped for their number.
TEST(KXStyleManagerRegistry, KeptAnswersTellIdsApartByEveryLetter) {
    config_test::ShownConfig shown;
    auto m = KXStyleManager::sharedInstance();
    auto config = std::make_shared<kx::KXConfig>();
    std::set<std::string> configured;
    // The font size is set to the length of the id, so a found style can be checked against the id
    // it was asked by without a second table.
    for (std::size_t n = 1; n <= 40; ++n) {
        std::string id;
        // Builds a repeatable id in which neighbouring letters differ. For n = 3 the offsets are
        // 3, 10 and 17, which gives "dkr". As the lengths differ, the 40 ids are distinct.
        for (std::size_t i = 0; i < n; ++i) id += static_cast<char>('a' + (i * 7 + n) % 26);
        auto s = style(id.c_str());
        s->fontSize_ = static_cast<float>(n);
        config->addStyle(s);
        configured.insert(id);
    }
    kx::KXConfig::apply(config);

    auto nearMisses = [&](const std::string& id) {
        std::vector<std::string> out;
        // For a one-letter id the three positions are all 0, so the same miss is asked three
        // times, which does no harm.
        for (std::size_t at : {std::size_t(0), id.size() / 2, id.size() - 1}) {
            std::string changed = id;
            // Moves to the next letter, or from 'z' back to 'y', so the result differs from the
            // original and stays a lower-case letter.
            changed[at] = changed[at] == 'z' ? 'y' : static_cast<char>(changed[at] + 1);
            out.push_back(changed);
        }
        out.push_back(id + "q");
        out.push_back("q" + id);
        // A one-letter id is not shortened, as that would ask for the empty id.
        if (id.size() > 1) out.push_back(id.substr(0, id.size() - 1));
        // A changed id may happen to be another configured id or a built-in one. Those are taken
        // out, because finding a style for them would be right.
        std::erase_if(out, [&](const std::string& miss) {
            return configured.contains(miss) || m->isDefaultStyle(Value(miss));
        });
        return out;
    };
    auto checkAll = [&](const char* when) {
        for (const std::string& id : configured) {
            auto found = m->getStyle(Value(id));
            // ASSERT returns from this lambda and not from the test, so the later passes still run
            // after a failure.
            ASSERT_TRUE(found) << id << " " << when;
            EXPECT_EQ(found->fontSize_, static_cast<float>(id.size())) << id << " " << when;
            for (const std::string& miss : nearMisses(id)) {
                EXPECT_FALSE(m->getStyle(Value(miss))) << miss << " " << when;
            }
        }
    };
    checkAll("asked first");
    checkAll("asked again");
    // The made-up ids contain spaces and digits and the configured ones are letters only, so they
    // cannot meet. Their number is what pushes the kept answers over their limit before the last
    // pass.
    for (int i = 0; i < 3000; ++i) EXPECT_FALSE(m->getStyle(Value("made up " + std::to_string(i))));
    checkAll("after many other ids");
}

TEST(KXStyleManagerRegistry, LookupsFollowTheSlotThatIsCurrentOnEachThread) {
    config_test::ShownConfig shown;  // "test", shown in the sub slot
    auto m = KXStyleManager::sharedInstance();
    auto manager = kx::KXConfigManager::sharedInstance();
    auto sub = style("title");
    sub->fontSize_ = 10;
    // Goes into the slot that is current at this moment, the sub slot, which is why the 10 is
    // still there when that slot is read again later.
    apply({sub});
    auto fontSize = [&] {
        auto found = m->getStyle(Value("title"));
        return found ? found->fontSize_ : -1.0f;
    };
    EXPECT_EQ(fontSize(), 10);

    // The same configuration becomes the master: the master slot's styles answer.
    manager->setMasterConfigUid(Value("test"));
    // Styles belong to the slot, not to the configuration's uid: the uid is "test" in both, but
    // nothing has been applied to the master slot yet.
    EXPECT_EQ(fontSize(), -1);
    auto master = style("title");
    master->fontSize_ = 20;
    // The same call now fills the master slot, because that is the current one. The sub slot keeps
    // its own "title" of size 10.
    apply({master});
    EXPECT_EQ(fontSize(), 20);

    // A thread with another configuration in focus reads the sub slot; the others keep theirs.
    auto other = std::make_shared<kx::KXConfig>();
    other->uid_ = "other";
    float seenByWorker = 0;
    // The worker is joined before seenByWorker is read, so the plain float needs no lock.
    std::thread([&] {
        // A new thread starts without a focus and reads the master slot like the main thread.
        EXPECT_EQ(fontSize(), 20);
        // The focus holds for this thread and for the lifetime of the object. Its uid differs from
        // the master's, which is what turns the lookup to the sub slot.
        kx::KXConfigManager::ThreadFocus focus(other);
        seenByWorker = fontSize();
    }).join();
    EXPECT_EQ(seenByWorker, 10);
    // The worker's focus must leave no trace on the main thread, whose kept answers still belong
    // to the master slot.
    EXPECT_EQ(fontSize(), 20);
    {
        kx::KXConfigManager::ThreadFocus focus(other);
        EXPECT_EQ(fontSize(), 10);
    }
    EXPECT_EQ(fontSize(), 20);

    manager->setMasterConfigUid(std::nullopt);
    // With no master the sub slot answers again, untouched by what was applied to the master in
    // between.
    EXPECT_EQ(fontSize(), 10);
    manager->removeAllObjects();
    manager->setCurrentConfigUid(Value("test"));
    EXPECT_EQ(fontSize(), -1) << "the registry was forgotten";
}

// Each thread keeps the answers it found: a style added on another thread must still reach
// a thread that asked before it was there.
TEST(KXStyleManagerRegistry, AStyleAddedElsewhereReachesAThreadThatAskedBefore) {
    config_test::ShownConfig shown;
    auto m = KXStyleManager::sharedInstance();
    apply({});
    // Two signals fix the order: the worker asks and misses, then the main thread adds the style,
    // then the worker asks again. Without them the first lookup could come after the addition and
    // the test would prove nothing.
    std::promise<void> asked, added;
    kx::Ref<KXStyle> before, after;
    std::thread worker([&] {
        before = m->getStyle(Value("fresh"));
        asked.set_value();
        added.get_future().wait();
        after = m->getStyle(Value("fresh"));
    });
    asked.get_future().wait();
    auto fresh = style("fresh");
    fresh->fontSize_ = 17;
    // Adds to the styles already registered without applying a new configuration, so the worker's
    // kept miss has to be given up for this reason alone.
    m->addStyle(fresh);
    added.set_value();
    worker.join();
    // Both results are written by the worker and read after join, so they need no lock of their
    // own.
    EXPECT_FALSE(before);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->fontSize_, 17);
}

TEST(KXStyleManagerSynthesis, IdsAndOverlays) {
    config_test::ShownConfig shown;
    auto m = KXStyleManager::sharedInstance();
    struct Case {
        Value base, added, context;
        const char* id;
    };
    // An id is "$>", the base, then one bracketed part for each style laid over it. The context is
    // used when no added id is given: "row" becomes "[row]+". With neither, the part is "[*]+". An
    // empty id counts as absent. A base that already begins with "$>" is extended without a second
    // prefix, and an added id of that form loses its prefix and has its parts appended, so "a"
    // with "$>[b]+[c]+" gives "$>a[b]+[c]+".
    const Case cases[] = {
        {Value("label"), Value("value"), Value(), "$>label[value]+"},
        {Value("$>label[value]+"), Value(), Value("row"), "$>label[value]+[row]+"},
        {Value(), Value(), Value(), "$>[*]+"},
        {Value(""), Value("x"), Value(), "$>[x]+"},
        {Value("a"), Value("$>[b]+[c]+"), Value(), "$>a[b]+[c]+"},
        {Value("a"), Value(""), Value(""), "$>a[*]+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXStyleManager::styleIdSynthesizedFromStyleIdByAddingStyleIdWithContext(c.base, c.added, c.context),
                  c.id);
    }

    // Two null styles are allowed and give a fresh style with nothing set, marked by the star in
    // its id.
    auto none = m->styleSynthesizedFromStyleByAddingStyle(nullptr, nullptr);
    EXPECT_EQ(none->uidText(), "$>[*]+");
    EXPECT_TRUE(none->isEqualToStyle(style(nullptr).get()));

    // The value style laid over the label style: the later one wins where it sets a value.
    auto lv = m->styleSynthesizedFromStyleByAddingStyleIdWithContext(m->getStyle(Value("label")), Value("value"),
                                                                     Value());
    EXPECT_EQ(lv->uidText(), "$>label[value]+");
    EXPECT_EQ(lv->fontSize_, 14);
    EXPECT_EQ(*lv->foreColor(), "#ff000000");
    EXPECT_EQ(*lv->backColor(), "#00000000");
    // A generation above 0 tells that a value was handed on from a style underneath. The
    // background test below shows why it is kept: it decides whether a translucent colour is
    // painted.
    EXPECT_EQ(lv->genBackColor(), 1);  // the value style left the background alone
    EXPECT_EQ(m->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, Value(), Value("row"))->uidText(),
              "$>[row]+");
    // When an added id is given, the context is ignored and the id is written as asked, even
    // though no style "nope" exists.
    EXPECT_EQ(m->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, Value("nope"), Value("row"))->uidText(),
              "$>[nope]+");

    // The two calls write unknown ids differently. The id alone has the "$>" prefix and leaves
    // "nope" out; the synthesized style's uid has no prefix and keeps a "[*]+" in its place. The
    // two texts must not be compared with each other.
    EXPECT_EQ(m->styleIdSynthesizedFromStyleIds({"label", "nope", "value"}), "$>[label]+[value]+");
    auto fromIds = m->styleSynthesizedFromStyleIds({"label", "nope", "value"});
    EXPECT_EQ(fromIds->uidText(), "[label]+[*]+[value]+");
    EXPECT_EQ(fromIds->fontSize_, 14);
}

TEST(KXStyleManagerSynthesis, CachedByIdUntilAConfigurationIsApplied) {
    config_test::ShownConfig shown;
    auto m = KXStyleManager::sharedInstance();
    auto row = style("row");
    row->fontSize_ = 15;
    apply({row});
    auto first = m->styleSynthesizedFromStyleIds({"label", "row"});
    // The 15 of "row" is laid over the built-in label's 11.
    EXPECT_EQ(first->fontSize_, 15);
    // A caller changing its result does not change what the next caller gets.
    first->fontSize_ = 99;
    EXPECT_EQ(m->styleSynthesizedFromStyleIds({"label", "row"})->fontSize_, 15);

    auto newer = style("row");
    newer->fontSize_ = 16;
    apply({newer});
    // A kept result for the same ids would still say 15, so applying a configuration has to drop
    // the synthesized styles too.
    EXPECT_EQ(m->styleSynthesizedFromStyleIds({"label", "row"})->fontSize_, 16);

    // Another configuration's registry becoming current also drops it.
    kx::KXConfigManager::sharedInstance()->setMasterConfigUid(Value("other"));
    kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(Value("other"));
    // "other" has no "row", so that part adds nothing and the built-in label's 11 is what remains.
    EXPECT_EQ(m->styleSynthesizedFromStyleIds({"label", "row"})->fontSize_, 11);
}

TEST(KXStyleManagerNames, EnumerationsAndUnsetMarkers) {
    EXPECT_EQ(KXStyleManager::getSizes(), (std::vector<int>{-1, -2, -3, -4, -5, -6}));
    EXPECT_EQ(KXStyleManager::getScales(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(KXStyleManager::getLocalizedPositionNames().size(), 6u);
    EXPECT_EQ(KXStyleManager::getLocalizedSizeNameForSize(-4), localized("strSizeMedium"));
    // -999 is the marker for an unset size and gets the undefined text, while 7 is merely not in
    // the list and gets the unknown one. For alignments the unset marker is 0.
    EXPECT_EQ(KXStyleManager::getLocalizedSizeNameForSize(-999), localized("plcUndefined"));
    EXPECT_EQ(KXStyleManager::getLocalizedSizeNameForSize(7), localized("plcUnknown"));
    EXPECT_EQ(KXStyleManager::getLocalizedAlignmentNameForAlignment(0), localized("plcUndefined"));
    // One past the last scale, to catch a bound that is off by one.
    EXPECT_EQ(KXStyleManager::getLocalizedScaleNameForScale(6), localized("plcUnknown"));
    EXPECT_EQ(KXStyleManager::getLocalizedPositionNameForPosition(6), localized("strPositionHidden"));
    // Guards the checks above: if both keys gave the same text, they could not tell an unset value
    // from an unknown one.
    EXPECT_NE(localized("plcUndefined"), localized("plcUnknown"));
}

TEST(KXStyleManagerCss, DeclarationBlocks) {
    config_test::ShownConfig shown;
    auto s = style("s");
    s->fontName_ = "HelveticaNeue-Medium";
    s->fontSize_ = 14;
    s->setForeColor("#ff000000");
    s->elementAlignment_ = 2;
    // The declarations follow a fixed order, and unset values are left out, here the background.
    // The style's colour has its alpha first, so an opaque "#ff000000" is written as "#000000".
    // Alignment 2 becomes center.
    EXPECT_EQ(KXStyleManager::cssStyleStringFromStyle(s.get()),
              "{ font-family: HelveticaNeue-Medium; font-size: 14; color: #000000; text-align: center; }");
    EXPECT_EQ(KXStyleManager::cssStyleStringFromStyleId(Value("badge")),
              "{ font-family: HelveticaNeue-Medium; font-size: 11; color: #ffffff; background-color: #ff0000; "
              "text-align: right; }");
    // A colour that is not fully opaque cannot be written as six hex digits and becomes rgba with
    // decimal channels and a six-place alpha.
    EXPECT_EQ(KXStyleManager::cssStyleStringFromStyleId(Value("tableHeaderFooter")),
              "{ font-family: Helvetica-Bold; font-size: 18; color: #ffffff; "
              "background-color: rgba(148,163,174,0.800000); text-align: left; }");
    // Without a font size the element size's font size is written; an unset one gives 18.
    auto sized = style("sized");
    sized->elementSize_ = -5;
    EXPECT_EQ(KXStyleManager::cssStyleStringFromStyle(sized.get()), "{ font-size: 24; }");
    EXPECT_EQ(KXStyleManager::cssStyleStringFromStyle(style("bare").get()), "{ font-size: 18; }");
    auto zero = style("zero");
    zero->elementSize_ = 0;
    // An element size of 0 is a set value and differs from an unset one: no font-size is written
    // at all, where the bare style above gets 18.
    EXPECT_EQ(KXStyleManager::cssStyleStringFromStyle(zero.get()), "{ }");
}

TEST(KXStyleManagerPlacement, PositionRect) {
    // The origin is off zero and the sides are unequal, so a forgotten offset or swapped axes show
    // in the result.
    const Rect container(10, 20, 100, 50);
    struct Case {
        unsigned alignment, position;
        Rect expected;
    };
    // Centred, x is 10 + (100 - 30) / 2 = 45 and y is 20 + (50 - 10) / 2 = 40. At the far edges, x
    // is 10 + 100 - 30 = 80 and y is 20 + 50 - 10 = 60. Alignments other than 1 and 2 go right,
    // and positions other than 2 and 3 go to the bottom, which includes 0, 1 and 5.
    const Case cases[] = {
        {1, 2, {10, 20, 30, 10}}, {2, 3, {45, 40, 30, 10}}, {3, 4, {80, 60, 30, 10}},
        {0, 0, {80, 60, 30, 10}}, {4, 1, {80, 60, 30, 10}}, {1, 5, {10, 60, 30, 10}},
    };
    for (const Case& c : cases) {
        KXStyle s;
        s.elementAlignment_ = c.alignment;
        s.elementPosition_ = c.position;
        EXPECT_EQ(KXStyleManager::positionRectInRectWithStyle({0, 0, 30, 10}, container, &s), c.expected)
            << c.alignment << "/" << c.position;
    }
}

TEST(KXStyleManagerPlacement, LabeledValueLayout) {
    struct Case {
        unsigned labelPosition;
        double labelWidth;
        Rect rect;
        plat::Size inset;
        Rect label, value;
    };
    // Value 50 x 10, label height 20, value style left/top.
    const Case cases[] = {
        {3, 80, {0, 100, 300, 40}, {0, 0}, {0, 110, 78, 20}, {80, 100, 50, 10}},
        {2, 80, {0, 0, 300, 40}, {0, 0}, {0, 0, 78, 20}, {80, 0, 50, 10}},
        {4, 80, {0, 0, 300, 40}, {0, 0}, {0, 20, 78, 20}, {80, 0, 50, 10}},
        {1, 80, {0, 0, 300, 40}, {0, 0}, {0, 0, 298, 20}, {0, 20, 50, 10}},
        {5, 80, {0, 0, 300, 40}, {0, 0}, {0, 20, 298, 20}, {0, 0, 50, 10}},
        {6, 80, {0, 0, 300, 40}, {0, 0}, {0, 0, 0, 0}, {0, 0, 50, 10}},
        {2, 0, {0, 0, 300, 40}, {0, 0}, {0, 0, 0, 0}, {0, 0, 50, 10}},
        // Inset: the side label's value starts at W + dx past the inset edge.
        {2, 80, {0, 0, 300, 40}, {5, 4}, {5, 4, 78, 20}, {90, 4, 50, 10}},
        // A label share wider than the row: the label is cut to 0 width, never negative.
        {2, 1, {0, 0, 300, 40}, {0, 0}, {0, 0, 0, 20}, {1, 0, 50, 10}},
    };
    KXStyle value;
    // The label's measured width of 999 appears in no result: its width comes from the label share
    // less the gap of 2, so 80 gives 78, or from the row when it stands above or below, so 300
    // gives 298. Position 3 centres it, 100 + (40 - 20) / 2 = 110. Position 6 or a share of 0
    // gives it an empty rectangle and the value the whole row.
    for (const Case& c : cases) {
        KXStyle label;
        label.elementPosition_ = c.labelPosition;
        auto r = kx::KXLabeledValueLayout(c.rect, c.inset, {50, 10}, &value, {999, 20}, &label, c.labelWidth, 2.0);
        EXPECT_EQ(r.label, c.label) << c.labelPosition << " W=" << c.labelWidth << " " << plat::toString(r.label);
        EXPECT_EQ(r.value, c.value) << c.labelPosition << " W=" << c.labelWidth << " " << plat::toString(r.value);
    }
    // The value style places the value inside its area.
    KXStyle centred;
    centred.elementAlignment_ = 2;
    centred.elementPosition_ = 3;
    KXStyle label;
    label.elementPosition_ = 3;
    auto r = kx::KXLabeledValueLayout({0, 0, 300, 40}, {0, 0}, {50, 10}, &centred, {0, 20}, &label, 100, 2.0);
    // The value area starts at 100 and is 200 wide, so x is 100 + (200 - 50) / 2 = 175 and y is
    // (40 - 10) / 2 = 15.
    EXPECT_EQ(r.value, Rect(175, 15, 50, 10));
    centred.elementAlignment_ = 3;
    centred.elementPosition_ = 4;
    r = kx::KXLabeledValueLayout({0, 0, 300, 40}, {0, 0}, {50, 10}, &centred, {0, 20}, &label, 100, 2.0);
    // Right and bottom in the same area: x is 100 + 200 - 50 = 250 and y is 40 - 10 = 30.
    EXPECT_EQ(r.value, Rect(250, 30, 50, 10));
    // A row narrower than the label share leaves the value area at width 0, not negative.
    r = kx::KXLabeledValueLayout({0, 0, 60, 40}, {0, 0}, {0, 10}, &centred, {0, 20}, &label, 100, 2.0);
    // The value is right-aligned and 0 wide, so its x is the area's right edge. A width of 60 -
    // 100 = -40 let through would have given 60.
    EXPECT_EQ(r.value.origin.x, 100);
}

TEST(KXStyleManagerPlacement, LayoutValuePlacesAndHidesViews) {
    auto valueView = std::make_shared<plat::View>();
    auto labelView = std::make_shared<plat::Label>();
    KXStyle labelStyle;
    labelStyle.elementPosition_ = 2;
    labelStyle.elementAlignment_ = 3;
    KXStyleManager::layoutValue(valueView.get(), {40, 12}, nullptr, {0, 0, 200, 30}, {2, 2}, labelView.get(),
                                {0, 14}, &labelStyle, 60);
    // The label starts at the inset and is 60 - 2 = 58 wide. The value starts at 2 + 60 + 2 = 64,
    // and its null style leaves it at the left and top of its area.
    EXPECT_EQ(labelView->frame(), Rect(2, 2, 58, 14));
    EXPECT_EQ(valueView->frame(), Rect(64, 2, 40, 12));
    EXPECT_FALSE(labelView->isHidden());
    // Besides the frames, layoutValue passes the label style's alignment on to the label's text.
    EXPECT_EQ(labelView->textAlignment(), plat::TextAlignment::Right);
    // The same views are used again with a label share of 0, so the label has to change from shown
    // to hidden and the value has to move into the space.
    KXStyleManager::layoutValue(valueView.get(), {40, 12}, nullptr, {0, 0, 200, 30}, {0, 0}, labelView.get(),
                                {0, 14}, &labelStyle, 0);
    EXPECT_TRUE(labelView->isHidden());
    EXPECT_EQ(valueView->frame(), Rect(0, 0, 40, 12));
}

TEST(KXUserInterfaceFonts, SizesAndFaces) {
    config_test::ShownConfig shown;
    struct Size {
        int code;
        float points;
    };
    // Positive sizes are points and pass through. The codes -2 to -6 map to fixed point sizes and
    // -1 to 0, while 0, the unset marker and an unknown code such as -7 fall back to 18.
    for (Size s : {Size{0, 18}, Size{-7, 18}, Size{-1, 0}, Size{22, 22}, Size{-2, 11}, Size{-3, 14}, Size{-4, 18},
                   Size{-5, 24}, Size{-6, 28}, Size{-999, 18}}) {
        EXPECT_EQ(kx::KXUserInterface::getFontSizeFromElementSize(s.code), s.points) << s.code;
    }
    KXStyle s;
    s.fontName_ = "NoSuchFace";
    // A style's font size may be a size code as well as points: -5 goes through the same table and
    // gives 24.
    s.fontSize_ = -5;
    auto font = kx::KXUserInterface::getFontFromStyle(&s);
    EXPECT_EQ(font->fontName(), "Helvetica");
    EXPECT_EQ(font->pointSize(), 24);
    s.fontName_ = "Courier";
    s.fontSize_ = 0;
    font = kx::KXUserInterface::getFontFromStyle(&s);
    EXPECT_EQ(font->fontName(), "Courier");
    EXPECT_EQ(font->pointSize(), 18);
    // Null is "global": HelveticaNeue-Medium 14.
    font = kx::KXUserInterface::getFontFromStyle(static_cast<const KXStyle*>(nullptr));
    EXPECT_EQ(font->fontName(), "HelveticaNeue-Medium");
    EXPECT_EQ(font->pointSize(), 14);
    EXPECT_EQ(kx::KXUserInterface::getFontFromStyleId(Value("badge"))->pointSize(), 11);
    // An unknown id falls back to "global" and does not fail.
    EXPECT_EQ(kx::KXUserInterface::getFontFromStyleId(Value("nope"))->fontName(), "HelveticaNeue-Medium");

    // The size-only font takes "global"'s face, or the bold system font when it lacks one.
    EXPECT_EQ(kx::KXUserInterface::getFontFromSize(-3)->fontName(), "HelveticaNeue-Medium");
    auto global = style("global");
    global->fontName_ = "NoSuchFace";
    apply({global});
    font = kx::KXUserInterface::getFontFromSize(-3);
    // The two fallbacks differ: a missing face gives plain Helvetica when the font is made from a
    // style, and the bold system font when it is made from a size.
    EXPECT_EQ(font->fontName(), "Helvetica-Bold");
    EXPECT_EQ(font->pointSize(), 14);
}

TEST(KXStyleManagerViews, BackgroundsByColourAndGeneration) {
    config_test::ShownConfig shown;
    auto m = KXStyleManager::sharedInstance();
    struct Case {
        const char* back;  // null: unset
        int generation;
        bool opaque;
        Color background;
    };
    // An opaque colour is painted as it is. A gradient leaves the view's background clear. A
    // translucent colour is painted at generation 0 but not at generation 2, where it was
    // inherited: 0x80 is an alpha of 128 / 255.
    const Case cases[] = {
        {"#ff102030", 0, true, Color::rgba(0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0, 1)},
        {"%(90,#ff000000,0.0,#ffffffff,1.0)", 0, false, Color::clearColor()},
        {"#80ff0000", 0, false, Color::rgba(1, 0, 0, 128 / 255.0)},
        {"#80ff0000", 2, false, Color::clearColor()},
        // Unset counts as opaque and takes "global"'s background.
        {nullptr, 0, true, Color::whiteColor()},
    };
    for (const Case& c : cases) {
        auto s = style("s");
        if (c.back) s->setBackColor(c.back);
        // Set by hand to stand for a colour that came through overlays, without having to
        // synthesize a style first.
        s->setGeneration(KXStyle::kBack, c.generation);
        auto view = std::make_shared<plat::View>();
        KXStyleManager::setupViewWithStyle(view, s);
        EXPECT_EQ(view->isOpaque(), c.opaque) << (c.back ? c.back : "unset");
        ASSERT_TRUE(view->backgroundColor());
        EXPECT_EQ(*view->backgroundColor(), c.background) << (c.back ? c.back : "unset");
    }
    // A null style is "global".
    auto view = std::make_shared<plat::View>();
    KXStyleManager::setupViewWithStyle(view, nullptr);
    EXPECT_EQ(*view->backgroundColor(), Color::whiteColor());
    (void)m;
}

TEST(KXStyleManagerViews, LabelsFieldsAndTextViews) {
    config_test::ShownConfig shown;
    auto m = KXStyleManager::sharedInstance();
    auto label = std::make_shared<plat::Label>();
    KXStyleManager::setupViewWithStyle(label, m->getStyle(Value("badge")));
    EXPECT_EQ(label->textColor(), Color::whiteColor());
    EXPECT_EQ(label->font()->fontName(), "HelveticaNeue-Medium");
    EXPECT_EQ(label->font()->pointSize(), 11);
    EXPECT_EQ(label->textAlignment(), plat::TextAlignment::Right);
    EXPECT_FALSE(label->isOpaque());  // gradient background

    struct Border {
        int size;
        plat::TextBorderStyle expected;
    };
    // Sizes 1 and -2 give a line, 0 and -1 no border. The remaining sizes tried, the unset marker
    // -999 among them, end up as a bezel.
    for (Border b : {Border{1, plat::TextBorderStyle::Line}, Border{-2, plat::TextBorderStyle::Line},
                     Border{-1, plat::TextBorderStyle::None}, Border{0, plat::TextBorderStyle::None},
                     Border{-3, plat::TextBorderStyle::Bezel}, Border{-999, plat::TextBorderStyle::Bezel},
                     Border{4, plat::TextBorderStyle::Bezel}}) {
        auto field = std::make_shared<plat::TextField>();
        auto s = style("field");
        s->borderSize_ = b.size;
        s->elementAlignment_ = 2;
        KXStyleManager::setupViewWithStyle(field, s);
        EXPECT_EQ(field->borderStyle(), b.expected) << b.size;
        EXPECT_EQ(field->textAlignment(), plat::TextAlignment::Center);
    }

    auto text = std::make_shared<plat::TextView>();
    auto s = style("text");
    s->setForeColor("#ff0000ff");
    s->fontSize_ = -4;
    KXStyleManager::setupViewWithStyle(text, s);
    EXPECT_EQ(text->textColor(), Color::blueColor());
    EXPECT_EQ(text->font()->pointSize(), 18);
}

TEST(KXStyleManagerViews, AnyOtherViewThatTakesAFontGetsTheStylesFont) {
    config_test::ShownConfig shown;
    auto s = style("any");
    s->fontSize_ = 23;
    s->setBackColor("#ff00ff00");
    auto view = std::make_shared<FontedView>();
    KXStyleManager::setupViewWithStyle(view, s);
    // The manager does not know FontedView by type, so a font here shows that the setter was found
    // through its registered name.
    ASSERT_TRUE(view->font());
    EXPECT_EQ(view->font()->pointSize(), 23);
    EXPECT_EQ(view->backgroundColor(), Color::greenColor());
    // A plain view has no font to take: only its background changes.
    auto plain = std::make_shared<plat::View>();
    KXStyleManager::setupViewWithStyle(plain, s);
    EXPECT_EQ(plain->backgroundColor(), Color::greenColor());
}

TEST(KXStyleManagerViews, BarItemsOnlyOnOldSystems) {
    config_test::ShownConfig shown;
    auto s = style("bar");
    s->setBackColor("#ff00ff00");
    s->setActionColor("#ffff0000");
    auto item = std::make_shared<plat::BarButtonItem>();
    auto segmented = std::make_shared<plat::SegmentedControl>();
    KXStyleManager::setupViewWithStyle(item, s);
    KXStyleManager::setupViewWithStyle(segmented, s);
    // Under the device profile the tests normally run with, the item's tint is left alone although
    // the style has both colours set.
    EXPECT_FALSE(item->tintColor());

    auto profile = plat::Device::current().profile();
    // A copy of the current profile with just the system version changed, so nothing else about
    // the device can explain a different result.
    profile.systemVersion = "6.1";
    plat::Device::setProfile(profile);
    KXStyleManager::setupViewWithStyle(item, s);
    KXStyleManager::setupViewWithStyle(segmented, s);
    // The profile is shared by the whole process. It is reset before the checks, because a failing
    // ASSERT returns at once and would leave the old version to later tests.
    plat::Device::resetProfile();
    ASSERT_TRUE(item->tintColor());
    EXPECT_EQ(*item->tintColor(), Color::greenColor());  // no image: the background colour
    EXPECT_EQ(segmented->tintColor(), Color::greenColor());
}

TEST(KXCellMetricRecord, ResetRestoresTheDefaults) {
    kx::KXCellMetric m;
    EXPECT_EQ(m.labelWidth, 80);
    EXPECT_EQ(m.labelHeight, 16);
    EXPECT_EQ(m.rowHeight, 0);
    EXPECT_EQ(m.type, 0u);
    EXPECT_FALSE(m.labelStyle);

    auto source = std::make_shared<kx::Dictionary>();
    auto labelStyle = std::make_shared<KXStyle>();
    std::string text = "Name";
    m.labelText = text;
    // Changes the source string after the assignment: the metric must have taken its own copy of
    // the text.
    text += " changed";
    m.typeSource = source;
    m.labelStyle = labelStyle;
    m.pathObject = Value("value");
    m.labelWidth = 120;
    m.rowHeight = 44;
    EXPECT_EQ(*m.labelText, "Name");
    // One reference is the test's and the other the metric's, so the style is owned jointly until
    // reset lets go of it.
    EXPECT_EQ(labelStyle.use_count(), 2);
    // The type source is not owned.
    EXPECT_EQ(source.use_count(), 1);
    m.reset();
    EXPECT_EQ(labelStyle.use_count(), 1);
    EXPECT_TRUE(m.pathObject.isAbsent());
    EXPECT_FALSE(m.labelText);
    EXPECT_EQ(m.labelWidth, 80);
    EXPECT_EQ(m.rowHeight, 0);
    // The dictionary is still alive here, held by source. The pointer reads as expired because
    // reset cleared it.
    EXPECT_TRUE(m.typeSource.expired());
}
