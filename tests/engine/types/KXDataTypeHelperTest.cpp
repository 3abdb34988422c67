/*
 * Checks the helper that sorts values, formats and property names into numbered data types and
 * converts between them. The codes used throughout are 1 for text, 2 for numbers, 3 for dates, 4
 * for yes/no, 10 for images, 100 for contacts and 0 for no known type. The tests start with the
 * type and format table, go on to type detection and the search for properties by name, and end
 * with values fetched at a key path, coerced, displayed and tested for emptiness. They share a
 * fixture that fixes bundle, locale and time zone before each test, because names and dates depend
 * on them. Many expectations compare an item with declared properties to a dictionary holding the
 * same data, since the two can give different types.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeNumberHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"
#include "support/ScopedIntlSettings.h"

using kx::Array;
using kx::Date;
using kx::Dictionary;
using kx::KXDataTypeHelper;
using kx::Ref;
using kx::Value;

namespace {

// An item class with declared properties, as screens and records have.
class TypesTestItem : public kx::Object {
    KX_DECLARE_CLASS(TypesTestItem)
public:
    std::string title;
    // Declared as bool, so a read by key path gives type 4, where a dictionary holding 1 under the
    // same key gives type 2.
    bool done = false;
    std::int64_t count = 0;
    // Absent until a test stores an image in it.
    Value picture;
};

}  // namespace

// Binds the key names to the members. The key path reads, the exact searches and the property
// dictionaries below reach an item's values by these names.
KX_CLASS(TypesTestItem, kx::Object) {
    c.field("title", &TypesTestItem::title);
    c.field("done", &TypesTestItem::done);
    c.field("count", &TypesTestItem::count);
    c.field("picture", &TypesTestItem::picture);
}

namespace {

class DataTypes : public ::testing::Test {
protected:
    // Fixes the process-wide settings that the expected texts rest on, such as "Date & Time" and
    // "Yes/No", so that results do not vary with the machine.
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::Locale::setCurrent(plat::Locale("en_US"));
        plat::TimeZone::setSystem(intl_test::zone("America/New_York"));
    }
    // The bundle path is static and outlives the fixture. It is put to "." and not to whatever it
    // was before SetUp.
    void TearDown() override { plat::Bundle::setMainBundlePath("."); }

    // As a member it is constructed before SetUp changes locale and zone, and destroyed after
    // TearDown.
    intl_test::ScopedIntlSettings intl_;
};

// One pixel is enough: the tests look at the kind of the value and not at its contents.
Ref<plat::Image> tinyImage() { return std::make_shared<plat::Image>(1, 1, 1.0, std::vector<std::uint32_t>{0xff000000u}); }

// Formats are checked by position, so inserting one in the middle of the table shifts the indexes
// below and changes both counts of 45.
TEST_F(DataTypes, TheTableListsTypesAndFormatsInOrderWithTheirNames) {
    // The codes have gaps, so a type's position in the list is not its code: 100 sits at index 5.
    EXPECT_EQ(KXDataTypeHelper::getTypes(), (std::vector<unsigned>{1, 2, 3, 4, 10, 100}));
    EXPECT_EQ(KXDataTypeHelper::getLocalizedTypeNames().size(), 6u);
    EXPECT_EQ(KXDataTypeHelper::getLocalizedTypeNameForType(3), "Date & Time");
    EXPECT_EQ(KXDataTypeHelper::getLocalizedTypeNameForType(7), "Unknown");
    EXPECT_EQ(KXDataTypeHelper::getLocalizedTypeNameForObject(Value(true)), "Yes/No");

    const auto& formats = KXDataTypeHelper::getFormats();
    // Stops the test here on a wrong size, because fixed indexes up to 35 are read next.
    ASSERT_EQ(formats.size(), 45u);
    EXPECT_EQ(formats.front(), "t[A9@]");
    EXPECT_EQ(formats[14], "n[num]");
    EXPECT_EQ(formats[22], "dt[sdt]");
    EXPECT_EQ(formats[35], "b[Yes/No]");
    EXPECT_EQ(formats.back(), "p[640x640]");
    EXPECT_EQ(KXDataTypeHelper::getLocalizedFormatNames().size(), 45u);
    ASSERT_TRUE(KXDataTypeHelper::getFormatsForType(4));
    EXPECT_EQ(KXDataTypeHelper::getFormatsForType(4)->back(), "b[1/0]");
    // The contact type has no list of formats, and the result is a null pointer and not an empty
    // list, so callers must check before using it. It still has a default format, as the line for
    // "r[contact]" shows.
    EXPECT_EQ(KXDataTypeHelper::getFormatsForType(100), nullptr);
    EXPECT_EQ(KXDataTypeHelper::getLocalizedFormatNamesForType(100), nullptr);
    EXPECT_EQ(KXDataTypeHelper::getDefaultFormatForType(100), "r[contact]");
    EXPECT_EQ(KXDataTypeHelper::getDefaultFormatForType(3), "dt[dt]");
    // A code that is not in the table gets an empty default format, while its name would be
    // "Unknown".
    EXPECT_EQ(KXDataTypeHelper::getDefaultFormatForType(5), "");
    EXPECT_EQ(KXDataTypeHelper::getLocalizedFormatNameForFormat("b[1/0]"), "1/0");
    // A format missing from the table is named "Custom", even with a known prefix.
    EXPECT_EQ(KXDataTypeHelper::getLocalizedFormatNameForFormat("p[0x0]"), "Custom");
}

TEST_F(DataTypes, FormatsAndValuesTellTheirType) {
    // An empty format counts as text. The prefix alone does not decide: "p[0x0]" starts like an
    // image format but gives 0, and so does "r[contact]", although it is the default format of
    // type 100.
    const std::pair<const char*, unsigned> formats[] = {
        {"", 1},         {"t[A9@]", 1},      {"t[phone]", 1},         {"n[%]", 2},  {"dt[cmpiso]", 3},
        {"b[1/0]", 4},   {"p[std]", 10},     {"p[640x640]", 10},      {"p[0x0]", 0}, {"r[contact]", 0},
        {"fmt[%@ kg]", 0}, {"yyyy", 0},
    };
    for (const auto& [format, type] : formats) EXPECT_EQ(KXDataTypeHelper::getDataTypeForFormat(format), type) << format;

    auto dict = Dictionary::make();
    // The kind of the value decides, not its content: false is 4 but 0 is 2, an empty string is
    // still text, and Date{0} is still a date. Absent, null and containers have no type of their
    // own and give 0.
    const std::pair<Value, unsigned> values[] = {
        {Value(), 0},          {Value::null(), 0},  {Value("x"), 1},        {Value(""), 1},
        {Value(false), 4},     {Value(true), 4},    {Value(0), 2},          {Value(1), 2},
        {Value(2.5), 2},       {Value(kx::Decimal::parse("1.10").value()), 2},
        {Value(Date{0}), 3},   {Value(tinyImage()), 10}, {Value(Array::make()), 0}, {Value(dict), 0},
    };
    for (const auto& [value, type] : values) {
        EXPECT_EQ(KXDataTypeHelper::getDataTypeForObject(value), type) << value.description();
    }

    // A boolean property reads as a boolean; the same number in a dictionary stays a number.
    auto item = std::make_shared<TypesTestItem>();
    item->done = true;
    EXPECT_EQ(KXDataTypeHelper::getDataTypeForObjectAtKeyPath(Value(item), "done"), 4u);
    EXPECT_EQ(KXDataTypeHelper::getDataTypeForObjectAtKeyPath(Value(item), "count"), 2u);
    EXPECT_EQ(KXDataTypeHelper::getDataTypeForObjectAtKeyPath(Value(Dictionary::of({{"done", 1}})), "done"), 2u);
    // With an empty format the detected type chooses the display, so the same stored truth reads
    // "Yes" from the bool property and "1" from the dictionary's number.
    EXPECT_EQ(KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(Value(item), "done", ""), "Yes");
    EXPECT_EQ(KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(Value(Dictionary::of({{"done", 1}})),
                                                                             "done", ""),
              "1");
}

TEST_F(DataTypes, DefaultAndSampleValuesComeFromTheTypeHelpers) {
    EXPECT_EQ(KXDataTypeHelper::getDefaultValueForTypeWithFormat(1, ""), Value(""));
    EXPECT_EQ(KXDataTypeHelper::getDefaultValueForTypeWithFormat(2, "n[$]"), Value(0));
    EXPECT_EQ(KXDataTypeHelper::getDefaultValueForTypeWithFormat(4, ""), Value(false));
    // Only the kind is checked; the test does not fix which date is given.
    EXPECT_TRUE(KXDataTypeHelper::getDefaultValueForTypeWithFormat(3, "").isDate());
    // Images and contacts have no default, so the result is absent, and a caller cannot count on
    // getting a value for every type.
    EXPECT_TRUE(KXDataTypeHelper::getDefaultValueForTypeWithFormat(10, "").isAbsent());
    EXPECT_TRUE(KXDataTypeHelper::getDefaultValueForTypeWithFormat(100, "").isAbsent());
    EXPECT_EQ(KXDataTypeHelper::getSampleValueForTypeWithFormat(1, "t[*]"), Value("**********"));
    EXPECT_EQ(KXDataTypeHelper::getSampleValueForTypeWithFormat(1, "t[phone]"), Value("555-0100"));
    // The sample fits the asked format: 3 lies within 0 to 5, while a number without a format
    // gives 1000000.
    EXPECT_EQ(KXDataTypeHelper::getSampleValueForTypeWithFormat(2, "n[0-5]"), Value(3));
    EXPECT_EQ(KXDataTypeHelper::getSampleValueForTypeWithFormat(2, ""), Value(1000000.0));
    EXPECT_EQ(KXDataTypeHelper::getSampleValueForTypeWithFormat(4, ""), Value(true));
}

TEST_F(DataTypes, ExactAndFuzzyFindersOnDictionariesAndObjects) {
    // Some keys are names the exact search accepts, such as "Summary" and "mail_to"; others merely
    // hold such a word, such as "homePhone" and "firstName". No key is itself an exact title name.
    auto feed = Dictionary::of({{"headline", "H"}, {"firstName", "Ann"}, {"Summary", "S"}, {"icon_url", "u"},
                                {"homePhone", "1"}, {"mail_to", "m"}, {"pubDate", "d"}, {"permalink", "l"}});
    struct Case {
        // All the finders have this signature, so one table can drive them; the flag turns on the
        // fuzzy search.
        std::string (*find)(const Value&, bool);
        bool fuzzy;
        const char* expected;
    };
    // "homePhone" is found only by the fuzzy search, because the exact one does not look inside a
    // name. Without a title key the exact title search answers "className", whereas the phone,
    // html and type searches answer an empty string when nothing fits.
    const Case cases[] = {
        // Fuzzy search returns the object's own key that held the name, so that it reads the value.
        {KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch, true, "firstName"},
        {KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch, false, "className"},
        {KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch, false, "Summary"},
        {KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch, true, "Summary"},
        {KXDataTypeHelper::findImagePropertyInObjectFuzzyMatch, false, "icon_url"},
        {KXDataTypeHelper::findImagePropertyInObjectFuzzyMatch, true, "icon_url"},
        {KXDataTypeHelper::findPhonePropertyInObjectFuzzyMatch, false, ""},
        {KXDataTypeHelper::findPhonePropertyInObjectFuzzyMatch, true, "homePhone"},
        {KXDataTypeHelper::findEmailPropertyInObjectFuzzyMatch, false, "mail_to"},
        {KXDataTypeHelper::findDatetimePropertyInObjectFuzzyMatch, true, "pubDate"},
        // The list's order decides: "icon_url" holds "url", which comes before "link".
        {KXDataTypeHelper::findUrlPropertyInObjectFuzzyMatch, true, "icon_url"},
        {KXDataTypeHelper::findAddressPropertyInObjectFuzzyMatch, true, ""},
        {KXDataTypeHelper::findHtmlPropertyInObjectFuzzyMatch, false, ""},
        {KXDataTypeHelper::findTypePropertyInObjectFuzzyMatch, false, ""},
    };
    for (const Case& c : cases) {
        std::string found = c.find(Value(feed), c.fuzzy);
        EXPECT_EQ(found, c.expected) << c.expected;
        // Only the fuzzy hits must be real keys of the dictionary. An exact search may answer
        // "className", which the feed does not hold as an entry.
        if (c.fuzzy && !found.empty()) {
            EXPECT_TRUE(feed->objectForKey(Value(found)).isPresent()) << found;
        }
    }

    // Exact search on an object asks which properties it has.
    auto item = std::make_shared<TypesTestItem>();
    item->picture = Value(tinyImage());
    EXPECT_EQ(KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(Value(item), false), "title");
    EXPECT_EQ(KXDataTypeHelper::findImagePropertyInObjectFuzzyMatch(Value(item), false), "picture");
    EXPECT_EQ(KXDataTypeHelper::findUIImagePropertyInObjectFuzzyMatch(Value(item), false), "picture");
    // The feed holds no image value, so this finder gives an empty string, although the plain
    // image finder accepted "icon_url" by its name.
    EXPECT_EQ(KXDataTypeHelper::findUIImagePropertyInObjectFuzzyMatch(Value(feed), false), "");
    // The item declares no "description" of its own; the name is found because every such object
    // answers it.
    EXPECT_EQ(KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch(Value(item), false), "description");

    // Serialized records fall back to their uid, their "KXClass" or "className".
    const std::pair<Ref<Dictionary>, const char*> records[] = {
        {Dictionary::of({{"KXClass", ""}}), "className"},
        {Dictionary::of({{"KXClass", "KXStyle"}, {"uid", "s1"}}), "uid"},
        {Dictionary::of({{"KXClass", "KXStyle"}, {"uid", ""}}), "KXClass"},
        {Dictionary::of({{"KXClass", "KXStyle"}, {"className", "X"}}), "className"},
    };
    for (const auto& [record, expected] : records) {
        EXPECT_EQ(KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(Value(record), false), expected);
    }
    // The name is returned although reading "description" from a dictionary gives an absent value,
    // as the fetching test shows, so a found name does not promise a value.
    EXPECT_EQ(KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch(Value(records[0].first), false),
              "description");
}

TEST_F(DataTypes, NameTestsAndPropertyDictionaries) {
    EXPECT_TRUE(KXDataTypeHelper::isDescriptionPropertyFuzzyMatch("description", false));
    EXPECT_FALSE(KXDataTypeHelper::isDescriptionPropertyFuzzyMatch("summaryText", false));
    // "summaryText" only contains "summary", so it passes with the fuzzy flag and fails without
    // it.
    EXPECT_TRUE(KXDataTypeHelper::isDescriptionPropertyFuzzyMatch("summaryText", true));
    EXPECT_TRUE(KXDataTypeHelper::isPhonePropertyFuzzyMatch("phoneNumber", false));
    EXPECT_TRUE(KXDataTypeHelper::isPhonePropertyFuzzyMatch("WorkCellNo", true));
    // An empty name matches nothing, even with the fuzzy flag.
    EXPECT_FALSE(KXDataTypeHelper::isUrlPropertyFuzzyMatch("", true));
    // With an empty list of names there is nothing to match, whatever the property is called.
    EXPECT_FALSE(KXDataTypeHelper::isNamedPropertyFromNamesFuzzyMatch("name", {}, false));
    EXPECT_TRUE(KXDataTypeHelper::isDatetimePropertyFuzzyMatch("When", false));

    auto item = std::make_shared<TypesTestItem>();
    item->title = "T";
    // An empty hint sets no limit: the declared properties come back together with "className" and
    // "description".
    Ref<Dictionary> props = KXDataTypeHelper::getPropertyDictionaryForObjectWithHint(Value(item), {});
    EXPECT_EQ(props->objectForKey("title"), Value("T"));
    EXPECT_EQ(props->objectForKey("className"), Value("TypesTestItem"));
    EXPECT_TRUE(props->objectForKey("description").isString());

    // A key limit keeps only the named keys, for dictionaries and plain objects alike.
    auto limit = Value(Array::of({Value("a"), Value("count")}));
    props = KXDataTypeHelper::getPropertyDictionaryForObjectWithHint(Value(Dictionary::of({{"a", 1}, {"b", 2}})), limit);
    EXPECT_EQ(props->count(), 1u);
    EXPECT_EQ(props->objectForKey("a"), Value(1));
    props = KXDataTypeHelper::getPropertyDictionaryForObjectWithHint(Value(item), limit);
    EXPECT_EQ(props->count(), 1u);
    EXPECT_EQ(props->objectForKey("count"), Value(0));
}

TEST_F(DataTypes, FetchingNormalisesAndConvertsToTheAskedType) {
    // One capture spans the whole test, so its counts add up. Each count is checked right after
    // the fetch that logs it; "n" is fetched again further down, and moving the first check below
    // that could change its count.
    log_test::ConsoleLogCapture log;
    auto item = Dictionary::of({{"n", "42"}, {"word", "abc"}, {"flag", 1}, {"zero", 0}, {"t", 1700000000},
                                {"null", Value::null()}, {"when", "2024-03-01T10:20:30Z"}});
    // Type 0 asks for no type, so the format decides; with an empty format as well, the value
    // keeps its own type.
    auto fetch = [&](unsigned type, const char* format, const char* path) {
        return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(type, format, Value(item), path);
    };
    // The text is converted and the fetch succeeds, but the mismatch is still logged.
    EXPECT_EQ(fetch(2, "", "n"), Value(42));
    EXPECT_EQ(log.count("Error attempting to obtain pathObject from keypath (n). Expected NSNumber but got NSString."), 1);
    // Text that is no number gives an absent value, not 0 and not the original text.
    EXPECT_TRUE(fetch(2, "", "word").isAbsent());
    EXPECT_EQ(log.count("Unable to interpret string as a number: abc"), 1);
    EXPECT_TRUE(fetch(4, "", "flag").isBoolean());
    // No type is asked for, so "b[On/Off]" supplies type 4 and the stored 0 becomes false. The
    // next fetch but one has neither type nor format, and its 1 stays an integer.
    EXPECT_EQ(fetch(0, "b[On/Off]", "zero"), Value(false));
    EXPECT_TRUE(fetch(0, "b[On/Off]", "zero").isBoolean());
    EXPECT_TRUE(fetch(0, "", "flag").isInteger());
    // A null stored under the key becomes empty text when text is asked for, so callers need not
    // handle null themselves.
    EXPECT_EQ(fetch(1, "", "null"), Value(""));
    // The "Z" makes the text a UTC time, so the New York zone set by the fixture must not shift
    // it.
    EXPECT_EQ(fetch(3, "", "when"), Value(intl_test::utc(2024, 3, 1, 10, 20, 30)));
    // Epoch numbers meet dates directly, not through grouped display text.
    EXPECT_EQ(fetch(3, "", "t"), Value(Date::fromUnix(1700000000)));
    EXPECT_EQ(fetch(0, "dt[ut]", "t"), Value(Date::fromUnix(1700000000)));
    // Disagreeing type and format: the type wins, with a warning.
    EXPECT_EQ(fetch(2, "t[A9@]", "n"), Value(42));
    EXPECT_EQ(log.count("requested type (Number) and format (t[A9@]) do not agree"), 1);

    // "className" and "description" are answered by every object but a dictionary's description.
    EXPECT_EQ(fetch(0, "", "className"), Value("NSDictionary"));
    EXPECT_TRUE(fetch(0, "", "description").isAbsent());
    auto object = std::make_shared<TypesTestItem>();
    EXPECT_EQ(KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, "", Value(object), "className"),
              Value("TypesTestItem"));
    EXPECT_TRUE(
        KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, "", Value(object), "description").isString());
    // A key the object lacks is logged, not raised.
    EXPECT_TRUE(KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, "", Value(object), "nope").isAbsent());
    // A failed read logs two lines, the name of the exception and then its message with the key
    // path and the class.
    EXPECT_EQ(log.count("Exception attempting to obtain keypath value: NSUndefinedKeyException"), 1);
    EXPECT_EQ(log.count("The key path nope cannot be read from a TypesTestItem."), 1);
    // Without an object to read from, the result is absent even for text, unlike the null entry
    // above, which gave an empty string.
    EXPECT_TRUE(KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(1, "", Value(), "x").isAbsent());
    EXPECT_EQ(log.count("Can't obtain pathObject at keyPath (x) from nil Object"), 1);
}

TEST_F(DataTypes, CoercionMatrix) {
    // The same moment serves in both directions: as seconds since 1970 it is 1700000000, whether
    // given as an integer, a floating number or text.
    const Date when = Date::fromUnix(1700000000);
    struct Case {
        Value value;
        unsigned type;
        std::optional<Value> expected;  // nullopt: absent
    };
    // Text must be valid as a whole: "17000x0000" is refused and not read up to the x, while the
    // grouping comma in "1,234.5" is accepted. Booleans convert to the numbers 1 and 0 but not to
    // dates, and only 1 and 0 convert back, so 2 is refused. Words such as "On" and "no" are
    // understood, but the single letter "t" is not.
    const Case cases[] = {
        // To text: numbers exactly, without grouping or rounding.
        {Value(1700000000), 1, Value("1700000000")},
        {Value(0.1234567), 1, Value("0.1234567")},
        {Value(-2.5), 1, Value("-2.5")},
        {Value(true), 1, Value("Yes")},
        {Value(Array::of({Value(1)})), 1, Value(Value(Array::of({Value(1)})).description())},
        // To numbers.
        {Value("3.5"), 2, Value(3.5)},
        {Value("-12"), 2, Value(-12)},
        {Value("1e3"), 2, Value(1000.0)},
        {Value("1,234.5"), 2, Value(1234.5)},
        {Value("abc"), 2, std::nullopt},
        {Value(""), 2, std::nullopt},
        {Value(true), 2, Value(1)},
        {Value(false), 2, Value(0)},
        {Value(when), 2, Value(1700000000.0)},
        // To dates.
        {Value(1700000000), 3, Value(when)},
        {Value(1700000000.0), 3, Value(when)},
        {Value("1700000000"), 3, Value(when)},
        {Value("17000x0000"), 3, std::nullopt},
        {Value(true), 3, std::nullopt},
        // To booleans.
        {Value(1), 4, Value(true)},
        {Value(0), 4, Value(false)},
        {Value(2), 4, std::nullopt},
        {Value("On"), 4, Value(true)},
        {Value("no"), 4, Value(false)},
        {Value("t"), 4, std::nullopt},
        // To images and unknown types: never.
        {Value("x.png"), 10, std::nullopt},
        {Value("x"), 100, std::nullopt},
        // Already of the type: unchanged.
        {Value(false), 4, Value(false)},
        {Value(), 2, std::nullopt},
    };
    for (const Case& c : cases) {
        Value got = KXDataTypeHelper::coerceObjectToType(c.value, c.type);
        if (!c.expected) {
            EXPECT_TRUE(got.isAbsent()) << c.value.description() << " -> " << c.type << " gave " << got.description();
        } else {
            EXPECT_EQ(got, *c.expected) << c.value.description() << " -> " << c.type;
            // Compares the kind as well as the value, so a boolean that came back as the number 1
            // would not pass for true.
            EXPECT_EQ(got.kind(), c.expected->kind()) << c.value.description() << " -> " << c.type;
        }
    }
    // Booleans stay booleans.
    EXPECT_TRUE(KXDataTypeHelper::coerceObjectToType(Value("yes"), 4).isBoolean());
}

// A custom format is the text between "fmt[" and the closing "]". The first "%@" is replaced by
// the value and "%%" becomes "%"; whatever else follows a percent sign is copied as it stands.
TEST_F(DataTypes, CustomFormatsSubstituteOnlyTheFirstObjectAndPercent) {
    // Values of no type of their own (an array here) show through the custom display.
    auto array = Value(Array::of({Value(1), Value(2)}));
    // The expected texts are built from the array's own description, so they do not depend on how
    // an array is printed.
    const std::string d = array.description();
    // In the long row the value goes in once: the second "%@", "%n" and the lone "%" at the end
    // stay as text. A format without "%@" shows only its own words and drops the value. Without
    // the closing bracket the whole format is ignored and the plain description is shown.
    const std::pair<const char*, std::string> cases[] = {
        {"fmt[%@ kg]", d + " kg"},
        {"fmt[%@ is 100%%]", d + " is 100%"},
        // Specifiers other than the first "%@" are text: nothing reads a missing argument.
        {"fmt[%s %d %@ %@ %n %x%]", "%s %d " + d + " %@ %n %x%"},
        {"fmt[]", ""},
        {"fmt[no value]", "no value"},
        {"fmt[50%@", d},  // no closing bracket: not a custom format
    };
    for (const auto& [format, expected] : cases) {
        EXPECT_EQ(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(array, format), expected) << format;
    }
    // A number takes the custom format through the number type; text does not (it is shown
    // as cleaned text without the unit).
    EXPECT_EQ(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(Value(7), "fmt[%@ kg]"), "7 kg");
    EXPECT_EQ(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(Value("<b>7</b>"), "fmt[%@ kg]"), "7");
    // A missing value at the key path still fills the format, with "(null)".
    EXPECT_EQ(KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(Value(Dictionary::make()), "w", "fmt[%@ kg]"),
              "(null) kg");
    // With no format the missing value shows as empty text; "(null)" appears only inside a custom
    // format.
    EXPECT_EQ(KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(Value(Dictionary::make()), "w", ""), "");
}

// Emptiness depends on the type. Numbers are empty when they are zero or very close to it, text
// when it has no characters, and null and missing entries are empty too.
TEST_F(DataTypes, EmptinessByType) {
    auto item = Dictionary::of({{"zero", 0},     {"neg", -3},           {"tiny", 0.00001}, {"text", ""},
                                {"blank", " "}, {"no", false},         {"null", Value::null()},
                                {"date", Value(Date{0})}, {"list", Value(Array::make())}, {"pos", 0.5}});
    // Negative numbers are not empty, so the size counts and not the sign: 0.00001 is empty, -3 is
    // not. A blank is not trimmed away. A false, a date at 0 and a list without items all count as
    // present values.
    const std::pair<const char*, bool> cases[] = {
        {"zero", true},  {"tiny", true},  {"text", true}, {"null", true},  {"missing", true},
        {"neg", false},  {"blank", false}, {"no", false},  {"date", false}, {"list", false}, {"pos", false},
    };
    for (const auto& [path, empty] : cases) {
        EXPECT_EQ(KXDataTypeHelper::objectIsEmptyAtKeyPath(Value(item), path), empty) << path;
    }
    // An empty path tests the object itself and not one of its entries.
    EXPECT_TRUE(KXDataTypeHelper::objectIsEmptyAtKeyPath(Value(), ""));
    EXPECT_FALSE(KXDataTypeHelper::objectIsEmptyAtKeyPath(Value(-0.5), ""));
}

}  // namespace
