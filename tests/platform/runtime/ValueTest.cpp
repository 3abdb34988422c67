#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "RuntimeTestClasses.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Description.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Format.h"

using kx::Value;

namespace {

using kxtest::exceptionName;

Value dec(const char* s) { return Value(kx::Decimal::parse(s).value()); }

// Numbers from a configuration or a feed become integers through one checked conversion:
// truncated toward zero, NaN to the given value, anything past the range to its nearest end.
TEST(CheckedInteger, NaNInfinitiesAndValuesPastTheRangeHaveAnAnswer) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in;
        int asInt;
        unsigned asUnsigned;
        long long asLongLong;
    } cases[] = {
        {2.9, 2, 2, 2},
        {-2.9, -2, 0, -2},
        {-0.5, 0, 0, 0},
        {nan, 0, 0, 0},
        {inf, INT_MAX, UINT_MAX, LLONG_MAX},
        {-inf, INT_MIN, 0, LLONG_MIN},
        {2147483647.9, INT_MAX, 2147483647u, 2147483647},
        {2147483648.0, INT_MAX, 2147483648u, 2147483648LL},
        {-2147483649.0, INT_MIN, 0, -2147483649LL},
        {4294967296.0, INT_MAX, UINT_MAX, 4294967296LL},
        {9223372036854775808.0, INT_MAX, UINT_MAX, LLONG_MAX},
        {-9223372036854775808.0, INT_MIN, 0, LLONG_MIN},
        {1e300, INT_MAX, UINT_MAX, LLONG_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(kx::checkedInteger<int>(c.in), c.asInt);
        EXPECT_EQ(kx::checkedInteger<unsigned>(c.in), c.asUnsigned);
        EXPECT_EQ(kx::checkedInteger<long long>(c.in), c.asLongLong);
    }
    EXPECT_EQ(kx::checkedInteger<int>(nan, -1), -1);
    // A number value read as an integer goes the same way.
    EXPECT_EQ(kx::Value(nan).int64Value(), 0);
    EXPECT_EQ(kx::Value(-inf).int64Value(), LLONG_MIN);
    EXPECT_EQ(kx::Value(1e19).int64Value(), LLONG_MAX);
}

TEST(Value, EqualityAndHashOfMixedValues) {
    auto w = std::make_shared<kxtest::Widget>();
    struct Case {
        Value a, b;
        bool equal;
    };
    const Case cases[] = {
        {Value(), Value(), true},
        {Value(), Value(""), false},
        {Value(static_cast<const char*>(nullptr)), Value(), true},
        {Value::null(), Value::null(), true},
        {Value::null(), Value(), false},
        {Value(1), Value(1.0), true},
        {Value(1), Value(true), true},
        {Value(0), Value(false), true},
        {Value(2), Value(true), false},
        {Value(1), Value(1.5), false},
        {dec("0.1"), Value(0.1), true},
        {dec("0.10"), dec("0.1"), true},
        {dec("12"), Value(12), true},
        {dec("-0"), Value(0), true},
        {Value(1), Value("1"), false},
        {Value("a"), Value("a"), true},
        {Value("a"), Value("A"), false},
        {Value(kx::Date{5}), Value(kx::Date{5}), true},
        {Value(kx::Data::fromString("ab")), Value(kx::Data::fromString("ab")), true},
        {Value(kx::Array::of({1, "x"})), Value(kx::Array::of({1.0, "x"})), true},
        {Value(kx::Array::of({1, "x"})), Value(kx::Array::of({"x", 1})), false},
        {Value(kx::Dictionary::of({{"a", 1}, {"b", 2}})), Value(kx::Dictionary::of({{"b", 2}, {"a", 1}})), true},
        {Value(kx::Dictionary::of({{"a", 1}})), Value(kx::Dictionary::of({{"a", 2}})), false},
        {Value(kx::Array::make(false)), Value(kx::Array::make(true)), true},
        {Value(w), Value(w), true},
        {Value(w), Value(std::make_shared<kxtest::Widget>()), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
        EXPECT_EQ(c.b == c.a, c.equal) << "symmetry";
        if (c.equal) {
            EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.description() << " vs " << c.b.description();
        }
    }
    // Numbers of any kind find each other as dictionary keys.
    auto d = kx::Dictionary::make();
    d->setObjectForKey(Value("one"), Value(1));
    EXPECT_EQ(d->objectForKey(Value(1.0)), Value("one"));
    EXPECT_EQ(d->objectForKey(dec("1")), Value("one"));
}

// Every kind comes back whole through copies, moves and assignments, including assigning a
// value something it holds owns (an element of its own array), and dropping copies of one
// string on several threads at once.
TEST(Value, EveryKindSurvivesCopyMoveAndAssignment) {
    const std::string longText(100, 'x');
    const Value samples[] = {
        Value(),
        Value::null(),
        Value(true),
        Value(-42),
        Value(INT64_MIN),
        Value(2.5),
        dec("0.1"),
        dec("-12.5e-3"),
        dec("18446744073709551615"),  // the widest mantissa kept inline
        dec("18446744073709551616"),
        dec("-1234567890123456789012345678901234567.8"),
        Value(""),
        Value("short"),
        Value(longText),
        Value(kx::Date{1e9}),
        Value(kx::Data::fromString(longText)),
        Value(kx::Array::of({1, "x"})),
        Value(kx::Dictionary::of({{"a", 1}})),
        Value(std::make_shared<kxtest::Widget>()),
    };
    for (const Value& original : samples) {
        SCOPED_TRACE(original.className() + " " + original.description());
        Value copy = original;
        EXPECT_EQ(copy.kind(), original.kind());
        EXPECT_TRUE(copy == original || original.isAbsent());
        EXPECT_EQ(copy.description(), original.description());
        if (auto d = original.decimal()) {
            EXPECT_EQ(*copy.decimal(), *d);
        }
        Value moved = std::move(copy);
        EXPECT_TRUE(copy.isAbsent());
        EXPECT_EQ(moved.description(), original.description());
        for (const Value& other : samples) {
            Value target = other;
            target = original;
            EXPECT_EQ(target.description(), original.description());
            target = std::move(moved);
            moved = target;
        }
        const Value& same = moved;
        moved = same;
        EXPECT_EQ(moved.description(), original.description());
    }
    EXPECT_EQ(dec("18446744073709551616").decimal()->toString(), "18446744073709551616");
    EXPECT_EQ(dec("-12.5e-3").decimal()->toString(), "-0.0125");

    Value holder(kx::Array::of({Value(longText)}));
    holder = holder.array()->objectAtIndex(0);
    EXPECT_EQ(holder, Value(longText));
    holder = Value(kx::Array::of({Value(kx::Array::of({7}))}));
    holder = holder.array()->objectAtIndex(0);
    EXPECT_EQ(holder, Value(kx::Array::of({7})));

    const Value shared(longText);
    Value copy = shared;
    EXPECT_TRUE(copy.sharesStringWith(shared));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                Value c = shared;
                Value d = std::move(c);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(*shared.string(), longText);
}

// Configured text is a kind of string the value carries beside its text: copies and moves keep
// it, a literal of the source has it, and text made at run time (a copy of the text, a part of it)
// does not; it is read, compared and hashed as any string.
TEST(Value, AConfiguredStringIsAStringOfItsOwnKind) {
    const std::string runtime = "$VAR(x)";
    const Value plain(runtime);
    const Value configured = Value::configured(runtime);
    const Value fromPointer(runtime.c_str());
    const Value literal("$VAR(x)");
    EXPECT_FALSE(plain.isConfiguredString());
    EXPECT_FALSE(fromPointer.isConfiguredString());
    EXPECT_TRUE(configured.isConfiguredString());
    EXPECT_TRUE(literal.isConfiguredString());
    for (const Value* v : {&plain, &configured, &fromPointer, &literal}) {
        EXPECT_TRUE(v->isString());
        EXPECT_EQ(v->str(), runtime);
        EXPECT_EQ(*v, plain);
        EXPECT_EQ(v->hash(), plain.hash());
    }
    Value copy = configured;
    Value moved = std::move(copy);
    EXPECT_TRUE(moved.isConfiguredString());
    Value assigned;
    assigned = moved;
    EXPECT_TRUE(assigned.isConfiguredString());
    EXPECT_FALSE(Value(configured.str().substr(1)).isConfiguredString());
    // Taken as configured text, the string keeps its text (shared) and only the kind changes.
    const Value upgraded = plain.asConfigured();
    EXPECT_TRUE(upgraded.isConfiguredString());
    EXPECT_TRUE(upgraded.sharesStringWith(plain));
    EXPECT_FALSE(plain.isConfiguredString());
    EXPECT_EQ(Value(5).asConfigured(), Value(5));
    // A dictionary finds a key whatever its kind.
    auto dict = kx::Dictionary::of({{configured, Value(1)}});
    EXPECT_EQ(dict->objectForKey(plain), Value(1));
}

// A lender's copies are counted once, when it goes: each must stay whole until the last copy
// goes, on whichever thread and whether that is before or after the lender (the sanitizers'
// build reports a string freed early or never).
TEST(LentString, CopiesLiveUntilTheLastGoesWhoeverDropsThem) {
    const std::string text(40, 'k');
    std::vector<Value> kept, handedOver;
    {
        kx::LentString first(text);
        for (int i = 0; i < 1000; ++i) {
            Value dropped = first.lend();
            EXPECT_EQ(dropped.str(), text);
            (i % 2 ? kept : handedOver).push_back(first.lend());
        }
        kx::LentString lender(std::move(first));  // the tally moves with it
        kept.push_back(lender.lend());
        EXPECT_EQ(lender.text(), text);
        std::thread other([copies = std::move(handedOver)]() mutable { copies.clear(); });
        other.join();
        for (const Value& v : kept) EXPECT_TRUE(v.sharesStringWith(kept.front()));
    }
    const Value copyOfCopy = kept.back();
    kept.clear();
    EXPECT_EQ(copyOfCopy.str(), text);
    {
        kx::LentString unused("never lent");
        EXPECT_EQ(unused.text(), "never lent");
    }
}

TEST(Value, ContainerMutability) {
    auto a = kx::Array::of({1, 2});
    auto frozenArray = a->copy();
    auto d = kx::Dictionary::of({{"k", 1}});
    auto frozenDict = d->copy();
    EXPECT_TRUE(a->isMutable());
    EXPECT_FALSE(frozenArray->isMutable());
    EXPECT_FALSE(frozenDict->isMutable());
    EXPECT_TRUE(frozenDict->mutableCopy()->isMutable());

    struct Case {
        const char* what;
        std::function<void()> fn;
        std::string expected;
    };
    const Case cases[] = {
        {"add to frozen array", [&] { frozenArray->addObject(3); }, kx::kNSInvalidArgumentException},
        {"remove from frozen array", [&] { frozenArray->removeAllObjects(); }, kx::kNSInvalidArgumentException},
        {"set in frozen dict", [&] { frozenDict->setObjectForKey(1, "x"); }, kx::kNSInvalidArgumentException},
        {"remove from frozen dict", [&] { frozenDict->removeObjectForKey(Value("k")); }, kx::kNSInvalidArgumentException},
        {"nil into array", [&] { a->addObject(Value()); }, kx::kNSInvalidArgumentException},
        {"nil into dict", [&] { d->setObjectForKey(Value(), "x"); }, kx::kNSInvalidArgumentException},
        {"index past end", [&] { a->objectAtIndex(2); }, kx::kNSRangeException},
        {"insert past end", [&] { a->insertObjectAtIndex(9, 5); }, kx::kNSRangeException},
        {"remove past end", [&] { a->removeObjectAtIndex(7); }, kx::kNSRangeException},
        {"mutable array ok", [&] { a->addObject(3); }, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(exceptionName(c.fn), c.expected) << c.what;

    // Containers are shared: a change through one reference shows through the other.
    Value shared(a);
    shared.array()->addObject(4);
    EXPECT_EQ(a->count(), 4u);
    EXPECT_EQ(frozenArray->count(), 2u);
    a->addObjectsFromArray(*a);
    EXPECT_EQ(a->count(), 8u);
}

TEST(Value, DictionaryKeepsInsertionOrder) {
    auto d = kx::Dictionary::make();
    for (const char* k : {"b", "a", "c"}) d->setObjectForKey(k, k);
    d->setObjectForKey("again", "b");  // replacing keeps the position
    d->removeObjectForKey(Value("a"));
    d->setObjectForKey("back", "a");  // removed and added again: moves to the end
    std::vector<std::string> keys;
    for (const auto& [k, v] : *d) keys.push_back(k.str());
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(d->objectForKey("b"), Value("again"));
}

// Past a handful of entries a dictionary looks keys up through a hash index instead of a
// scan: both must give the same answers, through insertions, replacements and removals.
TEST(Value, LargeDictionariesFindTheirKeysThroughEveryChange) {
    auto d = kx::Dictionary::make();
    std::vector<std::string> order;
    for (int i = 0; i < 40; ++i) {
        const std::string k = "key" + std::to_string(i);
        d->setObjectForKey(i, Value(k));
        order.push_back(k);
        // After every insertion each key so far is found, the small maps and the large alike.
        for (int j = 0; j <= i; ++j) ASSERT_EQ(d->objectForKey("key" + std::to_string(j)), Value(j)) << i << " " << j;
        ASSERT_TRUE(d->objectForKey("key" + std::to_string(i + 1)).isAbsent());
    }
    d->setObjectForKey("seven", Value("key7"));  // replacing keeps the place
    for (int i : {0, 13, 39, 20}) d->removeObjectForKey(Value("key" + std::to_string(i)));
    d->setObjectForKey("back", Value("key13"));  // removed and added again: at the end
    std::erase_if(order, [](const std::string& k) { return k == "key0" || k == "key13" || k == "key39" || k == "key20"; });
    order.push_back("key13");
    std::vector<std::string> keys;
    for (const auto& [k, v] : *d) keys.push_back(k.str());
    EXPECT_EQ(keys, order);
    EXPECT_EQ(d->objectForKey("key7"), Value("seven"));
    EXPECT_EQ(d->objectForKey("key13"), Value("back"));
    EXPECT_TRUE(d->objectForKey("key20").isAbsent());
    EXPECT_EQ(d->count(), 37u);

    // Numbers of any kind find each other in a large dictionary too, and a number is no string.
    for (int i = 0; i < 20; ++i) d->setObjectForKey(Value("n" + std::to_string(i)), i);
    EXPECT_EQ(d->objectForKey(Value(5.0)), Value("n5"));
    EXPECT_EQ(d->objectForKey(dec("19")), Value("n19"));
    EXPECT_TRUE(d->objectForKey("5").isAbsent());
    // Copies answer alike.
    auto frozen = d->copy();
    EXPECT_EQ(frozen->objectForKey("key7"), Value("seven"));
    EXPECT_EQ(frozen->objectForKey(Value(3)), Value("n3"));
    EXPECT_TRUE(Value(frozen) == Value(d));
    d->removeAllObjects();
    EXPECT_TRUE(d->objectForKey("key7").isAbsent());
    d->setObjectForKey(1, Value("again"));
    EXPECT_EQ(d->objectForKey("again"), Value(1));
}

TEST(Value, OldStyleDescriptions) {
    struct Case {
        Value v;
        std::string text;
    };
    auto nestedDict = kx::Dictionary::of({{"b", Value(kx::Array::of({1, 2}))}, {"a key", "two words"}, {"n", Value::null()}});
    const Case cases[] = {
        {Value(), "(null)"},
        {Value::null(), "<null>"},
        {Value(true), "1"},
        {Value(-42), "-42"},
        {Value(0.1), "0.1"},
        {Value(1.0 / 3), "0.3333333333333333"},
        {dec("1e3"), "1000"},
        {dec("-0.00125"), "-0.00125"},
        {Value("plain text"), "plain text"},
        {Value(kx::Date{0}), "2001-01-01 00:00:00 +0000"},
        {Value(kx::Date{-1.5}), "2000-12-31 23:59:58 +0000"},
        // Dates past any calendar (a damaged file, a feed's number read as a date).
        {Value(kx::Date{1e300}), "1e+300 s since 2001-01-01 00:00:00 +0000"},
        {Value(kx::Date{-1e300}), "-1e+300 s since 2001-01-01 00:00:00 +0000"},
        {Value(kx::Date{std::nan("")}), "nan s since 2001-01-01 00:00:00 +0000"},
        {Value(kx::Date{HUGE_VAL}), "inf s since 2001-01-01 00:00:00 +0000"},
        {Value(kx::Data::fromString("\x01\x02\x03\x04\x05")), "<01020304 05>"},
        {Value(kx::Array::make()), "(\n)"},
        {Value(kx::Array::of({1, "a b", "ok.path/x", "", "caf\xC3\xA9", "q\"\n"})),
         "(\n    1,\n    \"a b\",\n    ok.path/x,\n    \"\",\n    \"caf\\U00e9\",\n    \"q\\\"\\n\"\n)"},
        {Value(nestedDict), "{\n    \"a key\" = \"two words\";\n    b =     (\n        1,\n        2\n    );\n    n = \"<null>\";\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.description(), c.text);
}

TEST(Value, FormatWithObjectsAndCConversions) {
    struct Case {
        const char* format;
        std::vector<Value> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"%@ and %@", {Value("a"), Value(2)}, "a and 2"},
        {"[%@]", {Value()}, "[(null)]"},
        {"%d%%", {Value(50)}, "50%"},
        {"%5.2f|%-4d|%04x", {Value(3.14159), Value(7), Value(255)}, " 3.14|7   |00ff"},
        {"%ld %lu %lld %qu", {Value(-1), Value(2), Value(3), Value(4)}, "-1 2 3 4"},
        {"%s/%c", {Value("str"), Value(65)}, "str/A"},
        {"%2$@ %1$@", {Value("world"), Value("hello")}, "hello world"},
        {"%*d", {Value(4), Value(7)}, "   7"},
        {"%@", {Value(kx::Array::of({1}))}, "(\n    1\n)"},
        {"trailing %", {}, "trailing %"},
        {"missing %@", {}, "missing (null)"},
    };
    for (const auto& c : cases) EXPECT_EQ(kx::formatString(c.format, c.args), c.out) << c.format;
    EXPECT_EQ(kx::format("%@-%@", "x", 3), "x-3");
}

TEST(Decimal, ParsesExactlyAndPrintsPlainDigits) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: rejected
    };
    const Case cases[] = {
        {"0.1", "0.1"},       {"-12.50", "-12.5"},     {"1e3", "1000"},     {"1.5E-3", "0.0015"},
        {"000", "0"},         {"-0.0", "0"},           {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"1e200", nullptr},   {"", nullptr},           {"-", nullptr},      {"1e", nullptr},
        {"abc", nullptr},     {"1.2.3", nullptr},      {".5", "0.5"},
        // The top of the exponent range holds whatever has few enough digits to trade for it.
        {"15e127", "150000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
        {"1e128", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
        {"1e164", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
        {"1e165", nullptr},
        // Digits past 38 are rounded away.
        {"1234567890123456789012345678901234567891", "1234567890123456789012345678901234567900"},
    };
    for (const auto& c : cases) {
        auto d = kx::Decimal::parse(c.in);
        if (!c.out) {
            EXPECT_FALSE(d.has_value()) << c.in;
        } else {
            ASSERT_TRUE(d.has_value()) << c.in;
            EXPECT_EQ(d->toString(), c.out) << c.in;
        }
    }
    // Plain numbers of up to 19 digits take a shorter road; with an exponent they take the
    // general one. Both must end in the same value.
    for (const char* plain : {"0", "-0", "7", "-12.50", "0.000", "0.10", "100", "-100.00", "1.", "00012.3400",
                              "9999999999999999999", "-9999999999999999999", "18446744073709551615",
                              "0.0000000000000000001", "0.00000000000000000001", "123456789.0123456789",
                              "1000000000000000000", "3.14159265358979323846"}) {
        auto fast = kx::Decimal::parse(plain);
        auto general = kx::Decimal::parse(std::string(plain) + "e0");
        ASSERT_EQ(fast.has_value(), general.has_value()) << plain;
        if (fast) {
            EXPECT_EQ(*fast, *general) << plain;
            EXPECT_EQ(fast->toString(), general->toString()) << plain;
            EXPECT_EQ(fast->isNegative(), general->isNegative()) << plain;
        }
    }
    for (const char* bad : {"1.2.", "--1", "1-", "+", "1..2", "0x10", " 1"}) EXPECT_FALSE(kx::Decimal::parse(bad)) << bad;

    // One number, one form: equal values compare equal whichever way they were written.
    EXPECT_EQ(*kx::Decimal::parse("1e128"), *kx::Decimal::parse("10e127"));
    EXPECT_EQ(*kx::Decimal::parse("1e128"), *kx::Decimal::parse("100e126"));
    EXPECT_EQ(kx::Decimal::parse("0.1")->toDouble(), 0.1);
    EXPECT_EQ(kx::Decimal::parse("-99.9")->toInt64(), -99);
    EXPECT_LT(kx::Decimal::compare(*kx::Decimal::parse("0.099"), *kx::Decimal::parse("0.1")), 0);
    EXPECT_GT(kx::Decimal::compare(*kx::Decimal::parse("-1"), *kx::Decimal::parse("-2")), 0);
}

}  // namespace
