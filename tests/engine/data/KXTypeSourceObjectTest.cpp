// The type source: per-key-path answers, key-value coding into the described object, and
// value lists drawn from data sources through the store.
#include <gtest/gtest.h>

#include "engine/data/DataTestContext.h"
#include "engine/data/KXPlistSource.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypePickViewController.h"
#include "engine/types/KXTypeSourceObject.h"
#include "support/OnWorker.h"

using data_test::DataWorld;
using kx::Array;
using kx::Dictionary;
using kx::KXTypeSourceObject;
using kx::Ref;
using kx::Value;

namespace {

// Each item tests one case: a full pair, an item with no id, an integer id with no name, and
// another full pair. Reading "id" therefore gives ann, 7, bob, and reading "name" gives Ann,
// Nobody, Bob. Several tests below compare against these exact lists, so a change here changes
// their expected values.
const char* kPeople =
    "<plist><array>"
    "<dict><key>id</key><string>ann</string><key>name</key><string>Ann</string></dict>"
    "<dict><key>name</key><string>Nobody</string></dict>"
    "<dict><key>id</key><integer>7</integer></dict>"
    "<dict><key>id</key><string>bob</string><key>name</key><string>Bob</string></dict>"
    "</array></plist>";

// Googletest builds a new fixture for each test, so the answers stored on the type source and the
// writes into the described dictionary do not carry over from one test to the next.
class TypeSource : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the type source and destroyed after the
    // fixture's reference to it.
    DataWorld world;
    Ref<KXTypeSourceObject> types = KXTypeSourceObject::typeSourceObject();
    // Kept as a member as well as handed to the type source, so a test can look at the dictionary
    // directly and see what was written through.
    Ref<Dictionary> described = Dictionary::of({{"owner", "ann"}, {"address", Value(Dictionary::of({{"city", "Oslo"}}))}});

    // Must run before any add call in a test, because setting the type source drops the answers
    // stored so far.
    void SetUp() override { types->setTypeSource(Value(described)); }

    void definePeople(const std::string& url) {
        DataWorld::define("people", "KXPlistSource", Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
    }
    // Asks on the main thread, as an editor does: the sources the question started loading are
    // waited for, and it is asked again.
    Value settled(const std::function<Value()>& ask) {
        // The answer is thrown away; this call is made only to get the source loading.
        ask();
        // EXPECT rather than ASSERT, because a googletest ASSERT can only be used in a function
        // returning void. If the wait runs out, the failure is recorded and the question is still
        // asked again.
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] {
            Ref<Dictionary> sources = world.store()->activeSources();
            if (!sources) return true;
            for (const auto& [key, source] : *sources) {
                // Entries that are not data sources make the cast null and are passed over, so
                // they cannot hold up the wait.
                if (auto* s = dynamic_cast<kx::KXDataSource*>(source.object().get()); s && s->isLoading()) return false;
            }
            return true;
        }));
        return ask();
    }
};

TEST_F(TypeSource, AnswersWhatWasStoredAndDefaultsForTheRest) {
    types->addDataTypeForKeyPath(3, "when");
    types->addTitleForKeyPath(Value("When"), "when");
    types->addFormatForKeyPath(Value("dt[rfc822]"), "when");
    types->addPickerModeForKeyPath(1, "when");
    types->addAutoPickFlagForKeyPath(true, "when");
    types->addStartValueForKeyPath(Value(5), "when");
    EXPECT_EQ(types->dataTypeForKeyPath("when"), 3u);
    EXPECT_EQ(types->titleForKeyPath("when"), Value("When"));
    EXPECT_EQ(types->formatForKeyPath("when"), Value("dt[rfc822]"));
    EXPECT_EQ(types->pickerModeForKeyPath("when"), 1);
    EXPECT_TRUE(types->autoPickFlagForKeyPath("when"));
    EXPECT_EQ(types->startValueForKeyPath("when"), Value(5));

    // Nothing was stored for "other", so numbers come back as zero, flags as false and values as
    // absent. This also shows that the answers for "when" do not leak to another key path.
    EXPECT_EQ(types->dataTypeForKeyPath("other"), 0u);
    EXPECT_EQ(types->pickerModeForKeyPath("other"), 0);
    EXPECT_FALSE(types->newValuesAllowedForKeyPath("other"));
    EXPECT_FALSE(types->groupedFlagForKeyPath("other"));
    EXPECT_TRUE(types->titleForKeyPath("other").isAbsent());
    EXPECT_TRUE(types->legalValuesForKeyPath("other").isAbsent());

    // Describing another object forgets every answer.
    types->setTypeSource(Value(Dictionary::make()));
    EXPECT_TRUE(types->titleForKeyPath("when").isAbsent());
    EXPECT_EQ(types->dataTypeForKeyPath("when"), 0u);
    types->setTypeSourceKeyPaths(Value(Array::of({"a", "b"})));
    EXPECT_EQ(types->typeSourceKeyPaths(), Value(Array::of({"a", "b"})));
    // An absent value clears the list, so the getter returns absent again and not an empty array.
    types->setTypeSourceKeyPaths({});
    EXPECT_TRUE(types->typeSourceKeyPaths().isAbsent());
}

TEST_F(TypeSource, EditorsReachItByNameAndWriteIntoTheDescribedObject) {
    EXPECT_TRUE(types->conformsTo("KXTypeSource"));
    EXPECT_TRUE(types->respondsTo("legalValuesForKeyPath:"));
    EXPECT_FALSE(types->respondsTo("labelForKeyPath:"));
    types->addLegalValuesAndLegalDisplayValuesForKeyPath(Value(Array::of({1, 2})), Value(Array::of({"one", "two"})), "n");
    // Replaces the values but passes no display values. The stored display list stays as it was,
    // so "n" ends with three values and two display values.
    types->addLegalValuesAndLegalDisplayValuesForKeyPath(Value(Array::of({1, 2, 3})), {}, "n");
    EXPECT_EQ(types->perform("legalValuesForKeyPath:", Value("n")), Value(Array::of({1, 2, 3})));
    EXPECT_EQ(types->perform("legalDisplayValuesForKeyPath:", Value("n")), Value(Array::of({"one", "two"})));
    EXPECT_EQ(types->perform("typeSource"), Value(described));

    // The key path is asked of the type source but answered by the described object: "address"
    // leads to the inner dictionary, and "city" to Oslo.
    EXPECT_EQ(kx::KXValueForKeyPath(Value(types), "address.city"), Value("Oslo"));
    kx::KXSetValueForKeyPath(Value(types), "address.city", Value("Bergen"));
    kx::KXSetValueForKeyPath(Value(types), "owner", Value("bob"));
    EXPECT_EQ(described->objectForKey("owner"), Value("bob"));
    EXPECT_EQ(described->objectForKey("address").dictionary()->objectForKey("city"), Value("Bergen"));

    // A key the described object cannot take is logged, not raised.
    types->setTypeSource(Value(std::make_shared<kx::KXDataSourceDefinition>()));
    // The described object is now a data source definition, which has no such key. The test would
    // fail here if the refusal came out as an exception.
    kx::KXSetValueForKeyPath(Value(types), "noSuchKey", Value(1));
    EXPECT_GE(world.log.count("KXTypeSourceObject setting value for key"), 1);
}

TEST_F(TypeSource, ValuesFromADataSourceStayPairedWithTheirDisplayValues) {
    definePeople(world.serve("people.plist", kPeople));
    types->addFormatForKeyPath(Value("n[int]"), "owner");
    types->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        Value("people"), Value(""), Value("id"), Value("name"), {}, "owner");
    // Only this first question needs settling. The display values on the next line come from the
    // same source, which has loaded by then.
    Ref<Array> values = settled([&] { return types->legalValuesForKeyPath("owner"); }).array();
    Ref<Array> names = types->legalDisplayValuesForKeyPath("owner").array();
    ASSERT_TRUE(values && names);
    // The item without an id is left out of both lists; the one without a name shows its id.
    EXPECT_EQ(Value(values), Value(Array::of({"ann", 7, "bob"})));
    ASSERT_EQ(names->count(), values->count());
    EXPECT_EQ(names->objectAtIndex(0), Value("Ann"));
    // The fallback is text: the display list holds the string "7" where the value list holds the
    // number 7.
    EXPECT_EQ(names->objectAtIndex(1), Value("7"));
    EXPECT_EQ(names->objectAtIndex(2), Value("Bob"));
    // Asked for with the share key "shared".
    EXPECT_TRUE(world.store()->sourceForSourceKeyAndShareKey(Value("people"), Value("shared")).isPresent());

    // A stored list wins over the source.
    types->addLegalValuesAndLegalDisplayValuesForKeyPath(Value(Array::of({"x"})), {}, "owner");
    // Asked directly, without settling, because a stored list needs no source to load.
    EXPECT_EQ(types->legalValuesForKeyPath("owner"), Value(Array::of({"x"})));

    // Suggested values the same way; without a display key path there is no display list.
    types->addSuggestedValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        Value("people"), Value("other"), Value("name"), {}, {}, "owner");
    // Now "name" is the value path, so the item without an id is included as Nobody and the item
    // with id 7 drops out for lack of a name.
    EXPECT_EQ(settled([&] { return types->suggestedValuesForKeyPath("owner"); }),
              Value(Array::of({"Ann", "Nobody", "Bob"})));
    EXPECT_TRUE(types->suggestedDisplayValuesForKeyPath("owner").isAbsent());
}

TEST_F(TypeSource, SourcesWithoutAListGiveNothingWithOneLogLine) {
    DataWorld::define("single", "KXPlistSource",
                      Dictionary::of({{"dataUrl", world.serve("one.plist", "<plist><dict><key>id</key><string>a</string></dict></plist>")}}));
    types->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        Value("single"), {}, Value("id"), {}, {}, "owner");
    EXPECT_TRUE(settled([&] { return types->legalValuesForKeyPath("owner"); }).isAbsent());
    // Settling asks the question twice, and both asks together must leave a single line.
    EXPECT_EQ(world.log.count("Unable to retrieve data from specified source: single"), 1);
    // The line says why: the shape of the source, which the author can change.
    EXPECT_EQ(world.log.count("Unable to retrieve data from specified source: single, for the values of owner: its root is "
                              "a dictionary, not a list"),
              1)
        << world.log.all();

    types->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        Value("undefined"), {}, Value("id"), {}, {}, "other");
    // No source has this id, so there is nothing to wait for and the first ask already gives
    // absent and logs its reason.
    EXPECT_TRUE(types->legalValuesForKeyPath("other").isAbsent());
    EXPECT_EQ(world.log.count("Unable to retrieve data from specified source: undefined"), 1);
    EXPECT_EQ(world.log.count("undefined, for the values of other: no data source has that id"), 1) << world.log.all();
}

// On the main thread a source whose first result is on its way gives no values, and no line,
// until it comes.
TEST_F(TypeSource, ASourceStillLoadingGivesItsValuesWhenTheyCome) {
    definePeople(world.serveHeld("people", "people.plist", kPeople));
    // A screen asked for it first: it is loading on its thread.
    auto source = world.store()->getSourceWithShareKey(Value("people"), {}).as<kx::KXPlistSource>();
    // Makes sure the load is still held back; otherwise the checks before the release would not
    // test the waiting state.
    ASSERT_TRUE(source && source->isLoading());
    types->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        Value("people"), {}, Value("id"), {}, {}, "owner");
    ASSERT_TRUE(DataWorld::awaitHeld("people"));
    // While loading, the answer is an empty array, unlike the absent value given for a source that
    // has no usable list.
    EXPECT_EQ(types->legalValuesForKeyPath("owner"), Value(Array::make()));
    EXPECT_EQ(world.log.count("Unable to retrieve data from specified source"), 0);
    DataWorld::release("people");
    ASSERT_TRUE(DataWorld::waitLoaded(Value(source)));
    EXPECT_EQ(types->legalValuesForKeyPath("owner"), Value(Array::of({"ann", 7, "bob"})));

}

// A pick editor whose values come from a server is made at once, without them, and its rows are
// filled when the server answers.
TEST_F(TypeSource, APickEditorShowsAtOnceAndIsFilledWhenItsValuesCome) {
    definePeople(world.serveHeld("picked", "people.plist", kPeople));
    types->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        Value("people"), {}, Value("id"), Value("name"), {}, "owner");
    // The cast gives null if the helper makes another kind of editor, and the ASSERT below then
    // stops the test before the pointer is used.
    auto editor = std::dynamic_pointer_cast<kx::KXTypePickViewController>(
        kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(types), "owner", "",
                                                                                           nullptr));
    ASSERT_TRUE(editor);
    // Accepts either no list or an empty one, since both mean that no rows are there yet.
    EXPECT_EQ(editor->legalValues_ ? editor->legalValues_->count() : 0u, 0u);
    ASSERT_TRUE(DataWorld::awaitHeld("picked"));
    DataWorld::release("picked");
    // The main loop has to run here for the editor to be filled; the wait ends once all three
    // values with an id are in.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return editor->legalValues_ && editor->legalValues_->count() == 3; }));
    EXPECT_EQ(Value(editor->legalValues_), Value(Array::of({"ann", 7, "bob"})));
    ASSERT_TRUE(editor->legalDisplayValues_);
    // Index 2 is bob in the value list, so Bob here shows that the two lists were filled in step.
    EXPECT_EQ(editor->legalDisplayValues_->objectAtIndex(2), Value("Bob"));
    // Once the values are in, the editor no longer reports any as being on their way.
    EXPECT_TRUE(editor->legalValuesArriving().isAbsent());
}

}  // namespace
