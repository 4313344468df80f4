// Tests of the expression language: parsing, operators, built-ins, closures, names and errors.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "symbols/symbols.h"

namespace {

using rt::Date;
using rt::Value;
namespace ex = rt::expr;

Value date(int y, int m, int d) { return Value(Date::fromYmd(y, m, d)); }
Value list(rt::ValueList items) { return Value::array(std::move(items)); }

// A readable form of a value for failure messages: its type letter and its text.
std::string show(const Value& v) {
    std::string r(1, v.typeLetter());
    if (v.isArray()) {
        r += "{";
        for (size_t i = 0; i < v.items().size(); ++i) r += (i ? ", " : "") + show(v.items()[i]);
        return r + "}";
    }
    return r + ":" + (v.isText() ? "\"" + v.text() + "\"" : v.toText());
}

// Same type and same content; arrays element by element, numbers exactly.
bool equalValues(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    if (a.isArray()) {
        if (a.items().size() != b.items().size()) return false;
        for (size_t i = 0; i < a.items().size(); ++i)
            if (!equalValues(a.items()[i], b.items()[i])) return false;
        return true;
    }
    return a.same(b);
}

// Every test starts and ends with no variables, no field resolver and none of its routines.
class ExprTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        for (const std::string& name : routines_) rt::routines().remove(name);
    }

    void addRoutine(const std::string& name, rt::Routine r) {
        rt::routines().add(name, std::move(r));
        routines_.push_back(name);
    }

private:
    static void reset() {
        rt::vars().clear();
        ex::setFieldResolver({});
    }
    std::vector<std::string> routines_;
};

struct EvalCase {
    const char* expr;
    Value want;
};

void checkCases(const std::vector<EvalCase>& cases) {
    for (const EvalCase& c : cases) {
        SCOPED_TRACE(c.expr);
        try {
            const Value got = ex::evaluate(c.expr);
            EXPECT_TRUE(equalValues(c.want, got)) << "want " << show(c.want) << ", got " << show(got);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw: " << e.what();
        }
    }
}

TEST_F(ExprTest, ArithmeticAndTextOperators) {
    checkCases({
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 - 4 - 3", 3},
        {"100 / 10 / 5", 2},
        {"2 ** 3 ** 2", 512},
        {"2 ^ 10", 1024},
        {"-2 ** 2", 4},
        {"2 ** -1", 0.5},
        {"2 * 3 ** 2", 18},
        {"7 % 3", 1},
        {"-7 % 3", -1},
        {"7.5 % 2", 1.5},
        {"- - 3", 3},
        {"-(2 + 3)", -5},
        {"+5", 5},
        {".5 + 1", 1.5},
        {"'ab' + 'cd'", "abcd"},
        {"\"it's\" + 'x'", "it'sx"},
        {"'ab  ' - 'cd'", "abcd  "},
        {"'   ' - 'x'", "x   "},
        {"'ab' - 'cd '", "abcd "},
        {"STOD('20240228') + 1", date(2024, 2, 29)},
        {"1 + STOD('20240228')", date(2024, 2, 29)},
        {"STOD('20240301') - 1", date(2024, 2, 29)},
        {"STOD('20240101') + 1.9", date(2024, 1, 2)},
        {"STOD('20240301') - STOD('20240101')", 60},
        {"STOD('') + 5", Value(Date())},
    });
}

TEST_F(ExprTest, Comparisons) {
    checkCases({
        {"'abc' = 'abc   '", true},
        {"'abc' == 'abc   '", false},
        {"'abc' == 'abc'", true},
        {"'abc' != 'abc  '", false},
        {"'abc' <> 'abd'", true},
        {"'abc' # 'abc'", false},
        {"'ab' = 'abc'", false},
        {"'a' < 'b'", true},
        {"'B' < 'a'", true},
        {"' a' < 'a'", true},
        {"'ab' < 'abc'", true},
        {"'abc' <= 'abc  '", true},
        {"'abc  ' < 'abc'", false},
        {"'abc  ' >= 'abc'", true},
        {"'\xC3\xA9' > 'z'", true},
        {"2 < 10", true},
        {"10 >= 10", true},
        {"3 > 4", false},
        {"3 <= 2.5", false},
        {"STOD('20240101') < STOD('20240102')", true},
        {"STOD('20240101') = STOD('20240101')", true},
        {"STOD('') < STOD('00010101')", true},
        {"STOD('') = STOD('')", true},
        {".F. < .T.", true},
        {".T. = .T.", true},
        {".T. > .T.", false},
        {"NIL = NIL", true},
        {"NIL == 5", false},
        {"NIL != 'x'", true},
        {"5 <> NIL", true},
        {"'bc' $ 'abcd'", true},
        {"'x' $ 'abc'", false},
        {"'' $ 'abc'", true},
        {"1 = 1 = .T.", true},
    });
}

TEST_F(ExprTest, LogicPrecedenceAndShortCircuit) {
    checkCases({
        {".T. .AND. .F.", false},
        {".t. .or. .f.", true},
        {".NOT. .T.", false},
        {"!.F.", true},
        {".Y.", true},
        {".n.", false},
        {".NOT. NIL", true},
        {"NIL .OR. .T.", true},
        {"1 = 1 .AND. 2 = 2", true},
        {".NOT. 1 = 2", true},
        {"!.T. = .F.", true},
        {".T. .OR. .T. .AND. .F.", true},
        {"(.T. .OR. .T.) .AND. .F.", false},
        {".T. = !.F.", true},
        {"1 = 2 .OR. 'a' $ 'cat'", true},
        {".F. .AND. NOSUCHNAME", false},
        {".T. .OR. 1 / 0 = 1", true},
        {".F. .AND. .F. .OR. .T.", true},
    });
}

TEST_F(ExprTest, LiteralsAndSubscripts) {
    checkCases({
        {"NIL", Value()},
        {"nil", Value()},
        {"'say \"hi\"'", "say \"hi\""},
        {"{1, 'a', .T.}", list({1, "a", true})},
        {"{}", list({})},
        {"{1,,3}", list({1, Value(), 3})},
        {"{1, {2, 3}}[2][1]", 2},
        {"{1, {2, 3}}[2, 2]", 3},
        {"{10, 20}[1.9]", 10},
        {"{{'x'}}[1][1] + 'y'", "xy"},
    });
}

TEST_F(ExprTest, TextBuiltins) {
    checkCases({
        {"ALLTRIM('  a b  ')", "a b"},
        {"TRIM('a  ')", "a"},
        {"RTRIM(' a ')", " a"},
        {"LTRIM('  a ')", "a "},
        {"alltrim(CHR(9) + 'a ')", "\ta"},
        {"UPPER('abc\xC3\xA9')", "ABC\xC3\xA9"},
        {"LOWER('\xC3\x80"
         "BC')",
         "\xC3\x80"
         "bc"},
        {"PADL('ab', 5)", "   ab"},
        {"PADL('abcdef', 3)", "abc"},
        {"PADL('7', 4, '0')", "0007"},
        {"PADR('ab', 4, '*')", "ab**"},
        {"PADR('abcdef', 3)", "abc"},
        {"PADC('ab', 6, '-')", "--ab--"},
        {"PADC('ab', 5, '-')", "-ab--"},
        {"PADC('abcdef', 2)", "ab"},
        {"PADL(42, 5)", "   42"},
        {"PADR(3.5, 6)", "3.5   "},
        {"PADR(1 / 4, 6)", "0.25  "},
        {"PADL(STOD('20240131'), 10, '_')", "__20240131"},
        {"PADR(.T., 4)", ".T. "},
        {"PADL('\xE4\xB8\xAD\xE6\x96\x87', 4, '\xC2\xB7')", "\xC2\xB7\xC2\xB7\xE4\xB8\xAD\xE6\x96\x87"},
        {"PADR('\xE4\xB8\xAD\xE6\x96\x87x', 2)", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"PADL('ab', 0)", ""},
        {"PADL('ab', -3)", ""},
        {"PADR('x', 3, '')", "x  "},
        {"PADR('x', 3, 'yz')", "xyy"},
        {"SUBSTR('abcdef', 2, 3)", "bcd"},
        {"SUBSTR('abcdef', 4)", "def"},
        {"SUBSTR('abcdef', 0, 2)", "ab"},
        {"SUBSTR('abcdef', -2)", "ef"},
        {"SUBSTR('abcdef', -2, 1)", "e"},
        {"SUBSTR('abc', -10, 2)", "ab"},
        {"SUBSTR('abc', 5)", ""},
        {"SUBSTR('abc', 2, 0)", ""},
        {"SUBSTR('abc', 2, -1)", ""},
        {"SUBSTR('abc', 2.9)", "bc"},
        {"SUBSTR('\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97', 2, 1)", "\xE6\x96\x87"},
        {"LEFT('abc', 2)", "ab"},
        {"LEFT('abc', 5)", "abc"},
        {"LEFT('abc', 0)", ""},
        {"RIGHT('abc', 2)", "bc"},
        {"RIGHT('abc', 9)", "abc"},
        {"RIGHT('abc', -1)", ""},
        {"RIGHT('\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97', 2)", "\xE6\x96\x87\xE5\xAD\x97"},
        {"LEN('\xE4\xB8\xAD\xE6\x96\x87"
         "ab')",
         4},
        {"LEN('')", 0},
        {"LEN({1, 2, 3})", 3},
        {"SPACE(3)", "   "},
        {"SPACE(-2)", ""},
        {"REPLICATE('ab', 3)", "ababab"},
        {"REPLICATE('x', 0)", ""},
        {"AT('b', 'abcb')", 2},
        {"AT('z', 'abc')", 0},
        {"AT('', 'abc')", 0},
        {"AT('\xE6\x96\x87', '\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97')", 2},
        {"RAT('b', 'abcb')", 4},
        {"RAT('\xE6\x96\x87', '\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87x')", 3},
        {"CHR(65)", "A"},
        {"CHR(228)", "\xC3\xA4"},
        {"ASC('A')", 65},
        {"ASC('\xC3\xA4')", 228},
        {"ASC(CHR(20013))", 20013},
        {"ASC('')", 0},
        {"ASC('\xFF')", 255},
    });
}

TEST_F(ExprTest, NumberAndDateBuiltins) {
    checkCases({
        {"STR(5)", "         5"},
        {"STR(3.25)", "         3.25"},
        {"STR(1 / 4)", "         0.25"},
        {"STR(42, 5)", "   42"},
        {"STR(2.6, 3)", "  3"},
        {"STR(3.14159, 8, 2)", "    3.14"},
        {"STR(-1.5, 6, 1)", "  -1.5"},
        {"STR(12345, 3)", "***"},
        {"STR(2.5, 1)", "3"},
        {"STR(-2.5, 2)", "-3"},
        {"STR(0.125, 5, 2)", " 0.13"},
        {"STR(7, 4, NIL)", "   7"},
        {"VAL('  12.50xyz')", 12.5},
        {"VAL('-3')", -3},
        {"VAL('abc')", 0},
        {"VAL('')", 0},
        {"INT(3.9)", 3},
        {"INT(-3.9)", -3},
        {"ABS(-2.5)", 2.5},
        {"ROUND(2.345, 2)", 2.35},
        {"ROUND(1.005, 2)", 1.01},
        {"ROUND(-2.5, 0)", -3},
        {"ROUND(2.5, 0)", 3},
        {"ROUND(2.4, 0)", 2},
        {"ROUND(1250, -2)", 1300},
        {"MAX(3, 7)", 7},
        {"MIN(3, 7)", 3},
        {"MAX(STOD('20240101'), STOD('20230101'))", date(2024, 1, 1)},
        {"MIN(STOD(''), STOD('20230101'))", Value(Date())},
        {"DTOS(STOD('20240229'))", "20240229"},
        {"DTOS(STOD(''))", "        "},
        {"STOD('20230229')", Value(Date())},
        {"YEAR(STOD('20240315'))", 2024},
        {"MONTH(STOD('20240315'))", 3},
        {"DAY(STOD('20240315'))", 15},
        {"YEAR(STOD(''))", 0},
        {"DOW(STOD('20240317'))", 1},
        {"DOW(STOD('19700101'))", 5},
        {"DOW(STOD('19691231'))", 4},
        {"DOW(STOD(''))", 0},
        {"DATE() - DATE()", 0},
        {"VALTYPE(DATE())", "D"},
        {"LEN(TIME())", 8},
        {"SUBSTR(TIME(), 3, 1) + SUBSTR(TIME(), 6, 1)", "::"},
    });
}

TEST_F(ExprTest, ValueAndArrayBuiltins) {
    checkCases({
        {"EMPTY('  ')", true},
        {"EMPTY('a')", false},
        {"EMPTY(0)", true},
        {"EMPTY(1)", false},
        {"EMPTY(NIL)", true},
        {"EMPTY({})", true},
        {"EMPTY(STOD(''))", true},
        {"EMPTY(.F.)", true},
        {"IIF(.T., 1, 2)", 1},
        {"IIF(.F., 1, 2)", 2},
        {"IIF(NIL, 1, 2)", 2},
        {"IIF(.T., 1, 1 / 0)", 1},
        {"IF(1 > 2, NOSUCHNAME, 'no')", "no"},
        {"VALTYPE('x') + VALTYPE(1) + VALTYPE(.T.) + VALTYPE({}) + VALTYPE({|| 1}) + VALTYPE(NIL)", "CNLABU"},
        {"EVAL({|a, b| a * b}, 6, 7)", 42},
        {"EVAL({|| 5})", 5},
        {"EVAL({|a| a})", Value()},
        {"EVAL({|x| x}, 1, 2)", 1},
        {"EVAL({||})", Value()},
        {"EVAL({|a| AADD(a, 9), a}, {1})", list({1, 9})},
        {"AADD({}, 'v')", "v"},
        {"ASIZE({1, 2, 3}, 1)", list({1})},
        {"ASIZE({1}, 3)", list({1, Value(), Value()})},
        {"ADEL({1, 2, 3}, 2)", list({1, 3})},
        {"AINS({1, 3}, 2, 2)", list({1, 2, 3})},
        {"AINS({1}, 2)", list({1, Value()})},
        {"ACLONE({1, {2, 'x'}})", list({1, list({2, "x"})})},
        {"ASCAN({1, 'ab  ', .T.}, 'ab')", 2},
        {"ASCAN({1, 2, 3}, 4)", 0},
        {"ASCAN({1, '1'}, '1')", 2},
        {"ASCAN({NIL, 1}, NIL)", 1},
        {"ASCAN({3, 5, 8}, {|e| e > 4})", 2},
        {"ASCAN({1, 2, 1}, 1, 2)", 3},
        {"ASCAN({1, 2, 1}, 1, 2, 1)", 0},
    });
}

// Numbers keep the decimals they were written with; sums keep the larger count, products the
// sum, and the text conversion shows them.
TEST_F(ExprTest, DecimalsShownByConversion) {
    const struct {
        const char* expr;
        const char* text;
    } cases[] = {
        {"7", "         7"},
        {"3.50", "         3.50"},
        {"-0.5", "        -0.5"},
        {"1.5 + 1", "         2.5"},
        {"0.10 + 0.2", "         0.30"},
        {"1.25 * 2", "         2.50"},
        {"1.5 * 1.5", "         2.25"},
        {"10 / 4", "         2.50"},
        {"10 / 5", "         2"},
        {"VAL('12.500')", "        12.500"},
        {"ROUND(3.14159, 3)", "         3.142"},
        {"ABS(-1.50)", "         1.50"},
        {"INT(7.9)", "         7"},
        {"-(2.50)", "        -2.50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(c.text, ex::evaluate(c.expr).toText());
        EXPECT_EQ(c.text, ex::evaluate(std::string("STR(") + c.expr + ")").text());
    }
}

TEST_F(ExprTest, ClosuresSeeOuterParametersAndVariables) {
    checkCases({
        {"EVAL({|a| EVAL({|b| a + b}, 2)}, 40)", 42},
        {"EVAL(EVAL({|a| {|b| a * b}}, 6), 7)", 42},
        {"EVAL({|a| EVAL({|a| a}, 2)}, 1)", 2},
        {"EVAL({|a| a := a + 1, a}, 1)", 2},
        {"EVAL({|a| EVAL({|| a := 5}), a}, 1)", 5},
        {"EVAL({|A, b| a + B}, 1, 2)", 3},
    });
    EXPECT_FALSE(rt::vars().has("A")) << "assigning a parameter must not create a variable";

    rt::vars().set("X", 1);
    const Value block = ex::compileBlock("{|| x * 10}");
    rt::vars().set("X", 2);
    EXPECT_TRUE(equalValues(Value(20), block.closure()->call({}))) << "variables are read when the block runs";

    const Value bare = ex::compileBlock("x + 1");
    ASSERT_TRUE(bare.isClosure());
    EXPECT_TRUE(equalValues(Value(3), bare.closure()->call({})));

    const Value sum = ex::compileBlock("{|a, b| a + b}");
    const Value args[] = {Value(1), Value(2)};
    EXPECT_TRUE(equalValues(Value(3), sum.closure()->call(args)));
    EXPECT_TRUE(ex::compileBlock("{|a, b| b}").closure()->call(rt::Args(args, 1)).isNil());

    // A block made inside a call keeps that call's parameters alive and shared between calls.
    const Value counter = ex::evaluate("EVAL({|n| {|| n := n + 1}}, 0)");
    ASSERT_TRUE(counter.isClosure());
    EXPECT_TRUE(equalValues(Value(1), counter.closure()->call({})));
    EXPECT_TRUE(equalValues(Value(2), counter.closure()->call({})));

    rt::vars().set("FACT", ex::compileBlock("{|n| IIF(n <= 1, 1, n * EVAL(fact, n - 1))}"));
    EXPECT_TRUE(equalValues(Value(3628800), ex::evaluate("EVAL(fact, 10)")));
}

TEST_F(ExprTest, AssignmentSetsVariablesParametersAndElements) {
    EXPECT_TRUE(equalValues(Value(5), ex::evaluate("x := 5")));
    EXPECT_TRUE(equalValues(Value(5), rt::vars().get("X")));
    EXPECT_TRUE(equalValues(Value("z"), ex::evaluate("a := B := 'z'")));
    EXPECT_TRUE(equalValues(Value("z"), rt::vars().get("A")));
    EXPECT_TRUE(equalValues(Value("z"), rt::vars().get("b")));
    rt::vars().set("N", 41);
    EXPECT_TRUE(equalValues(Value(42), ex::evaluate("n := n + 1")));
    EXPECT_TRUE(equalValues(Value(42), rt::vars().get("N")));

    const Value arr = list({1, list({2, 3})});
    rt::vars().set("ARR", arr);
    EXPECT_TRUE(equalValues(Value("b"), ex::evaluate("arr[2][1] := 'b'")));
    EXPECT_TRUE(equalValues(list({1, list({"b", 3})}), arr)) << "the variable shares the array";

    // A copy made with ACLONE is independent of the original.
    EXPECT_TRUE(equalValues(Value(3), ex::evaluate("EVAL({|c| c[2][2] := 9, arr[2][2]}, ACLONE(arr))")));
    EXPECT_TRUE(equalValues(Value(3), ex::evaluate("arr[2][2]")));
}

TEST_F(ExprTest, RoutinesAreCalledByNameAfterBuiltins) {
    addRoutine("TWICE", [](rt::Args a) { return Value(rt::arg(a, 0).number() * 2); });
    addRoutine("ARGS", [](rt::Args a) { return Value::array(rt::ValueList(a.begin(), a.end())); });
    addRoutine("UPPER", [](rt::Args) { return Value("routine"); });
    checkCases({
        {"TWICE(21)", 42},
        {"twice(twice(1))", 4},
        {"ARGS()", list({})},
        {"ARGS(1, , 'x')", list({1, Value(), "x"})},
        {"ARGS(,)", list({Value(), Value()})},
        {"UPPER('a')", "A"},
    });
}

TEST_F(ExprTest, FieldResolverComesBetweenParametersAndVariables) {
    std::vector<std::string> asked;
    ex::setFieldResolver([&](std::string_view alias, std::string_view field) -> std::optional<Value> {
        asked.push_back(std::string(alias) + "->" + std::string(field));
        static const std::map<std::string, std::map<std::string, Value>> areas = {
            {"", {{"NAME", Value("Ann")}, {"AGE", Value(30)}}},
            {"CUST", {{"NAME", Value("Bob")}}},
        };
        const auto area = areas.find(std::string(alias));
        if (area == areas.end()) return std::nullopt;
        const auto f = area->second.find(std::string(field));
        if (f == area->second.end()) return std::nullopt;
        return f->second;
    });
    rt::vars().set("NAME", "variable");
    rt::vars().set("CITY", "Oslo");
    checkCases({
        {"name + '!'", "Ann!"},
        {"Age + 1", 31},
        {"cust->name", "Bob"},
        {"Cust->Name + name", "BobAnn"},
        {"city", "Oslo"},
        {"EVAL({|name| name}, 'param')", "param"},
    });
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ("->NAME", asked.front()) << "the resolver is asked with upper-case names";

    // Assigning a name writes the variable even when a field has that name.
    ex::evaluate("name := 'changed'");
    EXPECT_TRUE(equalValues(Value("changed"), rt::vars().get("NAME")));
    EXPECT_TRUE(equalValues(Value("Ann"), ex::evaluate("name")));

    for (const char* missing : {"cust->age", "other->name"}) {
        SCOPED_TRACE(missing);
        try {
            ex::evaluate(missing);
            ADD_FAILURE() << "no error";
        } catch (const rt::Error& e) {
            EXPECT_NE(std::string(e.what()).find(rt::canonicalName(missing)), std::string::npos) << e.what();
        }
    }

    ex::setFieldResolver({});
    EXPECT_TRUE(equalValues(Value("changed"), ex::evaluate("name")));
    EXPECT_THROW(ex::evaluate("cust->name"), rt::Error);
}

// Evaluation errors are rt::Error (never a SyntaxError) with a message naming what was wrong.
TEST_F(ExprTest, EvaluationErrorsNameTheProblem) {
    const struct {
        const char* expr;
        const char* message;
    } cases[] = {
        {"nosuch + 1", "unknown name NOSUCH"},
        {"NOSUCHFN(1)", "NOSUCHFN"},
        {"1 + 'a'", "type mismatch"},
        {"'a' * 2", "type mismatch"},
        {"'a' < 1", "type mismatch"},
        {"NIL < 1", "type mismatch"},
        {".T. + 1", "type mismatch"},
        {"{1} < {2}", "type mismatch"},
        {"-'a'", "type mismatch"},
        {"1 $ 'a1'", "type mismatch"},
        {"STOD('20240101') + 'x'", "type mismatch"},
        {"1 / 0", "division by zero"},
        {"5 % 0", "division by zero"},
        {"(10 ** 200) * (10 ** 200)", "out of range"},
        {"(-8) ** 0.5", "no numeric result"},
        {"STOD('99991231') + 1", "date out of range"},
        {"STOD('') - STOD('20240101')", "empty date"},
        {"1 .AND. .T.", ".AND."},
        {".F. .OR. 'x'", ".OR."},
        {".NOT. 'x'", ".NOT."},
        {"IIF(1, 2, 3)", "IIF"},
        {"ALLTRIM()", "ALLTRIM"},
        {"SUBSTR(1, 2)", "SUBSTR"},
        {"LEN(5)", "LEN"},
        {"PADL({}, 3)", "PADL"},
        {"UPPER(1)", "UPPER"},
        {"DTOS('x')", "DTOS"},
        {"EVAL(1)", "EVAL"},
        {"AADD('x', 1)", "AADD"},
        {"ADEL({1}, 2)", "ADEL"},
        {"ASIZE({}, -1)", "ASIZE"},
        {"CHR(-1)", "CHR"},
        {"STR(1, 0)", "STR"},
        {"MAX(1, 'a')", "MAX"},
        {"ASCAN({1}, {|e| 1})", "ASCAN"},
        {"SPACE(1000000000)", "SPACE"},
        {"{1, 2}[3]", "out of range"},
        {"'abc'[1]", "not an array"},
        {"{1}['a']", "subscript"},
        {"EVAL(b := {|| EVAL(b)})", "nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        try {
            ex::evaluate(c.expr);
            ADD_FAILURE() << "no error";
        } catch (const ex::SyntaxError& e) {
            ADD_FAILURE() << "syntax error: " << e.what();
        } catch (const rt::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(ExprTest, SyntaxErrorsGiveTheCharacterPosition) {
    const struct {
        std::string input;
        size_t position;
    } cases[] = {
        {"", 1},
        {"   ", 1},
        {"1 +", 4},
        {"(1 + 2", 7},
        {"1 + 2)", 6},
        {"'abc", 1},
        {"x + \"abc", 5},
        {"f(1 2)", 5},
        {"1 2", 3},
        {"a ? b", 3},
        {"1 :x", 3},
        {".X.", 1},
        {"a.b", 2},
        {"1 + *", 5},
        {"-", 2},
        {"f(", 3},
        {"a[]", 3},
        {"a[1", 4},
        {"{1, 2", 6},
        {"{|a, a| a}", 6},
        {"{|1| 1}", 3},
        {"{|a| a", 7},
        {"{|a b| a}", 5},
        {"a->1", 4},
        {"NIL(1)", 4},
        {"IIF(.T., 1)", 1},
        {"1 := 2", 3},
        {"x := ", 6},
        {"'\xE4\xB8\xAD\xE6\x96\x87' 1", 6},
        {"'\xE4\xB8\xAD' + \xE6\x96\x87", 7},
        {std::string(400, '9'), 1},
        {std::string("1 +\x01"), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        try {
            ex::Expression::parse(c.input);
            ADD_FAILURE() << "parsed";
        } catch (const ex::SyntaxError& e) {
            EXPECT_EQ(c.position, e.position()) << e.what();
            EXPECT_NE(std::string(e.what()).find("at position " + std::to_string(c.position)), std::string::npos)
                << e.what();
        }
    }
}

// Positions count characters as LEN does, malformed UTF-8 included.
TEST_F(ExprTest, SyntaxErrorPositionsCountCharactersAsLenDoes) {
    for (const std::string literal :
         {"'\xE4\xB8\xAD\xE6\x96\x87'", "'\xE0\x80\xFF'", "\"\xF0\x9F\x98\x80\xC3\"", "'\xED\xA0\x80'"}) {
        SCOPED_TRACE(literal);
        const size_t length = static_cast<size_t>(ex::evaluate("LEN(" + literal + ")").number());
        try {
            ex::Expression::parse(literal + " 1");
            ADD_FAILURE() << "parsed";
        } catch (const ex::SyntaxError& e) {
            EXPECT_EQ(length + 4, e.position()) << e.what();  // two quotes, a blank, then the 1
        }
    }
}

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

TEST_F(ExprTest, DeepNestingIsASyntaxErrorNotACrash) {
    const std::string tooDeep[] = {
        repeat("(", 100000),
        repeat("(", 200) + "1" + repeat(")", 200),
        repeat("-", 100000) + "1",
        repeat("!", 100000) + ".T.",
        repeat(".NOT. ", 10000) + ".T.",
        repeat("{", 10000),
        repeat("{||", 10000),
        repeat("a[", 10000),
        repeat("f(", 10000),
        repeat("x := ", 10000) + "1",
        repeat("2 ** ", 10000) + "2",
    };
    for (const std::string& input : tooDeep) {
        SCOPED_TRACE(input.substr(0, 20));
        EXPECT_THROW(ex::Expression::parse(input), ex::SyntaxError);
    }
}

TEST_F(ExprTest, ModerateNestingAndLongChainsEvaluate) {
    const struct {
        std::string expr;
        Value want;
    } cases[] = {
        {repeat("(", 100) + "1" + repeat(")", 100), 1},
        {repeat("-", 100) + "1", 1},
        {repeat("ABS(", 60) + "-1" + repeat(")", 60), 1},
        {repeat("EVAL({|a| ", 30) + "7" + repeat("})", 30), 7},
        {"1" + repeat(" + 1", 100000), 100001},
        {".T." + repeat(" .AND. .T.", 50000), true},
        {"LEN('a'" + repeat(" + 'a'", 10000) + ")", 10001},
        {"{{{1}}}[1][1][1]" + repeat(" + 0", 1000), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr.substr(0, 30));
        EXPECT_TRUE(equalValues(c.want, ex::evaluate(c.expr)));
    }
}

// Random token soup: parsing either succeeds or throws SyntaxError; evaluating a parsed text
// either gives a value or throws rt::Error. Nothing else may escape and nothing may crash.
TEST_F(ExprTest, RandomInputOnlyEverGivesSyntaxOrRuntimeErrors) {
    const std::vector<std::string> pieces = {
        "(",       ")",     "[",      "]",
        "{",       "}",     "|",      ",",
        "+",       "-",     "*",      "/",
        "%",       "**",    "^",      ":=",
        "=",       "==",    "!=",     "<>",
        "#",       "<",     "<=",     ">",
        ">=",      "$",     "!",      ".AND.",
        ".OR.",    ".NOT.", ".T.",    ".F.",
        "NIL",     "1",     "2",      "10",
        "0",       "0.5",   "'ab '",  "\"x\"",
        "'",       "a",     "b",      "x",
        "->",      "IIF(",  "EVAL(",  "LEN(",
        "SUBSTR(", "PADL(", "AADD(",  "ASCAN(",
        "{|a|",    "{||",   "DATE()", "STOD('20240101')",
        " ",       ".",     "?",      "\xE4\xB8\xAD",
        "\xFF",
    };
    std::mt19937 rng(20240611);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) input += pieces[rng() % pieces.size()];
        SCOPED_TRACE(input);
        try {
            const ex::Expression e = ex::Expression::parse(input);
            try {
                e.eval();
            } catch (const ex::SyntaxError& err) {
                ADD_FAILURE() << "syntax error while evaluating: " << err.what();
            } catch (const rt::Error&) {
            }
        } catch (const ex::SyntaxError& err) {
            EXPECT_GE(err.position(), 1u);
            EXPECT_LE(err.position(), input.size() + 1);
        }
    }
}

}  // namespace
