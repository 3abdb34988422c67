/*
 * Runs KXSortManager over small arrays and checks the sections, titles, dividers, counts and
 * positions it leaves behind. Each test sets sort, header or filter fields first, then calls
 * sortAndDistributeItemsAmongSections, then reads the manager, so settings changed afterwards need
 * another pass before results are compared. Items are dictionaries made by item and valued, and
 * sectionValues and flat turn the result back into text, so a whole layout compares in one line.
 * The fixture pins main bundle, locale and time zone because letters, clock texts and day limits
 * are compared literally. The date tests derive from the same fixture and repeat in two zones, on
 * the days their clocks change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/data/KXSortManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Locale.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"
#include "support/ScopedIntlSettings.h"

using kx::Array;
using kx::Date;
using kx::Dictionary;
using kx::KXSortManager;
using kx::Ref;
using kx::Value;

namespace {

Value item(std::initializer_list<std::pair<Value, Value>> entries) { return Value(Dictionary::of(entries)); }

// Items with one value each at "v"; an absent value leaves the key out.
Ref<Array> valued(const std::vector<Value>& values) {
    auto items = Array::make();
    // Absent and null are different inputs here. Value() gives a dictionary holding just "id", so
    // reading "v" yields "(null)", while Value::null() is stored under "v" and reads "<null>".
    // Either way an item is added, so positions and counts match the list passed in.
    for (const Value& v : values) items->addObject(v.isAbsent() ? item({{"id", Value("none")}}) : item({{"v", v}}));
    return items;
}

// The "v" value of every item of every section, as text, one list per section.
std::vector<std::vector<std::string>> sectionValues(const KXSortManager& m, const char* key = "v") {
    std::vector<std::vector<std::string>> out;
    for (const auto& section : m.sections()) {
        // The list is opened before the section is read, so an empty section still takes its place
        // and an index into the result is the section's index in the manager.
        out.emplace_back();
        for (const Value& it : *section) out.back().push_back(it.dictionary()->objectForKey(key).description());
    }
    return out;
}

// Joins the sections in order and drops their limits. Use it where order or the number of items
// matters, and sectionValues where placement does.
std::vector<std::string> flat(const KXSortManager& m, const char* key = "v") {
    std::vector<std::string> out;
    for (auto& s : sectionValues(m, key)) out.insert(out.end(), s.begin(), s.end());
    return out;
}

class SortManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        // Expected texts such as "12:00 AM" and "Mar 26" are the en_US forms, and UTC keeps date
        // results independent of the machine's own zone.
        plat::Locale::setCurrent(plat::Locale("en_US"));
        plat::TimeZone::setDefault(intl_test::zone("UTC"));
    }
    // The path is set through a static call and would carry over to later tests in the same
    // process, so it is put back to the current directory.
    void TearDown() override { plat::Bundle::setMainBundlePath("."); }

    // A manager with headers on, sorting by "v".
    static void sortBy(KXSortManager& m, bool ascending = true, unsigned type = 0, const char* format = nullptr) {
        // Without headers or an index the pass makes a single untitled section, so the section
        // tests need this switched on. Type 0 with no format leaves both to be worked out from the
        // values.
        m.enableHeaders_ = true;
        m.setPrimarySortKeyAscendingForTypeAndFormat("v", ascending, type,
                                                     format ? std::optional<std::string_view>(format) : std::nullopt);
    }

    intl_test::ScopedIntlSettings intl_;
};

// ---- The pass ----

TEST_F(SortManagerTest, EmptyAndUnsortedPasses) {
    KXSortManager m;
    m.sortAndDistributeItemsAmongSections(Array::make());
    EXPECT_EQ(m.sectionCount(), 0u);
    EXPECT_EQ(m.itemCount_, 0u);
    EXPECT_EQ(m.unfilteredCount_, 0u);
    EXPECT_TRUE(m.firstItem_.isAbsent());

    // No primary key: the items as given, in one untitled section with divider 0.
    m.sortAndDistributeItemsAmongSections(valued({"c", "a", "b"}));
    ASSERT_EQ(m.sectionCount(), 1u);
    EXPECT_EQ(flat(m), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(m.sectionTitles()[0], "");
    EXPECT_EQ(m.sectionIndexTitles()[0], "");
    EXPECT_EQ(m.dividerValues()[0], Value(0));
    EXPECT_EQ(m.itemCount_, 3u);

    // A first item without a value: unsorted, even though the others have one.
    sortBy(m);
    m.sortAndDistributeItemsAmongSections(valued({Value(), "b", "a"}));
    EXPECT_EQ(m.sectionCount(), 1u);
    EXPECT_EQ(flat(m), (std::vector<std::string>{"(null)", "b", "a"}));
}

TEST_F(SortManagerTest, AKeyThatCannotBeReadIsLoggedAndLeavesTheItemsUnsorted) {
    log_test::ConsoleLogCapture log;
    KXSortManager m;
    m.setPrimarySortKeyAscendingForTypeAndFormat("nosuchkey", true, 0, std::nullopt);
    // These items are bare texts, not dictionaries, so the key cannot be read from them at all. A
    // dictionary that lacks the key merely has an absent value. "b" staying first shows that the
    // given order was kept.
    m.sortAndDistributeItemsAmongSections(Array::of({Value("b"), Value("a")}));
    ASSERT_EQ(m.sectionCount(), 1u);
    EXPECT_EQ(m.sections()[0]->objectAtIndex(0), Value("b"));
    bool logged = false;
    // Any one matching line is enough, so other messages logged during the pass do not disturb the
    // check.
    for (const auto& line : log.lines) logged |= line.find("Sort Manager found bad sort key") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Any mix of kinds sorts without failing: numbers, then texts (collated, case-insensitive),
// then dates; items without a value last in both directions; ties keep their given order.
TEST_F(SortManagerTest, MixedKindsHaveATotalStableOrder) {
    const Date d1 = intl_test::utc(2020, 1, 1), d2 = intl_test::utc(2021, 1, 1);
    auto items = Array::make();
    int n = 0;
    for (Value v : {Value("banana"), Value(3), Value::null(), Value(d2), Value("Apple"), Value(), Value(1.5),
                    Value("éclair"), Value("apple"), Value(d1), Value("Zebra"), Value(true)}) {
        auto d = Dictionary::make();
        if (v.isPresent()) d->setObjectForKey(v, Value("v"));
        // "n" records the place in the given list, counting from 0, also for items without "v".
        // The expected lists below are therefore given positions: 4 is "Apple", 8 is "apple", 2 is
        // null and 5 is absent.
        d->setObjectForKey(Value(n++), Value("n"));
        items->addObject(Value(d));
    }
    KXSortManager m;
    m.setPrimarySortKeyAscendingForTypeAndFormat("v", true, 0, std::nullopt);
    m.sortAndDistributeItemsAmongSections(items);
    // Numbers come first, with true counting as 1: true (11), 1.5 (6), 3 (1). Then the texts
    // Apple, apple, banana, éclair, Zebra (4, 8, 0, 7, 10), the dates 2020 and 2021 (9, 3), and
    // last null and absent (2, 5).
    EXPECT_EQ(flat(m, "n"), (std::vector<std::string>{"11", "6", "1", "4", "8", "0", "7", "10", "9", "3", "2", "5"}));
    m.primarySortAscending_ = false;
    m.sortAndDistributeItemsAmongSections(items);
    // Descending is not the ascending list reversed: the tie of Apple and apple still reads 4, 8,
    // and the items without a value (2, 5) stay at the end.
    EXPECT_EQ(flat(m, "n"), (std::vector<std::string>{"3", "9", "10", "7", "0", "4", "8", "1", "6", "11", "2", "5"}));
}

TEST_F(SortManagerTest, AdditionalKeysBreakTiesAndDoNotPileUp) {
    auto items = Array::of({item({{"v", Value("b")}, {"w", Value(2)}}), item({{"v", Value("a")}, {"w", Value(9)}}),
                            item({{"v", Value("B")}, {"w", Value(1)}})});
    KXSortManager m;
    m.setPrimarySortKeyAscendingForTypeAndFormat("v", true, 0, std::nullopt);
    m.addAdditionalSortKeyAscending("", true);
    for (int pass = 0; pass < 3; ++pass) {
        m.addAdditionalSortKeyAscending("w", false);
        m.sortAndDistributeItemsAmongSections(items);
    }
    // The two keys are the empty one and "w": adding "w" again on each of the three passes does
    // not add another entry.
    EXPECT_EQ(m.additionalSortKeyCount(), 2u);
    // "a" comes first with w 9. "b" and "B" are equal under the case-insensitive comparison, and
    // descending "w" puts 2 before 1.
    EXPECT_EQ(flat(m, "w"), (std::vector<std::string>{"9", "2", "1"}));
    // Two again, but a different two: the primary key "v" and "w".
    EXPECT_EQ(m.configureSortDescriptors(items->objectAtIndex(0))->size(), 2u);  // the empty key is skipped
    // An index past the last key gives a result that tests false instead of failing.
    EXPECT_FALSE(m.getAdditionalSortKeyAtIndex(5));
    EXPECT_FALSE(m.getAdditionalSortAscendingAtIndex(5));
}

TEST_F(SortManagerTest, TheConfiguredTypeYieldsOnlyToAnotherKindOfValue) {
    // Configured 4 survives a number and configured 2 survives a boolean, so those two kinds
    // accept each other. Configured 3, the type the date tests use, gives way to 1 for a text.
    // Configured 0 takes the type from the value: 2.5 gives 2, and an array, which has no type of
    // its own, gives 1. With no format passed, the format follows the type that results.
    struct Case {
        unsigned configured;
        Value value;
        unsigned type;
        std::string format;
    } cases[] = {
        {4, Value(1), 4, "b[Yes/No]"},
        {2, Value(true), 2, "n[num]"},
        {3, Value("x"), 1, "t[A9@]"},
        {0, Value(2.5), 2, "n[num]"},
        {0, Value(Array::make()), 1, "t[A9@]"},
    };
    for (const auto& c : cases) {
        KXSortManager m;
        m.setPrimarySortKeyAscendingForTypeAndFormat("v", true, c.configured, std::nullopt);
        m.sortAndDistributeItemsAmongSections(valued({c.value}));
        EXPECT_EQ(m.type_, c.type) << c.value;
        EXPECT_EQ(m.format_, c.format) << c.value;
    }
}

// ---- Sections ----

TEST_F(SortManagerTest, WithoutHeadersOrIndexThereIsOneUntitledSection) {
    KXSortManager m;
    m.setPrimarySortKeyAscendingForTypeAndFormat("v", true, 0, std::nullopt);
    m.sortAndDistributeItemsAmongSections(valued({"b", "a", "c"}));
    ASSERT_EQ(m.sectionCount(), 1u);
    EXPECT_EQ(flat(m), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SortManagerTest, LetterSections) {
    KXSortManager m;
    sortBy(m);
    m.sortAndDistributeItemsAmongSections(valued({"Banana", "apple", "42", "Émile", "zoo"}));
    // "#" and the 26 letters are all built, whether or not they hold items, so a letter's section
    // is its place in the alphabet: "Banana" is in 2 and "Émile", filed under E, in 5. "42" starts
    // with no letter and goes to "#".
    ASSERT_EQ(m.sectionCount(), 27u);
    EXPECT_EQ(m.sectionTitles()[0], "#");
    auto s = sectionValues(m);
    EXPECT_EQ(s[0], std::vector<std::string>{"42"});
    EXPECT_EQ(s[1], std::vector<std::string>{"apple"});
    EXPECT_EQ(s[2], std::vector<std::string>{"Banana"});
    EXPECT_EQ(s[5], std::vector<std::string>{"Émile"});
    EXPECT_EQ(s[26], std::vector<std::string>{"zoo"});

    sortBy(m, false);
    m.sortAndDistributeItemsAmongSections(valued({"Banana", "apple", "42", "zoo"}));
    // Descending turns the sections round as well as the items. Z is 0 and "#" is 26, so B moves
    // from 2 to 24 and A from 1 to 25.
    EXPECT_EQ(m.sectionTitles()[0], "Z");
    s = sectionValues(m);
    EXPECT_EQ(s[0], std::vector<std::string>{"zoo"});
    EXPECT_EQ(s[24], std::vector<std::string>{"Banana"});
    EXPECT_EQ(s[25], std::vector<std::string>{"apple"});
    EXPECT_EQ(s[26], std::vector<std::string>{"42"});
}

TEST_F(SortManagerTest, NumericRangeSections) {
    // The counts follow from the step: 0 to 100 in tens gives 11 dividers, and 1.00 to 1.50 in
    // steps of 0.05 also gives 11. In the second case the step is 2 and the first divider, -12,
    // lies one step below the least value, so its section is empty and -12 to 10 gives 12.
    struct Case {
        std::vector<Value> values;
        bool ascending;
        std::vector<std::string> titles;  // first ones
        std::size_t count;
        std::vector<std::string> firstSection;
    } cases[] = {
        {{Value(0), Value(55), Value(100)}, true, {"0", "10", "20"}, 11, {"0"}},
        {{Value(-10), Value(3), Value(10)}, true, {"-12", "-10", "-8"}, 12, {}},
        {{Value(1.0), Value(1.15), Value(1.5)}, true, {"1.00", "1.05", "1.10", "1.15"}, 11, {"1"}},
        {{Value(1e12), Value(1e12 + 100)}, true, {"1000000000000", "1000000000010"}, 11, {"1000000000000"}},
        {{Value(0), Value(55), Value(100)}, false, {"100", "90", "80"}, 11, {"100"}},
    };
    for (const auto& c : cases) {
        KXSortManager m;
        sortBy(m, c.ascending, 2, "n[num]");
        m.sortAndDistributeItemsAmongSections(valued(c.values));
        // This has to stop the test, since the loop below indexes the titles and must not run past
        // their end.
        ASSERT_EQ(m.sectionCount(), c.count) << c.values.front();
        for (std::size_t i = 0; i < c.titles.size(); ++i) EXPECT_EQ(m.sectionTitles()[i], c.titles[i]);
        EXPECT_EQ(sectionValues(m)[0], c.firstSection);
    }
    // Values far from zero against their range (64-bit ids, nanosecond stamps), and values that
    // are no finite number: the pass ends, and every item is shown in one untitled section when
    // no divider could be told from the next.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Near 1.8e18 neighbouring doubles are 256 apart, so the first pair, 512 apart, spans just
    // three distinct doubles, too few for a row of separate dividers. With 1e308 and -1e308 both
    // ends are finite, but their difference overflows to infinity. The two equal maximum values
    // have a range of zero.
    struct Far {
        std::vector<Value> values;
        bool ascending;
        std::vector<std::string> titles;  // empty: the one untitled section
    } far[] = {
        {{Value(1.8e18), Value(1.8e18 + 512)}, true, {}},
        {{Value(1.8e18), Value(1.8e18 + 512)}, false, {}},
        {{Value(-1.8e18), Value(-1.8e18 - 512)}, true, {}},
        {{Value(-1.8e18), Value(-1.8e18 - 512)}, false, {}},
        {{Value(INT64_C(1765432109876543210)), Value(INT64_C(1765432109876600000))}, true, {}},
        {{Value(9.0e15), Value(9.0e15 + 64)}, true, {}},
        {{Value(-1e12 - 100), Value(-1e12)}, false, {"-1000000000010", "-1000000000020"}},
        {{Value(nan), Value(1.0), Value(5.0)}, true, {}},
        {{Value(1.0), Value(inf)}, true, {}},
        {{Value(-inf), Value(inf)}, false, {}},
        {{Value(1e308), Value(-1e308)}, true, {}},
        {{Value(std::numeric_limits<double>::max()), Value(std::numeric_limits<double>::max())}, true, {}},
    };
    for (const auto& c : far) {
        KXSortManager m;
        sortBy(m, c.ascending, 2, "n[num]");
        m.sortAndDistributeItemsAmongSections(valued(c.values));
        // Checked before the sections are looked at: whatever the values are, including NaN and
        // infinity, no item may be lost or shown twice.
        EXPECT_EQ(flat(m).size(), c.values.size()) << c.values.front();
        if (c.titles.empty()) {
            EXPECT_EQ(m.sectionCount(), 1u) << c.values.front();
            continue;
        }
        ASSERT_GE(m.sectionCount(), c.titles.size()) << c.values.front();
        for (std::size_t i = 0; i < c.titles.size(); ++i) EXPECT_EQ(m.sectionTitles()[i], c.titles[i]);
        // Distinct dividers, each a step from the next.
        for (std::size_t i = 1; i < m.sectionTitles().size(); ++i)
            EXPECT_NE(m.sectionTitles()[i], m.sectionTitles()[i - 1]) << c.values.front();
    }

    // Dividers are exact multiples of the step, so a value on one lands in its own section.
    KXSortManager m;
    // The dividers run 1.00, 1.05, 1.10, 1.15, so 1.15 belongs in section 3, and 1.5, ten steps
    // up, in section 10. A divider even one rounding error above 1.15 would leave that value in
    // the section before.
    sortBy(m, true, 2, "n[num]");
    m.sortAndDistributeItemsAmongSections(valued({1.0, 1.15, 1.5}));
    EXPECT_EQ(sectionValues(m)[3], std::vector<std::string>{"1.15"});
    EXPECT_EQ(sectionValues(m)[10], std::vector<std::string>{"1.5"});
}

TEST_F(SortManagerTest, ItemsWithoutAValueStayLastInTheirSectionedPlace) {
    KXSortManager m;
    sortBy(m, true, 2, "n[num]");
    m.sortAndDistributeItemsAmongSections(valued({Value(5), Value(), Value(95), Value::null()}));
    auto s = sectionValues(m);
    // Items without a value get no section of their own; they follow the greatest value in the
    // last one, absent before null as given.
    EXPECT_EQ(s.back(), (std::vector<std::string>{"95", "(null)", "<null>"}));
    EXPECT_EQ(m.itemCount_, 4u);
}

TEST_F(SortManagerTest, RatingAndBooleanSections) {
    KXSortManager m;
    sortBy(m, false, 2, "n[0-5]");
    m.sortAndDistributeItemsAmongSections(valued({1, 5, 3}));
    // The scale is fixed at 0 to 5 stars, so there are six sections whatever values occur.
    // Descending, a rating v is in section 5 - v: 5 in 0, 3 in 2, 1 in 4, and the rest stay empty.
    EXPECT_EQ(m.sectionTitles(),
              (std::vector<std::string>{"★★★★★", "★★★★✩", "★★★✩✩", "★★✩✩✩", "★✩✩✩✩", "✩✩✩✩✩"}));
    EXPECT_EQ(sectionValues(m), (std::vector<std::vector<std::string>>{{"5"}, {}, {"3"}, {}, {"1"}, {}}));

    KXSortManager b;
    sortBy(b, true, 4, "b[Yes/No]");
    b.sortAndDistributeItemsAmongSections(valued({true, false, true}));
    EXPECT_EQ(b.sectionTitles(), (std::vector<std::string>{"No", "Yes"}));
    EXPECT_EQ(sectionValues(b)[1].size(), 2u);
}

TEST_F(SortManagerTest, CategorySections) {
    KXSortManager m;
    sortBy(m);
    m.categoryBins_ = Array::of({Value("Red"), Value("Blue")});
    m.sortAndDistributeItemsAmongSections(valued({"Red", "Green", "Blue", "Green"}));
    // Given bins keep their own order, Red before Blue, although the sort is ascending. "Other" is
    // added after them for values that match no bin.
    EXPECT_EQ(m.sectionTitles(), (std::vector<std::string>{"Red", "Blue", "Other"}));
    EXPECT_EQ(sectionValues(m), (std::vector<std::vector<std::string>>{{"Red"}, {"Blue"}, {"Green", "Green"}}));
    // The pass also writes to the manager: a value without a bin is recorded as an alias of
    // "Other".
    EXPECT_EQ(m.categoryBinAliases_->objectForKey("Green"), Value("Other"));

    KXSortManager a;
    sortBy(a, false);
    a.autoCategorize_ = true;
    a.sortAndDistributeItemsAmongSections(valued({"b", Value(), "a", "b"}));
    // Here the bins come from the values themselves, one for each distinct value in sort order.
    // "Other" stays last even when descending, and takes the item without a value.
    EXPECT_EQ(a.sectionTitles(), (std::vector<std::string>{"b", "a", "Other"}));
    EXPECT_EQ(sectionValues(a), (std::vector<std::vector<std::string>>{{"b", "b"}, {"a"}, {"(null)"}}));
}

// Hour, day and month bins follow the wall clock of the default time zone.
struct ZoneCase {
    const char* zone;
    Date springMidnight;  // local midnight of the day clocks go forward
    Date fallMidnight;    // local midnight of the day clocks go back
    int repeatedHour;     // the local hour that happens twice that day
};

class SortManagerDateTest : public SortManagerTest, public ::testing::WithParamInterface<ZoneCase> {
protected:
    void SetUp() override {
        // The base sets UTC as the default zone, so it has to run before the zone of this case is
        // set, or it would undo it.
        SortManagerTest::SetUp();
        plat::TimeZone::setDefault(intl_test::zone(GetParam().zone));
    }
    // The hours are elapsed time added to the base, not clock readings. On a day when clocks
    // change the two differ: 2.5 hours after the spring midnight the clock shows 03:30.
    static Ref<Array> at(Date base, std::vector<double> hours) {
        std::vector<Value> v;
        for (double h : hours) v.emplace_back(Date{base.sinceReferenceDate + h * 3600});
        return valued(v);
    }
    // The index counts items in sorted order. The tests pass their times in ascending order, so it
    // is also the place in the list given to at.
    static std::size_t sectionOf(const KXSortManager& m, std::size_t index) {
        return m.indexPathForItem(m.sortedItems()->objectAtIndex(index))->section;
    }
};

TEST_P(SortManagerDateTest, HourBinsOnOneDay) {
    const Date day = GetParam().springMidnight;
    KXSortManager m;
    sortBy(m, true, 3, "dt[mt]");
    // A week before the change is an ordinary day of 24 hours. The bins cover it from midnight
    // although the items lie at 10 and 13, so a bin's index is its hour.
    m.sortAndDistributeItemsAmongSections(at(Date{day.sinceReferenceDate - 86400 * 7}, {10, 13}));
    ASSERT_EQ(m.sectionCount(), 24u);
    EXPECT_EQ(m.sectionTitles().front(), "00:00");
    EXPECT_EQ(m.sectionTitles().back(), "23:00");
    EXPECT_EQ(sectionOf(m, 1), 13u);

    sortBy(m, true, 3, "dt[t]");
    m.sortAndDistributeItemsAmongSections(at(Date{day.sinceReferenceDate - 86400 * 7}, {10, 13}));
    EXPECT_EQ(m.sectionTitles().front(), "12:00 AM");
    EXPECT_EQ(m.sectionTitles().back(), "11:00 PM");

    // Past midnight the bins go on into the next day.
    sortBy(m, true, 3, "dt[mt]");
    m.sortAndDistributeItemsAmongSections(at(Date{day.sinceReferenceDate - 86400 * 7}, {22, 25.5}));
    // 24 bins for the first day and two for the next, 00:00 and 01:00. 25.5 hours after midnight
    // is 01:30, in bin 25.
    EXPECT_EQ(m.sectionCount(), 26u);
    EXPECT_EQ(m.sectionTitles().back(), "01:00");
    EXPECT_EQ(sectionOf(m, 1), 25u);
}

TEST_P(SortManagerDateTest, HourBinsOnDaysOf23And25Hours) {
    KXSortManager m;
    sortBy(m, true, 3, "dt[mt]");
    // 23 real hours from midnight: 00:30 and 23:30 local; 2.5 h after midnight is 03:30.
    m.sortAndDistributeItemsAmongSections(at(GetParam().springMidnight, {0.5, 2.5, 22.5}));
    ASSERT_EQ(m.sectionCount(), 23u);
    // The hour from 02:00 does not exist on this day, so the bins run 00:00, 01:00, 03:00, and
    // each later bin's index is one less than its hour: 23:30 is in bin 22.
    EXPECT_EQ(m.sectionTitles()[2], "03:00");
    EXPECT_EQ(sectionOf(m, 1), 2u);
    EXPECT_EQ(sectionOf(m, 2), 22u);

    // 25 real hours: the repeated hour is one bin holding both of its halves.
    const int r = GetParam().repeatedHour;
    // With r = 1, as in New York, 1.5 and 2.5 elapsed hours both read 01:30 and share bin 1. 24.5
    // elapsed hours read 23:30, in bin 23.
    m.sortAndDistributeItemsAmongSections(at(GetParam().fallMidnight, {0.5, r + 0.5, r + 1.5, 24.5}));
    ASSERT_EQ(m.sectionCount(), 24u);
    EXPECT_EQ(sectionOf(m, 1), static_cast<std::size_t>(r));
    EXPECT_EQ(sectionOf(m, 2), static_cast<std::size_t>(r));
    EXPECT_EQ(sectionOf(m, 3), 23u);
}

TEST_P(SortManagerDateTest, DayAndMonthBinsStartAtLocalMidnight) {
    const Date spring = GetParam().springMidnight;
    KXSortManager m;
    sortBy(m, true, 3, "dt[d]");
    // Two days before the change to the first minutes of two days after.
    m.sortAndDistributeItemsAmongSections(at(spring, {-47, 23.5, 47.25}));
    // -47 hours is 01:00 two days before, and 47.25 hours is 00:15 two days after, because the day
    // of the change has 23 hours. That makes five calendar days, the change in the middle at index
    // 2.
    ASSERT_EQ(m.sectionCount(), 5u);
    plat::Calendar calendar;
    // Dividers spaced a fixed 86400 seconds apart would fall at 01:00 after the change, so the
    // hour of each one is checked in local time.
    for (const Value& divider : m.dividerValues()) {
        auto c = calendar.components(*divider.date());
        EXPECT_EQ(*c.hour, 0);
        EXPECT_EQ(*c.minute, 0);
    }
    EXPECT_EQ(sectionOf(m, 1), 3u);  // 23.5 real hours after a 23-hour day's midnight is the next day
    EXPECT_EQ(sectionOf(m, 2), 4u);

    // The format is unchanged, but a range of a year gives month bins instead of day bins. March
    // 2026 to March 2027 with both ends is 13, and the titles are month and two-digit year, not
    // month and day.
    m.sortAndDistributeItemsAmongSections(at(spring, {0, 24 * 365}));
    auto titles = m.sectionTitles();
    ASSERT_EQ(titles.size(), 13u);
    EXPECT_EQ(titles.front(), "Mar 26");
    EXPECT_EQ(titles.back(), "Mar 27");
}

// The instants are local midnights written in UTC. New York is 5 hours behind in March before the
// change and 4 in November before it; Berlin is 1 hour ahead in March and 2 in October, so its
// midnights fall on the previous UTC date. The lambda exists because GoogleTest does not accept
// "/" in a parameter name. Names must also be unique, so a further zone needs its own branch.
INSTANTIATE_TEST_SUITE_P(Zones, SortManagerDateTest,
                         ::testing::Values(ZoneCase{"America/New_York", intl_test::utc(2026, 3, 8, 5),
                                                    intl_test::utc(2026, 11, 1, 4), 1},
                                           ZoneCase{"Europe/Berlin", intl_test::utc(2026, 3, 28, 23),
                                                    intl_test::utc(2026, 10, 24, 22), 2}),
                         [](const auto& info) { return std::string(info.param.zone).substr(0, 6) == "Americ" ? "NewYork" : "Berlin"; });

// ---- Filtering ----

class SortManagerFilterTest : public SortManagerTest {
protected:
    // The data is chosen for overlaps: "app" is inside both Apple and Snapple, the digit 2 is in
    // both 12 and 2, and the last item has an empty name for the empty-match cases.
    static Ref<Array> fruits() {
        return Array::of({item({{"name", Value("Pear")}, {"n", Value(3)}}), item({{"name", Value("Apple")}, {"n", Value(12)}}),
                          item({{"name", Value("Snapple")}, {"n", Value(2)}}), item({{"name", Value("Épée")}, {"n", Value(1)}}),
                          item({{"name", Value("")}, {"n", Value(4)}})});
    }
    static std::vector<std::string> names(const Ref<Array>& items) {
        std::vector<std::string> out;
        // A filter result may be an empty reference, which counts as no names.
        if (items)
            for (const Value& it : *items) out.push_back(it.dictionary()->objectForKey("name").str());
        return out;
    }
};

TEST_F(SortManagerFilterTest, FilterValuesKeyPathsAndEmptyMatches) {
    // The filter's own kind decides the comparison. Text "2" is searched for in the displayed
    // number and finds 12 and 2, while the number 2 equals just the 2, unless nonTextAsText turns
    // it into text. For an empty filter, emptyMatchType 0 keeps nothing, 1 keeps everything and 2
    // keeps items whose value is empty.
    struct Case {
        const char* what;
        Value filter;
        std::vector<std::string> keyPaths;
        bool nonTextAsText;
        int emptyMatchType;
        std::vector<std::string> kept;
    } cases[] = {
        {"text, case-insensitive", Value("app"), {"name"}, false, 0, {"Apple", "Snapple"}},
        {"text, accent-insensitive", Value("EPEE"), {"name"}, false, 0, {"Épée"}},
        {"text in a number's display text", Value("2"), {"n"}, false, 0, {"Apple", "Snapple"}},
        {"number by equality", Value(2), {"n"}, false, 0, {"Snapple"}},
        {"number through its text", Value(2), {"n"}, true, 0, {"Apple", "Snapple"}},
        {"any of several key paths", Value("3"), {"name", "n"}, false, 0, {"Pear"}},
        {"empty matches all", Value(""), {"name"}, false, 1, {"Pear", "Apple", "Snapple", "Épée", ""}},
        {"empty matches none", Value(""), {"name"}, false, 0, {}},
        {"empty matches empty", Value(""), {"name"}, false, 2, {""}},
        {"no key paths: no filtering", Value("zzz"), {}, false, 0, {"Pear", "Apple", "Snapple", "Épée", ""}},
    };
    for (const auto& c : cases) {
        KXSortManager m;
        m.filter_ = c.filter;
        for (const auto& k : c.keyPaths) m.addFilterKeyPath(k);
        m.compareNonTextAsText_ = c.nonTextAsText;
        m.emptyMatchType_ = c.emptyMatchType;
        EXPECT_EQ(names(m.filterSortedItemsKeyPathFilteredVals(fruits(), "", nullptr)), c.kept) << c.what;
        // The pass keeps the same items, unsorted and sorted.
        m.sortAndDistributeItemsAmongSections(fruits());
        std::vector<std::string> unsorted;
        for (auto& s : sectionValues(m, "name")) unsorted.insert(unsorted.end(), s.begin(), s.end());
        EXPECT_EQ(unsorted, c.kept) << c.what;
        EXPECT_EQ(m.itemCount_, c.kept.size()) << c.what;
        EXPECT_EQ(m.unfilteredCount_, 5u) << c.what;
    }
}

TEST_F(SortManagerFilterTest, AFilterThatKeepsNothingLeavesTheSectionsBuiltAndEmpty) {
    KXSortManager m;
    sortBy(m);
    // sortBy has set the key to "v", which these items lack; the headers it switched on remain.
    m.primarySortKey_ = "name";
    m.filter_ = Value("");
    m.addFilterKeyPath("name");
    m.sortAndDistributeItemsAmongSections(fruits());
    EXPECT_EQ(m.sectionCount(), 27u);
    EXPECT_FALSE(m.sortedItems());
    EXPECT_TRUE(m.firstItem_.isAbsent());
    EXPECT_EQ(m.itemCount_, 0u);
    EXPECT_FALSE(m.headerVisibleForSection(1));

    // With every item kept, an item whose value is empty stays first rather than being
    // walked in as the "Other" text.
    m.emptyMatchType_ = 1;
    m.sortAndDistributeItemsAmongSections(fruits());
    auto s = sectionValues(m, "name");
    EXPECT_EQ(s[0], std::vector<std::string>{""});
    EXPECT_EQ(s[1], std::vector<std::string>{"Apple"});
    EXPECT_EQ(s[5], std::vector<std::string>{"Épée"});

    auto vals = Array::make();
    m.filterSortedItemsKeyPathFilteredVals(fruits(), "name", vals);
    // The collected values do replace an empty text with "Other", here for the fifth fruit, while
    // the item itself keeps its empty name.
    EXPECT_EQ(vals->objectAtIndex(4), Value("Other"));
}

// ---- Table queries and focus ----

TEST_F(SortManagerTest, TableQueries) {
    KXSortManager m;
    // Before any pass the manager already answers as one section without rows.
    EXPECT_EQ(m.numberOfSectionsInTableView(), 1u);
    EXPECT_EQ(m.numberOfRowsInSection(0), 0u);

    // One section: no header or index titles even when both are on.
    m.enableIndex_ = m.enableHeaders_ = true;
    m.sortAndDistributeItemsAmongSections(valued({"b", "a"}));
    EXPECT_FALSE(m.titleForHeaderInSection(0));
    EXPECT_FALSE(m.sectionIndexTitlesForTableView());
    EXPECT_EQ(m.sectionForSectionIndexTitle("B"), 0u);
    EXPECT_FALSE(m.indexIsVisible());

    sortBy(m);
    m.sortAndDistributeItemsAmongSections(valued({"b", "a", "Bee"}));
    EXPECT_EQ(m.numberOfSectionsInTableView(), 27u);
    EXPECT_EQ(m.numberOfRowsInSection(2), 2u);
    EXPECT_EQ(m.itemFromSectionAtIndex(2, 1).dictionary()->objectForKey("v"), Value("Bee"));
    EXPECT_EQ(*m.titleForHeaderInSection(2), "B");
    EXPECT_TRUE(m.headerVisibleForSection(2));
    // Section C is built and can be reached by its index title, but it has no items, so its header
    // is not shown.
    EXPECT_FALSE(m.headerVisibleForSection(3));
    EXPECT_EQ(m.sectionIndexTitlesForTableView()->size(), 27u);
    EXPECT_EQ(m.sectionForSectionIndexTitle("C"), 3u);
    // With several sections an unknown title is not found, whereas the single section above
    // answered 0 for "B".
    EXPECT_EQ(m.sectionForSectionIndexTitle("?"), KXSortManager::kNotFound);
    EXPECT_TRUE(m.indexIsVisible());
    m.enableIndex_ = false;
    EXPECT_FALSE(m.sectionIndexTitlesForTableView());
}

TEST_F(SortManagerTest, PositionsAndFocus) {
    KXSortManager m;
    sortBy(m);
    auto items = valued({"zoo", "apple", "ant", "bee"});
    m.sortAndDistributeItemsAmongSections(items);  // A: ant apple; B: bee; Z: zoo
    const Value ant = m.firstItem_, zoo = m.lastItem_;
    EXPECT_EQ(ant.dictionary()->objectForKey("v"), Value("ant"));
    EXPECT_EQ(m.sortIndexForItem(zoo), 3u);
    EXPECT_EQ(m.itemForSortIndex(2).dictionary()->objectForKey("v"), Value("bee"));
    EXPECT_TRUE(m.itemForSortIndex(4).isAbsent());
    EXPECT_EQ(m.sortIndexForItem(item({{"v", Value("zoo")}})), KXSortManager::kNotFound);  // equal, not the same
    // The index path is written row first: zoo is row 0 of section 26, the letter Z.
    EXPECT_EQ(*m.indexPathForItem(zoo), (kx::KXIndexPath{0, 26}));

    m.focusItem_ = m.itemForSortIndex(2);
    // Each call also moves focusItem_ to the item it returns, so the calls below continue from one
    // another and their order matters: bee, zoo, zoo, then back through bee and apple to ant,
    // where it stays.
    EXPECT_EQ(m.nextItemFromFocusItem(), zoo);  // skips the empty sections C to Y
    EXPECT_EQ(m.nextItemFromFocusItem(), zoo);  // at the end the last item stays
    EXPECT_EQ(m.prevItemFromFocusItem().dictionary()->objectForKey("v"), Value("bee"));
    EXPECT_EQ(m.prevItemFromFocusItem().dictionary()->objectForKey("v"), Value("apple"));
    EXPECT_EQ(m.prevItemFromFocusItem(), ant);
    EXPECT_EQ(m.prevItemFromFocusItem(), ant);
    m.focusItem_ = item({{"v", Value("elsewhere")}});
    // An item that is not among the sorted ones has no position to step from, and the answer is
    // the last item.
    EXPECT_EQ(m.nextItemFromFocusItem(), zoo);
}

}  // namespace
