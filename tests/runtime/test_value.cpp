// Value, its conversions and text helpers; dynamic variables; routines called by name.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "symbols/symbols.h"
#include "value/value.h"

namespace {

using rt::Date;
using rt::Value;

// ---- conversion to text ------------------------------------------------------------------------

struct ToTextCase {
    const char* label;
    Value value;
    std::string expected;
};

void PrintTo(const ToTextCase& c, std::ostream* os) { *os << c.label; }

class ValueToText : public ::testing::TestWithParam<ToTextCase> {};

TEST_P(ValueToText, Converts) {
    const ToTextCase& c = GetParam();
    EXPECT_EQ(c.value.toText(), c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, ValueToText,
    ::testing::Values(ToTextCase{"nil", Value(), "NIL"}, ToTextCase{"text stays as it is", Value("  a b "), "  a b "},
                      ToTextCase{"integer right-aligned in ten", Value(42), "        42"},
                      ToTextCase{"zero", Value(0), "         0"},
                      ToTextCase{"negative integer", Value(-42), "       -42"},
                      ToTextCase{"integral double counts as integer", Value(7.0), "         7"},
                      ToTextCase{"integer wider than ten keeps every digit", Value(int64_t{123456789012}),
                                 "123456789012"},
                      ToTextCase{"fraction gets two decimals in thirteen", Value(1.5), "         1.50"},
                      ToTextCase{"negative fraction", Value(-0.25), "        -0.25"},
                      ToTextCase{"fraction rounded to two decimals", Value(2.345678), "         2.35"},
                      ToTextCase{"carried decimals: width 10 + 3 + 1", Value::number(3.14159, 3), "         3.142"},
                      ToTextCase{"carried decimals on an integer", Value::number(5, 2), "         5.00"},
                      ToTextCase{"carried zero decimals", Value::number(5.4, 0), "         5"},
                      ToTextCase{"tiny negative shows no minus sign", Value::number(-0.001, 2), "         0.00"},
                      ToTextCase{"true", Value(true), ".T."}, ToTextCase{"false", Value(false), ".F."},
                      ToTextCase{"date as DTOS", Value(Date::fromYmd(2024, 2, 9)), "20240209"},
                      ToTextCase{"empty date is eight blanks", Value(Date()), "        "}));

// ---- conversion to number ----------------------------------------------------------------------

struct ToNumberCase {
    Value value;
    double expected;
};

TEST(ValueToNumber, TextGivesItsLeadingNumber) {
    const std::vector<ToNumberCase> cases = {
        {Value("7x"), 7},        {Value("x"), 0},      {Value("  -1.5e"), -1.5},
        {Value(" -1.5e"), -1.5}, {Value("+3"), 3},     {Value("12.25abc"), 12.25},
        {Value(".5"), 0.5},      {Value("-.5"), -0.5}, {Value("5."), 5},
        {Value("1,5"), 1},       {Value("--5"), 0},    {Value("-"), 0},
        {Value("."), 0},         {Value(""), 0},       {Value("   "), 0},
        {Value("0042"), 42},     {Value("1 2"), 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.value.toNumber(), c.expected) << "\"" << c.value.text() << "\"";
}

TEST(ValueToNumber, OtherTypes) {
    const std::vector<ToNumberCase> cases = {
        {Value(2.5), 2.5},
        {Value(-3), -3},
        {Value(true), 1},
        {Value(false), 0},
        {Value(), 0},
        {Value(Date::fromYmd(2000, 1, 1)), 0},
        {Value::array({Value(1)}), 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.value.toNumber(), c.expected) << c.value.typeLetter();
}

// ---- dates -------------------------------------------------------------------------------------

TEST(DateTest, DtosRoundTrip) {
    const struct {
        int y, m, d;
        const char* dtos;
    } cases[] = {
        {1970, 1, 1, "19700101"}, {1969, 12, 31, "19691231"}, {2000, 2, 29, "20000229"},  {2024, 2, 29, "20240229"},
        {1, 1, 1, "00010101"},    {9999, 12, 31, "99991231"}, {1582, 10, 15, "15821015"}, {2023, 12, 31, "20231231"},
    };
    for (const auto& c : cases) {
        const Date d = Date::fromYmd(c.y, c.m, c.d);
        EXPECT_FALSE(d.empty());
        EXPECT_EQ(d.dtos(), c.dtos);
        const Date back = Date::fromDtos(c.dtos);
        EXPECT_EQ(back, d) << c.dtos;
        int y, m, dd;
        back.ymd(y, m, dd);
        EXPECT_EQ(y * 10000 + m * 100 + dd, c.y * 10000 + c.m * 100 + c.d);
    }
}

TEST(DateTest, DayNumbersAreConsecutive) {
    EXPECT_EQ(Date::fromYmd(1970, 1, 1).days(), 0);
    EXPECT_EQ(Date::fromDays(-1).dtos(), "19691231");
    // Walking day by day through leap and non-leap years meets every calendar day once.
    Date prev = Date::fromYmd(1899, 12, 31);
    for (int64_t n = prev.days() + 1; n <= Date::fromYmd(2001, 1, 1).days(); ++n) {
        const Date d = Date::fromDays(n);
        int y1, m1, d1, y0, m0, d0;
        d.ymd(y1, m1, d1);
        prev.ymd(y0, m0, d0);
        const bool nextDay = (y1 == y0 && m1 == m0 && d1 == d0 + 1) || (y1 == y0 && m1 == m0 + 1 && d1 == 1) ||
                             (y1 == y0 + 1 && m1 == 1 && m0 == 12 && d1 == 1);
        ASSERT_TRUE(nextDay) << d.dtos() << " after " << prev.dtos();
        ASSERT_EQ(Date::fromDtos(d.dtos()), d);
        prev = d;
    }
}

TEST(DateTest, InvalidTextGivesTheEmptyDate) {
    for (const char* text :
         {"", "        ", "20230229", "19000229", "20241301", "20240001", "20240100", "20240431", "00000101",
          "2024-1-1", "2024010", "202401011", " 2024010", "2024010x", "abcdefgh", "-2024010"}) {
        const Date d = Date::fromDtos(text);
        EXPECT_TRUE(d.empty()) << "\"" << text << "\"";
        EXPECT_EQ(d.dtos(), "        ");
    }
}

TEST(DateTest, ImpossibleDatesAreErrors) {
    const int cases[][3] = {{2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {2024, 4, 31},
                            {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
    for (const auto& c : cases)
        EXPECT_THROW(Date::fromYmd(c[0], c[1], c[2]), rt::Error) << c[0] << "-" << c[1] << "-" << c[2];
}

TEST(DateTest, EmptyDate) {
    const Date d;
    EXPECT_TRUE(d.empty());
    int y = -1, m = -1, dd = -1;
    d.ymd(y, m, dd);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(dd, 0);
    EXPECT_FALSE(d == Date::fromDays(0));
    EXPECT_TRUE(Value(d).isEmpty());
    EXPECT_FALSE(Value(Date::fromDays(0)).isEmpty());
}

// ---- text helpers ------------------------------------------------------------------------------

// "Ä" and "ß" are two bytes, "中" three, "😀" four.
TEST(TextHelpers, LengthCountsCharacters) {
    const struct {
        std::string s;
        size_t length;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"ÄÖÜß", 4},
        {"中文a", 3},
        {"😀x", 2},
        {"\xff", 1},  // a byte that begins nothing
        {"a\xff"
         "b",
         3},
        {"\xC3", 1},  // a sequence cut off at the end
        {"a\xE2\x82"
         "b",
         4},                      // a sequence cut off by a plain character
        {"\x80\x80", 2},          // continuation bytes alone
        {"\xC0\x80", 2},          // an overlong form of NUL
        {"\xE0\x80\x80", 3},      // an overlong three-byte form
        {"\xED\xA0\x80", 3},      // an encoded surrogate
        {"\xF4\x90\x80\x80", 4},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(rt::text::length(c.s), c.length) << ::testing::PrintToString(c.s);
}

// The validator gives the offset of the first byte that begins no well-formed sequence.
TEST(TextHelpers, Utf8ValidatorFindsTheFirstBadByte) {
    constexpr size_t ok = std::string_view::npos;
    const struct {
        const char* label;
        std::string s;
        size_t bad;
    } cases[] = {
        {"empty", "", ok},
        {"ASCII with NUL", std::string("a\0b", 3), ok},
        {"two bytes, lowest", "\xC2\x80", ok},
        {"two bytes, highest", "\xDF\xBF", ok},
        {"three bytes, lowest", "\xE0\xA0\x80", ok},
        {"three bytes below the surrogates", "\xED\x9F\xBF", ok},
        {"three bytes after the surrogates", "\xEE\x80\x80", ok},
        {"three bytes, highest", "\xEF\xBF\xBF", ok},
        {"four bytes, lowest", "\xF0\x90\x80\x80", ok},
        {"four bytes, U+10FFFF", "\xF4\x8F\xBF\xBF", ok},
        {"mixed", "a\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80z", ok},
        {"overlong NUL", "\xC0\x80", 0},
        {"overlong two-byte lead C1", "ab\xC1\xBF", 2},
        {"overlong three bytes", "\xE0\x9F\xBF", 0},
        {"overlong four bytes", "x\xF0\x8F\xBF\xBF", 1},
        {"first surrogate", "\xED\xA0\x80", 0},
        {"last surrogate", "\xED\xBF\xBF", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"lead F5", "\xF5\x80\x80\x80", 0},
        {"byte FF", "abc\xFF", 3},
        {"continuation byte alone", "\xC3\xA4\x80", 2},
        {"two bytes cut at the end", "a\xC3", 1},
        {"three bytes cut at the end", "\xE4\xB8", 0},
        {"four bytes cut at the end", "\xF0\x9F\x98", 0},
        {"three bytes cut by a plain character",
         "\xE2\x82"
         "b",
         0},
        {"four bytes cut by a new lead", "\xF0\x9F\xC3\xA4", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rt::text::firstInvalidUtf8(c.s), c.bad) << c.label;
        EXPECT_EQ(rt::text::validUtf8(c.s), c.bad == ok) << c.label;
    }
}

TEST(TextHelpers, CutAndPadByCharacters) {
    using F = std::function<std::string()>;
    const struct {
        const char* label;
        F run;
        std::string expected;
    } cases[] = {
        {"left of multi-byte", [] { return rt::text::left("ÄÖÜ", 2); }, "ÄÖ"},
        {"left beyond the end", [] { return rt::text::left("ab", 5); }, "ab"},
        {"left zero", [] { return rt::text::left("ab", 0); }, ""},
        {"left keeps an invalid byte as one",
         [] {
             return rt::text::left(
                 "\xff"
                 "abc",
                 2);
         },
         "\xff"
         "a"},
        {"substr in the middle", [] { return rt::text::substr("aÄbÖc", 1, 3); }, "ÄbÖ"},
        {"substr past the end", [] { return rt::text::substr("aÄ", 5, 2); }, ""},
        {"substr cut at the end", [] { return rt::text::substr("中文字", 2, 5); }, "字"},
        {"padRight counts characters", [] { return rt::text::padRight("Ä", 3); }, "Ä  "},
        {"padRight cuts", [] { return rt::text::padRight("ÄÖÜ", 2); }, "ÄÖ"},
        {"padRight with fill", [] { return rt::text::padRight("a", 3, '*'); }, "a**"},
        {"padRight exact", [] { return rt::text::padRight("中文", 2); }, "中文"},
        {"padLeft counts characters", [] { return rt::text::padLeft("中", 3); }, "  中"},
        {"padLeft with fill", [] { return rt::text::padLeft("7", 3, '0'); }, "007"},
        {"trimRight blanks only", [] { return rt::text::trimRight(" a \t  "); }, " a \t"},
        {"trimLeft", [] { return rt::text::trimLeft("  a b "); }, "a b "},
        {"trim", [] { return rt::text::trim("  Ä b  "); }, "Ä b"},
        {"trim all blanks", [] { return rt::text::trim("    "); }, ""},
        {"upper ASCII only", [] { return rt::text::upper("äbc-xyz"); }, "äBC-XYZ"},
        {"lower ASCII only", [] { return rt::text::lower("ÄBC-XyZ"); }, "Äbc-xyz"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.label;
}

TEST(TextHelpers, FormatNumber) {
    const struct {
        double n;
        int width, decimals;
        std::string expected;
    } cases[] = {
        {5, 5, 0, "    5"},       {-5, 5, 0, "   -5"},   {3.14159, 6, 2, "  3.14"},  {2.5, 0, 1, "2.5"},
        {123456, 5, 0, "*****"},  {-1234, 4, 0, "****"}, {12.5, 4, 1, "12.5"},       {0, 4, 2, "0.00"},
        {-0.001, 6, 2, "  0.00"}, {-0.4, 3, 0, "  0"},   {1.005, 8, -1, "       1"}, {0.125, 0, 2, "0.13"},
        {-0.125, 0, 2, "-0.13"},  {2.5, 0, 0, "3"},  // halves away from zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(rt::text::formatNumber(c.n, c.width, c.decimals), c.expected)
            << c.n << " " << c.width << " " << c.decimals;
}

// ---- arrays and accessors ----------------------------------------------------------------------

TEST(ValueArrays, AnArrayThatContainsItselfStillConvertsToText) {
    rt::Value a = rt::Value::array({rt::Value(1)});
    a.items().push_back(a);
    const std::string text = a.toText();
    EXPECT_EQ(text.substr(0, 12), "{         1,");
    EXPECT_NE(text.find("{...}"), std::string::npos);
    a.items().clear();  // breaks the cycle so the array is freed
}

TEST(ValueArray, CopiesShareOneArray) {
    Value a = Value::array({Value(1), Value("two")});
    Value b = a;
    b.items().push_back(Value(3));
    b.items()[0] = Value("one");
    ASSERT_EQ(a.items().size(), 3u);
    EXPECT_EQ(a.items()[0].text(), "one");
    EXPECT_TRUE(a.same(b));
    EXPECT_EQ(a.arrayRef(), b.arrayRef());

    const Value c = Value::array({Value("one"), Value("two"), Value(3)});
    EXPECT_FALSE(a.same(c)) << "equal contents, different arrays";

    // A routine that fills the array it was handed fills the caller's array.
    rt::routines().add("FILLIT", [](rt::Args args) {
        rt::arg(args, 0).items().push_back(Value("filled"));
        return Value();
    });
    rt::routines().call("fillit", {a});
    rt::routines().remove("FILLIT");
    ASSERT_EQ(a.items().size(), 4u);
    EXPECT_EQ(a.items()[3].text(), "filled");
}

struct AccessorCase {
    const char* label;
    Value value;
    std::function<void(const Value&)> access;
    const char* wanted;  // type names the message must carry
    const char* got;
};

TEST(ValueAccessors, WrongTypeIsAnErrorNamingBothTypes) {
    const std::vector<AccessorCase> cases = {
        {"text of a number", Value(1), [](const Value& v) { (void)v.text(); }, "text", "number"},
        {"number of a text", Value("1"), [](const Value& v) { (void)v.number(); }, "number", "text"},
        {"logical of nil", Value(), [](const Value& v) { (void)v.logical(); }, "logical", "nil"},
        {"date of a text", Value("20240101"), [](const Value& v) { (void)v.date(); }, "date", "text"},
        {"array of a logical", Value(true), [](const Value& v) { (void)v.arrayRef(); }, "array", "logical"},
        {"closure of an array", Value::array(), [](const Value& v) { (void)v.closure(); }, "closure", "array"},
        {"object of a date", Value(Date::fromDays(3)), [](const Value& v) { (void)v.object(); }, "object", "date"},
        {"truth of a number", Value(1), [](const Value& v) { (void)v.truth(); }, "logical", "number"},
    };
    for (const auto& c : cases) {
        try {
            c.access(c.value);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const rt::Error& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(c.wanted), std::string::npos) << c.label << ": " << m;
            EXPECT_NE(m.find(c.got), std::string::npos) << c.label << ": " << m;
        }
    }
}

// items() is one of the strict accessors too; on anything but an array it must fail cleanly.
TEST(ValueAccessors, ItemsOfANonArrayIsAnError) {
    for (const Value& v : {Value("abc"), Value(), Value(3)}) EXPECT_THROW((void)v.items(), rt::Error) << v.typeLetter();
}

TEST(ValueAccessors, RightTypeReadsTheContent) {
    EXPECT_EQ(Value("abc").text(), "abc");
    EXPECT_DOUBLE_EQ(Value(2.5).number(), 2.5);
    EXPECT_TRUE(Value(true).logical());
    EXPECT_EQ(Value(Date::fromDays(10)).date().days(), 10);
    EXPECT_EQ(Value::number(1, 3).decimals(), 3);
    EXPECT_EQ(Value(1).decimals(), -1);
}

TEST(ValueKinds, TypeLettersTruthAndEmptiness) {
    struct Obj : rt::Object {
        std::string typeName() const override { return "Thing"; }
    };
    struct Block : rt::Closure {
        Value call(rt::Args) const override { return Value(1); }
    };
    const struct {
        Value v;
        char letter;
        bool empty;
    } cases[] = {
        {Value(), 'U', true},
        {Value(""), 'C', true},
        {Value("  "), 'C', true},
        {Value(" x "), 'C', false},
        {Value(0), 'N', true},
        {Value(0.5), 'N', false},
        {Value(false), 'L', true},
        {Value(true), 'L', false},
        {Value(Date()), 'D', true},
        {Value(Date::fromDays(0)), 'D', false},
        {Value::array(), 'A', true},
        {Value::array({Value()}), 'A', false},
        {Value(std::shared_ptr<const rt::Closure>(std::make_shared<Block>())), 'B', false},
        {Value(std::shared_ptr<rt::Object>(std::make_shared<Obj>())), 'O', false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.typeLetter(), c.letter);
        EXPECT_EQ(c.v.isEmpty(), c.empty) << c.letter << " " << c.v.toText();
    }
    EXPECT_FALSE(Value().truth());
    EXPECT_TRUE(Value(true).truth());
    EXPECT_FALSE(Value(false).truth());
    EXPECT_EQ(Value(std::shared_ptr<rt::Object>(std::make_shared<Obj>())).toText(), "Thing");
}

TEST(ValueKinds, Sameness) {
    const Value arr = Value::array();
    const struct {
        Value a, b;
        bool same;
    } cases[] = {
        {Value(), Value(), true},
        {Value("a"), Value("a"), true},
        {Value("a"), Value("a "), false},
        {Value(1), Value(1.0), true},
        {Value(1), Value(true), false},
        {Value(0), Value(""), false},
        {Value(Date::fromDays(5)), Value(Date::fromDays(5)), true},
        {Value(Date()), Value(Date::fromDays(0)), false},
        {arr, arr, true},
        {arr, Value::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.same(c.b), c.same) << c.a.toText() << " / " << c.b.toText();
}

// ---- dynamic variables ---------------------------------------------------------------------------

class Variables : public ::testing::Test {
protected:
    void SetUp() override { rt::vars().clear(); }
    void TearDown() override { rt::vars().clear(); }
};

TEST_F(Variables, NamesMatchWithoutRegardToCase) {
    rt::vars().set("cTitle", Value("Orbdesk"));
    for (const char* name : {"cTitle", "CTITLE", "ctitle", "CtItLe"}) {
        EXPECT_TRUE(rt::vars().has(name)) << name;
        EXPECT_EQ(rt::vars().get(name).text(), "Orbdesk") << name;
    }
    rt::vars().set("CTITLE", Value("other"));
    EXPECT_EQ(rt::vars().get("cTitle").text(), "other") << "one variable, not two";
    rt::vars().erase("ctitle");
    EXPECT_FALSE(rt::vars().has("cTitle"));
}

TEST_F(Variables, MissingAndNilAreDifferent) {
    EXPECT_FALSE(rt::vars().find("nothing").has_value());
    EXPECT_TRUE(rt::vars().get("nothing").isNil());
    rt::vars().set("xNil", Value());
    EXPECT_TRUE(rt::vars().has("xNil"));
    ASSERT_TRUE(rt::vars().find("XNIL").has_value());
    EXPECT_TRUE(rt::vars().find("XNIL")->isNil());
    EXPECT_THROW(rt::vars().set("", Value(1)), rt::Error);
}

TEST_F(Variables, TypedAccessorsConvert) {
    rt::vars().set("nW", Value(12));
    rt::vars().set("cNum", Value("7x"));
    rt::vars().set("lOn", Value(true));
    rt::vars().set("lOff", Value(false));
    rt::vars().set("dDay", Value(Date::fromYmd(2024, 5, 6)));
    const struct {
        const char* name;
        std::string text;
        double number;
        bool logical;
    } cases[] = {
        {"nw", "        12", 12, false}, {"CNUM", "7x", 7, false},       {"lon", ".T.", 1, true},
        {"loff", ".F.", 0, false},       {"dday", "20240506", 0, false}, {"absent", "", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rt::vars().text(c.name), c.text) << c.name;
        EXPECT_DOUBLE_EQ(rt::vars().number(c.name), c.number) << c.name;
        EXPECT_EQ(rt::vars().logical(c.name), c.logical) << c.name;
    }
}

TEST_F(Variables, ConcurrentSetAndGet) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &badReads] {
            const std::string own = "own" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                rt::vars().set(own, Value(i));
                rt::vars().set(i % 2 ? "SHARED" : "shared", Value("v" + std::to_string(t)));
                if (rt::vars().number(own) != i) ++badReads;
                const std::string s = rt::vars().text("Shared");
                if (s.size() != 2 || s[0] != 'v') ++badReads;
                if (i % 100 == 0) rt::vars().erase("scratch" + std::to_string(t));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(badReads.load(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_DOUBLE_EQ(rt::vars().number("OWN" + std::to_string(t)), kRounds - 1);
}

// ---- routines by name ----------------------------------------------------------------------------

class Routines : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* n : {"BUILDTREEROOT", "ECHOARGS", "OUTER", "INNER", "LATE"}) rt::routines().remove(n);
    }
};

TEST_F(Routines, CalledByAnyCase) {
    rt::routines().add("BuildTreeRoot", [](rt::Args) { return Value("root"); });
    EXPECT_TRUE(rt::routines().has("buildtreeroot"));
    const auto names = rt::routines().names();
    EXPECT_NE(std::find(names.begin(), names.end(), "BUILDTREEROOT"), names.end());
    for (const char* name : {"BUILDTREEROOT", "buildtreeroot", "BuildTreeRoot"})
        EXPECT_EQ(rt::routines().call(name).text(), "root") << name;

    rt::routines().add("buildtreeroot", [](rt::Args) { return Value("replaced"); });
    EXPECT_EQ(rt::routines().call("BuildTreeRoot").text(), "replaced");
    rt::routines().remove("BUILDTREEroot");
    EXPECT_FALSE(rt::routines().has("BuildTreeRoot"));
}

TEST_F(Routines, UnknownNameIsAnErrorNamingIt) {
    try {
        rt::routines().call("noSuchRoutine", {Value(1)});
        FAIL() << "no error";
    } catch (const rt::Error& e) {
        EXPECT_NE(std::string(e.what()).find("NOSUCHROUTINE"), std::string::npos) << e.what();
    }
    EXPECT_THROW(rt::routines().add("", [](rt::Args) { return Value(); }), rt::Error);
    EXPECT_THROW(rt::routines().add("EMPTYBODY", rt::Routine()), rt::Error);
}

TEST_F(Routines, ArgumentsArePassedAndAbsentOnesAreNil) {
    rt::routines().add("EchoArgs", [](rt::Args args) {
        std::string r = std::to_string(args.size()) + ":";
        for (size_t i = 0; i < 4; ++i) r += rt::arg(args, i).typeLetter();
        return Value(r + ":" + rt::arg(args, 1).toText());
    });
    const struct {
        std::vector<Value> args;
        std::string expected;
    } cases[] = {
        {{}, "0:UUUU:NIL"},
        {{Value("a")}, "1:CUUU:NIL"},
        {{Value("a"), Value(true)}, "2:CLUU:.T."},
        {{Value(1), Value(), Value(Date())}, "3:NUDU:NIL"},
    };
    for (const auto& c : cases) EXPECT_EQ(rt::routines().call("echoargs", rt::Args(c.args)).text(), c.expected);
}

TEST_F(Routines, ARoutineMayCallAndRegisterOthers) {
    rt::routines().add("INNER", [](rt::Args args) { return Value(rt::arg(args, 0).toNumber() * 2); });
    rt::routines().add("OUTER", [](rt::Args args) {
        rt::routines().add("LATE", [](rt::Args) { return Value("late"); });
        return rt::routines().call("inner", {rt::arg(args, 0)});
    });
    EXPECT_DOUBLE_EQ(rt::routines().call("outer", {Value(21)}).number(), 42);
    EXPECT_EQ(rt::routines().call("late").text(), "late");
}

}  // namespace
