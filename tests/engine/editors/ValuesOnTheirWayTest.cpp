// Legal and suggested values an editor draws from a data source that is loading from its server:
// the editor opens at once with what the source holds meanwhile (nothing on its first load or on
// the first load of a context's own instance, its last result on a reload), and shows the new
// values when the server answers. The server is asked once for them however many questions the
// editor put.
#include "EditorsFixture.h"

#include <optional>
#include <vector>

#include "engine/data/DataTestContext.h"
#include "engine/data/KXDataSourceBase.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeEditViewController.h"
#include "engine/types/KXTypePickViewController.h"
#include "engine/types/KXTypeSourceObject.h"
#include "engine/ui/KXTableView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TableViewCell.h"

namespace editors_test {
namespace {

using data_test::DataWorld;
using kx::KXTypeEditViewController;
using kx::KXTypePickViewController;
using Texts = std::vector<std::string>;

// The item without an id is no value; the one without a name shows its id.
constexpr const char* kPeople =
    "<plist><array>"
    "<dict><key>id</key><string>ann</string><key>name</key><string>Ann</string></dict>"
    "<dict><key>name</key><string>Nobody</string></dict>"
    "<dict><key>id</key><integer>7</integer></dict>"
    "<dict><key>id</key><string>bob</string><key>name</key><string>Bob</string></dict>"
    "</array></plist>";
constexpr const char* kEarlier =
    "<plist><array><dict><key>id</key><string>zed</string><key>name</key><string>Zed</string></dict></array></plist>";

// Where the editor shows the values.
enum class Shown { List, Wheel, Suggestions };
// What the source is doing when the editor asks: its first load, a reload with its last result
// in hand, or the first load of the instance of a context (the type source's own) while the
// source without it has loaded.
enum class Load { First, Again, NewContext };

Texts rowTexts(plat::TableView& table) {
    Texts out;
    for (long r = 0; r < table.numberOfRowsInSection(0); ++r) {
        auto cell = table.cellForRowAtIndexPath(plat::IndexPath{0, r});
        out.push_back(cell ? cell->textLabel()->text() : "?");
    }
    return out;
}

class ValuesOnTheirWay : public EditorsTest {
protected:
    void SetUp() override {
        EditorsTest::SetUp();
        world.emplace();
        run = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    void TearDown() override {
        for (const std::string& key : held) DataWorld::release(key);
        world.reset();
        EditorsTest::TearDown();
    }

    // Turns the main loop until the held request of `key` reached the server.
    bool awaitHeld(const std::string& key) {
        return waitFor([&] { return DataWorld::server().rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; },
                       30);
    }
    static int requestsOf(const std::string& key) { return DataWorld::server().requestsWith("key=" + key + "&"); }
    std::string servedHeld(const std::string& key, const char* bytes) {
        held.push_back(key);
        return world->serveHeld(key, key + ".plist", bytes);
    }
    bool loaded(const Value& source) {
        auto* s = dynamic_cast<kx::KXDataSource*>(source.object().get());
        return s && waitFor([s] { return !s->isLoading(); }, 30);
    }

    std::optional<DataWorld> world;
    std::string run;
    std::vector<std::string> held;
};

TEST_F(ValuesOnTheirWay, TheEditorShowsThemWhenTheServerAnswers) {
    struct Case {
        const char* name;
        Shown shown;
        Load load;
        Texts meanwhile;
    } cases[] = {
        {"legal values in a list, first load", Shown::List, Load::First, {}},
        {"legal values in a list, reload", Shown::List, Load::Again, {"Zed"}},
        {"legal values in a list, new context", Shown::List, Load::NewContext, {}},
        {"legal values on a wheel, first load", Shown::Wheel, Load::First, {}},
        {"legal values on a wheel, reload", Shown::Wheel, Load::Again, {"Zed"}},
        {"legal values on a wheel, new context", Shown::Wheel, Load::NewContext, {}},
        {"suggested values, first load", Shown::Suggestions, Load::First, {}},
        {"suggested values, reload", Shown::Suggestions, Load::Again, {"Zed"}},
        {"suggested values, new context", Shown::Suggestions, Load::NewContext, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "people" + std::to_string(++n);
        const std::string key = "onway-" + run + "-" + std::to_string(n);
        Value context;
        if (c.load == Load::First) {
            DataWorld::define(id, "KXPlistSource", kx::Dictionary::of({{"dataUrl", servedHeld(key, kPeople)}, {"rootType", "array"}}));
        } else if (c.load == Load::Again) {
            // Its first answer at once; then the document changes and a reload waits for the test.
            std::string url = servedHeld(key, kEarlier);
            DataWorld::release(key);
            DataWorld::define(id, "KXPlistSource", kx::Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
            Value source = DataWorld::store()->getSourceWithShareKey(Value(id), {});
            ASSERT_TRUE(loaded(source));
            servedHeld(key, kPeople);
            source.as<kx::KXDataSourceBase>()->reload();
        } else {
            DataWorld::define(id, "KXPlistSource",
                              kx::Dictionary::of({{"dataUrl", world->serve(key + "-earlier.plist", kEarlier)}, {"rootType", "array"}}));
            ASSERT_TRUE(loaded(DataWorld::store()->getSourceWithShareKey(Value(id), {})));
            context = Value(kx::Dictionary::of({{"dataUrl", servedHeld(key, kPeople)}}));
        }

        auto item = dict({{"owner", "bob"}});
        auto types = kx::KXTypeSourceObject::typeSourceObject();
        types->setTypeSource(Value(item));
        if (c.shown == Shown::Suggestions) {
            types->addSuggestedValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
                Value(id), {}, Value("id"), Value("name"), context, "owner");
        } else {
            types->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
                Value(id), {}, Value("id"), Value("name"), context, "owner");
        }
        auto editor = std::dynamic_pointer_cast<KXTypeEditViewController>(
            kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(types), "owner", "",
                                                                                              nullptr));
        ASSERT_TRUE(editor);
        auto picker = std::dynamic_pointer_cast<KXTypePickViewController>(editor);
        ASSERT_EQ(bool(picker), c.shown != Shown::Suggestions) << "legal values make a pick editor";
        if (c.shown == Shown::Wheel) {
            picker->pickerMode_ = 1;
            picker->includeCurrentValue_ = false;
        }
        push(editor);

        auto shown = [&]() -> Texts {
            switch (c.shown) {
                case Shown::List: return rowTexts(*editor->tblView_);
                case Shown::Wheel: {
                    Texts out;
                    for (long r = 0; r < picker->pickerView_->numberOfRowsInComponent(0); ++r) {
                        out.push_back(picker->pickerView_->titleForRowInComponent(r, 0));
                    }
                    return out;
                }
                case Shown::Suggestions: {
                    // The button that lists them shows only when there are some.
                    if (editor->tblView_->numberOfSections() < 2 || !editor->suggestedDisplayValues_) return {};
                    Texts out;
                    for (const Value& v : *editor->suggestedDisplayValues_) out.push_back(v.description());
                    return out;
                }
            }
            return {};
        };
        EXPECT_EQ(shown(), c.meanwhile);
        // The list of the values shown meanwhile, open when the new ones come, offers those.
        Ref<KXTypePickViewController> openList;
        if (c.shown == Shown::Suggestions && !c.meanwhile.empty()) {
            editor->suggest();
            turn();
            openList = std::dynamic_pointer_cast<KXTypePickViewController>(nav->topViewController());
            ASSERT_TRUE(openList);
            EXPECT_EQ(rowTexts(*openList->tblView_), c.meanwhile);
        }
        ASSERT_TRUE(awaitHeld(key));
        DataWorld::release(key);
        const Texts people{"Ann", "7", "Bob"};
        ASSERT_TRUE(waitFor([&] { return shown() == people; }, 30)) << testing::PrintToString(shown());
        if (openList) {
            EXPECT_EQ(rowTexts(*openList->tblView_), people);
            openList->cancel();
            turn();
        }

        switch (c.shown) {
            case Shown::List:
                EXPECT_EQ(editor->tblView_->cellForRowAtIndexPath(plat::IndexPath{0, 2})->accessoryType(),
                          plat::TableViewCellAccessoryType::Checkmark);
                break;
            case Shown::Wheel:
                // Turned to the current value, which is what Done saves, and the row above the
                // wheel shows it by its display value.
                EXPECT_EQ(picker->pickerView_->selectedRowInComponent(0), 2);
                EXPECT_EQ(picker->pickerValue(), Value("bob"));
                EXPECT_EQ(rowTexts(*editor->tblView_), Texts{"Bob"});
                break;
            case Shown::Suggestions: {
                editor->suggest();
                turn();
                auto list = std::dynamic_pointer_cast<KXTypePickViewController>(nav->topViewController());
                ASSERT_TRUE(list);
                EXPECT_EQ(rowTexts(*list->tblView_), people);
                EXPECT_EQ(Value(list->legalValues_), Value(kx::Array::of({"ann", 7, "bob"})));
                break;
            }
        }
        // The editor's questions asked nothing more of the server than the source's own load.
        turn();
        EXPECT_EQ(requestsOf(key), c.load == Load::Again ? 2 : 1);
        nav->popToRootViewControllerAnimated(false);
        turn();
    }
}

// Suggestions that come after a many-line editor was laid out take room from its text view, as
// they do when they are there from the start: the text view and its clear badge stay in the row.
TEST_F(ValuesOnTheirWay, AManyLineEditorMakesRoomForSuggestionsThatCome) {
    const std::string key = "onway-" + run + "-lines";
    DataWorld::define("lines", "KXPlistSource", kx::Dictionary::of({{"dataUrl", servedHeld(key, kPeople)}, {"rootType", "array"}}));
    auto item = dict({{"note", "hello"}});
    auto types = kx::KXTypeSourceObject::typeSourceObject();
    types->setTypeSource(Value(item));
    types->addSuggestedValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        Value("lines"), {}, Value("name"), {}, {}, "note");
    auto editor = std::dynamic_pointer_cast<KXTypeEditViewController>(
        kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(types), "note",
                                                                                          "t[A9@+]", nullptr));
    ASSERT_TRUE(editor);
    push(editor);
    auto textView = editor->editorObject_;
    auto badge = editor->valueForKey("clearBadge").as<plat::View>();
    ASSERT_TRUE(textView && badge);
    const double fullHeight = textView->frame().height();
    const double badgeFromBottom = textView->frame().height() - badge->frame().minY();
    EXPECT_EQ(editor->tblView_->numberOfSections(), 1);

    ASSERT_TRUE(awaitHeld(key));
    DataWorld::release(key);
    ASSERT_TRUE(waitFor([&] { return editor->tblView_->numberOfSections() == 2; }, 30));
    const plat::Rect room = editor->editViewBounds();
    EXPECT_LT(textView->frame().height(), fullHeight);
    EXPECT_EQ(textView->frame().minY() - room.minY(), room.maxY() - textView->frame().maxY()) << "as far from both edges";
    EXPECT_EQ(textView->frame().height() - badge->frame().minY(), badgeFromBottom);
    EXPECT_EQ(editor->tableViewHeightForRowAtIndexPath(*editor->tblView_, plat::IndexPath{0, 0}), room.height());
}

// Editors whose lists draw on one data source, each through a context of its own: each shows the
// values of its own context, however the others' come and go, and the server is asked once for
// each context. A screen that shows the source without a context keeps its own values too.
TEST_F(ValuesOnTheirWay, EditorsWithContextsOfTheirOwnShowTheirOwnValues) {
    constexpr const char* kTeamA =
        "<plist><array><dict><key>id</key><string>ann</string><key>name</key><string>Ann</string></dict></array></plist>";
    constexpr const char* kTeamB =
        "<plist><array><dict><key>id</key><string>bob</string><key>name</key><string>Bob</string></dict>"
        "<dict><key>id</key><string>cy</string><key>name</key><string>Cy</string></dict></array></plist>";
    struct Case {
        const char* name;
        bool suggested;
        const char* shareKey;
        // Where the context names its document: written out, or read from the edited item.
        bool fromItem;
    } cases[] = {
        {"legal values, no share key", false, nullptr, false},
        {"legal values, a share key of their own", false, "team", false},
        {"legal values, the context read from the item", false, nullptr, true},
        {"suggested values, no share key", true, nullptr, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "teams" + std::to_string(++n);
        const std::string tag = "ctx-" + run + "-" + std::to_string(n);
        // Both documents answer only once both editors are open, so that each editor is still
        // waiting for its values when the other's context is applied.
        const std::string keyA = tag + "-a", keyB = tag + "-b";
        const std::string urlA = servedHeld(keyA, kTeamA);
        const std::string urlB = servedHeld(keyB, kTeamB);
        DataWorld::define(id, "KXPlistSource",
                          kx::Dictionary::of({{"dataUrl", world->serve(tag + "-all.plist", kEarlier)}, {"rootType", "array"}}));
        // A screen shows the source as it is defined.
        Value screens = DataWorld::store()->getSourceWithShareKey(Value(id), c.shareKey ? Value(c.shareKey) : Value());
        ASSERT_TRUE(loaded(screens));

        auto open = [&](const std::string& url) {
            auto item = dict({{"owner", "none"}, {"teamUrl", url}});
            auto types = kx::KXTypeSourceObject::typeSourceObject();
            types->setTypeSource(Value(item));
            Value context(kx::Dictionary::of({{"dataUrl", Value::configured(c.fromItem ? "$ITEM(teamUrl)" : url)}}));
            Value share = c.shareKey ? Value(c.shareKey) : Value();
            if (c.suggested) {
                types->addSuggestedValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
                    Value(id), share, Value("id"), Value("name"), context, "owner");
            } else {
                types->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
                    Value(id), share, Value("id"), Value("name"), context, "owner");
            }
            auto editor = std::dynamic_pointer_cast<KXTypeEditViewController>(
                kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(types), "owner",
                                                                                                  "", nullptr));
            if (editor) push(editor);
            return editor;
        };
        auto shown = [&](const Ref<KXTypeEditViewController>& editor) -> Texts {
            if (!c.suggested) return rowTexts(*editor->tblView_);
            Texts out;
            if (editor->suggestedDisplayValues_) {
                for (const Value& v : *editor->suggestedDisplayValues_) out.push_back(v.description());
            }
            return out;
        };
        const Texts teamA{"Ann"}, teamB{"Bob", "Cy"};

        auto first = open(urlA);
        ASSERT_TRUE(first);
        ASSERT_TRUE(awaitHeld(keyA));
        auto second = open(urlB);
        ASSERT_TRUE(second);
        ASSERT_TRUE(awaitHeld(keyB));
        DataWorld::release(keyA);
        ASSERT_TRUE(waitFor([&] { return shown(first) == teamA; }, 30)) << testing::PrintToString(shown(first));
        DataWorld::release(keyB);
        ASSERT_TRUE(waitFor([&] { return shown(second) == teamB; }, 30)) << testing::PrintToString(shown(second));
        // The first is told of nothing that is not its own.
        turn();
        first->tblView_->reloadData();
        EXPECT_EQ(shown(first), teamA);
        // A third with the first's context finds its values at hand.
        auto third = open(urlA);
        ASSERT_TRUE(third);
        ASSERT_TRUE(waitFor([&] { return shown(third) == teamA; }, 30)) << testing::PrintToString(shown(third));
        EXPECT_EQ(shown(second), teamB);
        turn();
        EXPECT_EQ(requestsOf(keyA), 1);
        EXPECT_EQ(requestsOf(keyB), 1);
        // The screen's values are still those of the source as defined.
        EXPECT_EQ(DataWorld::store()->sourceForSourceKeyAndShareKey(Value(id), c.shareKey ? Value(c.shareKey) : Value()),
                  screens);
        EXPECT_EQ(kx::KXValueForKeyPath(screens, "root.name"), Value(kx::Array::of({"Zed"})));
        nav->popToRootViewControllerAnimated(false);
        turn();
    }
}

}  // namespace
}  // namespace editors_test
