/*
 * Tests zor15::json::parse through tables of texts it must accept, each paired with the expected
 * Value, and texts it must refuse with ParseError under both duplicate policies. Further tests
 * cover the nesting limit MAX_DEPTH, fault positions given as line and column in characters, and
 * long runs of blanks and string text with a special byte at every offset. Duplicate names under
 * DuplicatePolicy::reject are reported for the object that closes first. Syntax and encoding
 * faults take precedence over a repeat. DuplicatePolicy::last_wins keeps the later value at the
 * first member's place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/support.hpp"
#include "zor15/json.hpp"

namespace zor15::json {
namespace {
using zor15::testing::repeat;

std::string nested_arrays(std::size_t depth) {
  // depth 3 gives "[[[]]]", three levels of arrays.
  return repeat("[", depth) + repeat("]", depth);
}

// name becomes the test's name suffix through the lambda that ends the instantiation.
struct Accepted {
  const char* name;
  std::string text;
  Value expected;
};

class AcceptedText : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedText, ReadsTheValue) {
  const Accepted& c = GetParam();
  // Uses parse with only the text, that is, its default duplicate policy.
  EXPECT_EQ(parse(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, AcceptedText,
    ::testing::Values(
        Accepted{"Null", "null", nullptr}, Accepted{"True", "true", true},
        Accepted{"False", "false", false}, Accepted{"StringAtTopLevel", R"("abc")", "abc"},
        Accepted{"AllFourSpaces", " \t\r\n[ 1 ,\t2 ]\r\n ", Array{1.0, 2.0}},
        Accepted{"Zero", "0", 0.0}, Accepted{"NegativeZero", "-0", -0.0},
        Accepted{"Fraction", "-12.5", -12.5}, Accepted{"Exponent", "1.5e3", 1500.0},
        Accepted{"CapitalExponentWithSign", "25E-2", 0.25},
        Accepted{"ExponentWithPlus", "1e+2", 100.0},
        Accepted{"OverflowBecomesInfinite", "[1e400, -1e400]",
                 Array{std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}},
        Accepted{"UnderflowBecomesZero", "1e-400", 0.0},
        Accepted{"ThousandDigitInteger", repeat("9", 1000),
                 std::numeric_limits<double>::infinity()},
        Accepted{"Infinity", "Infinity", std::numeric_limits<double>::infinity()},
        Accepted{"NegativeInfinity", "[-Infinity]",
                 Array{-std::numeric_limits<double>::infinity()}},
        Accepted{"EmptyContainers", R"({"a":[],"b":{}})", Object{{"a", Array{}}, {"b", Object{}}}},
        Accepted{"SimpleEscapes", R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
        Accepted{"UnicodeEscapes", R"("\u0041\u00e9\u65E5\u0000")",
                 std::string("A\u00e9\u65e5\0", 7)},
        Accepted{"SurrogatePairEscape", R"("\ud83d\ude00")", "\U0001F600"},
        Accepted{"RawMultibyteText", "\"日本語 \U0001F600\"", "日本語 \U0001F600"},
        Accepted{"DeleteIsNoControlCharacter", "\"a\x7f\"", "a\x7f"},
        Accepted{"MembersKeepDocumentOrder", R"({"z":1,"a":2,"m":{"y":true,"b":null}})",
                 Object{{"z", 1.0}, {"a", 2.0}, {"m", Object{{"y", true}, {"b", nullptr}}}}},
        Accepted{"NamesAreDecoded", R"({"\u0061\n":1})", Object{{"a\n", 1.0}}},
        Accepted{"SameNameInDifferentObjects", R"([{"a":1},{"a":2}])",
                 Array{Object{{"a", 1.0}}, Object{{"a", 2.0}}}},
        Accepted{"NamesDifferingInCase", R"({"a":1,"A":2})", Object{{"a", 1.0}, {"A", 2.0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonNumbers, NaNIsANumber) {
  // NaN never compares equal to itself, so this is checked with isnan instead of EXPECT_EQ.
  const Value value = parse("NaN");
  ASSERT_TRUE(value.is_number());
  EXPECT_TRUE(std::isnan(std::get<double>(value.data)));
}

struct Refused {
  const char* name;
  std::string text;
};

class RefusedText : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedText, IsAParseError) {
  const Refused& c = GetParam();
  // Both policies must refuse the same texts: the duplicate policy does not change the grammar.
  for (const auto policy : {DuplicatePolicy::reject, DuplicatePolicy::last_wins}) {
    EXPECT_THROW(parse(c.text, policy), ParseError);
  }
}

// Refused are a byte order mark, malformed UTF-8, raw control bytes inside strings, spaces outside
// JSON's four, and every spelling of Infinity or NaN but the two accepted ones. Utf16 and
// RawNulInString contain NUL bytes, so those strings are built with explicit lengths of 6 and 4.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RefusedText,
    ::testing::Values(
        Refused{"Empty", ""}, Refused{"OnlySpace", " \n\t "},
        Refused{"ByteOrderMark", "\xEF\xBB\xBF{}"}, Refused{"OverlongSlash", "\"\xC0\xAF\""},
        Refused{"OverlongThreeBytes", "\"\xE0\x80\xAF\""},
        Refused{"EncodedSurrogate", "\"\xED\xA0\x80\""},
        Refused{"AboveLastCodePoint", "\"\xF4\x90\x80\x80\""},
        Refused{"StrayContinuationByte", "[1]\x80"}, Refused{"TruncatedSequence", "\"\xE6\x97\""},
        Refused{"Latin1Byte", "\"caf\xE9\""}, Refused{"Utf16", std::string("\xFF\xFE[\0]\0", 6)},
        Refused{"RawLineFeedInString", "\"a\nb\""}, Refused{"RawTabInString", "\"a\tb\""},
        Refused{"RawNulInString", std::string("\"a\0\"", 4)}, Refused{"FormFeedAsSpace", "\f[]"},
        Refused{"NoBreakSpaceAsSpace", "\xC2\xA0[]"}, Refused{"Inf", "Inf"},
        Refused{"LowerNan", "nan"}, Refused{"PlusInfinity", "+Infinity"},
        Refused{"NegativeNaN", "-NaN"}, Refused{"LowerInfinity", "infinity"},
        Refused{"InfinityTruncated", "Infinit"}, Refused{"PlusSign", "+1"},
        Refused{"LeadingZero", "01"}, Refused{"NegativeLeadingZero", "-01"},
        Refused{"LeadingDot", ".5"}, Refused{"TrailingDot", "1."}, Refused{"BareMinus", "-"},
        Refused{"EmptyExponent", "1e"}, Refused{"ExponentSignOnly", "1e+"},
        Refused{"HexNumber", "0x10"}, Refused{"TrailingData", "[1] x"},
        Refused{"TwoDocuments", "{}\n{}"}, Refused{"TwoNumbers", "1 2"},
        Refused{"TrailingCommaInArray", "[1,]"}, Refused{"TrailingCommaInObject", R"({"a":1,})"},
        Refused{"MissingComma", "[1 2]"}, Refused{"MissingColon", R"({"a" 1})"},
        Refused{"NameNotString", "{a:1}"}, Refused{"SingleQuotes", "['a']"},
        Refused{"Comment", "[1] // note"}, Refused{"UnclosedArray", "[1"},
        Refused{"UnclosedObject", R"({"a":1)"}, Refused{"UnclosedString", "\"abc"},
        Refused{"MismatchedBrackets", "[}"}, Refused{"CapitalTrue", "True"},
        Refused{"TrueWithTail", "truex"}, Refused{"UnknownEscape", R"("\x41")"},
        Refused{"ShortUnicodeEscape", R"("\u12")"}, Refused{"NonHexUnicodeEscape", R"("\u12G4")"},
        Refused{"LoneHighSurrogate", R"("\ud83d")"},
        Refused{"HighSurrogateThenText", R"("\ud83dx")"},
        Refused{"LoneLowSurrogate", R"("\ude00")"},
        Refused{"HighSurrogateThenNonSurrogate", R"("\ud83d\u0041")"},
        Refused{"TwoHighSurrogates", R"("\ud83d\ud83d")"}, Refused{"BackslashAtEnd", "\"\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonNesting, FiveHundredTwelveLevelsAreRead) {
  const Value value = parse(nested_arrays(MAX_DEPTH));
  std::size_t depth = 1;
  // Depth starts at 1 for the outer array and grows for each first element until the innermost
  // empty array, so MAX_DEPTH levels count to MAX_DEPTH.
  for (const Value* v = &value; !v->as_array()->empty(); v = &v->as_array()->front()) ++depth;
  EXPECT_EQ(depth, MAX_DEPTH);
}

TEST(JsonNesting, DeeperNestingIsAParseErrorNotACrash) {
  EXPECT_THROW(parse(nested_arrays(MAX_DEPTH + 1)), ParseError);
  // 100000 unclosed brackets must end in a ParseError rather than run out of stack. The mixed
  // object-and-array text nests 1200 levels.
  EXPECT_THROW(parse(repeat("[", 100000)), ParseError);
  EXPECT_THROW(parse(nested_arrays(100000)), ParseError);
  EXPECT_THROW(parse(repeat(R"({"a":)", 100000)), ParseError);
  EXPECT_THROW(parse(repeat(R"({"a":[)", 600) + "1" + repeat("]}", 600)), ParseError);
}

TEST(JsonNesting, ObjectsCountTowardsTheLimit) {
  const std::string deepest_allowed = repeat(R"({"a":)", MAX_DEPTH) + "1" + repeat("}", MAX_DEPTH);
  EXPECT_NO_THROW(parse(deepest_allowed));
  // One enclosing array puts the same objects at MAX_DEPTH + 1.
  EXPECT_THROW(parse("[" + deepest_allowed + "]"), ParseError);
}

TEST(JsonParseError, NamesLineAndColumnInCharacters) {
  // Column counts characters: the two kanji before the fault are six bytes.
  const std::string text = "{\n  \"a\": [1,\n  \"日本\", tru]\n}";
  try {
    parse(text);
    FAIL() << "no ParseError";
  } catch (const ParseError& error) {
    EXPECT_EQ(error.line(), 3u);
    EXPECT_EQ(error.column(), 9u);
    EXPECT_TRUE(std::string(error.what()).starts_with("3行9列: ")) << error.what();
  }
}

TEST(JsonParseError, PlacesTheEncodingFaultAndTheEndOfText) {
  try {
    parse("[\n\"ab\xFF\"]");
    FAIL() << "no ParseError";
  } catch (const ParseError& error) {
    EXPECT_EQ(error.line(), 2u);
    EXPECT_EQ(error.column(), 4u);
  }
  try {
    parse("[1,\n");
    FAIL() << "no ParseError";
  } catch (const ParseError& error) {
    EXPECT_EQ(error.line(), 2u);
    EXPECT_EQ(error.column(), 1u);
  }
}

// The place of the first fault, as "line:column".
std::string fault_place(const std::string& text) {
  // Returns "(none)" when the text parses; faults other than ParseError propagate.
  try {
    parse(text);
  } catch (const ParseError& error) {
    return std::to_string(error.line()) + ":" + std::to_string(error.column());
  }
  return "(none)";
}

// Long runs of blanks and of string text are crossed many bytes at a time: a
// special byte at any offset of such a run must still be seen where it is.
TEST(JsonLongRuns, EveryOffsetOfARunIsSeen) {
  // A 70-byte run is split at every offset from 0 to 69. For offset 5, the x after the newline
  // follows 65 spaces, so it sits at column 66, that is, 70 − 5 + 1.
  for (std::size_t offset = 0; offset < 70; ++offset) {
    SCOPED_TRACE(offset);
    const std::string before(offset, ' ');
    const std::string after(70 - offset, ' ');
    EXPECT_EQ(parse(before + "\t\n" + after + "1"), Value(1.0));
    EXPECT_EQ(fault_place(before + "\n" + after + "x"), "2:" + std::to_string(70 - offset + 1));
    EXPECT_EQ(fault_place(before + "x"), "1:" + std::to_string(offset + 1));

    const std::string text(offset, 'a');
    const std::string rest(70 - offset, 'b');
    EXPECT_EQ(parse("\"" + text + "\\\"" + rest + "\""), Value(text + "\"" + rest));
    EXPECT_EQ(parse("\"" + text + "\\u65e5" + rest + "\""), Value(text + "日" + rest));
    EXPECT_EQ(parse("\"" + text + "案件" + rest + "\""), Value(text + "案件" + rest));
    // The opening quote is column 1 and offset letters follow, so the bad byte is at column offset
    // + 2.
    EXPECT_EQ(fault_place("\"" + text + "\x01" + rest + "\""), "1:" + std::to_string(offset + 2));
    EXPECT_EQ(fault_place("\"" + text + "\xFF" + rest + "\""), "1:" + std::to_string(offset + 2));
    // A quote and 70 letters fill columns 1–71, so the unclosed string is reported at the end,
    // column 72.
    EXPECT_EQ(fault_place("\"" + text + rest), "1:" + std::to_string(72));
  }
}

// The room made for a string's value ends at the first quote, which may be an
// escaped one: values far longer than that still come out whole.
TEST(JsonLongRuns, EscapedQuotesOutgrowTheFirstGuess) {
  const std::string escaped_quote = "\\\"";
  // The first raw quote comes right after the backslash, yet the value is 1 + 40×3 + 100 = 221
  // bytes.
  EXPECT_EQ(parse("\"" + escaped_quote + repeat("\\u3042", 40) + repeat("x", 100) + "\""),
            Value("\"" + repeat("あ", 40) + repeat("x", 100)));
  // After a string that starts with an escaped quote, parsing goes on correctly to the next array
  // element.
  EXPECT_EQ(parse("[\"" + escaped_quote + "\", \"ab\"]"), Value(Array{"\"", "ab"}));
}

// Parses with reject and returns the reported name, or "(none)" if nothing was thrown. Other
// exceptions propagate.
std::string repeated_key(const std::string& text) {
  try {
    parse(text, DuplicatePolicy::reject);
  } catch (const DuplicateKeyError& error) {
    return error.key();
  }
  return "(none)";
}

struct Repeated {
  const char* name;
  std::string text;
  std::string key;
};

class RepeatedName : public ::testing::TestWithParam<Repeated> {};

TEST_P(RepeatedName, ReportsTheObjectThatClosesFirst) {
  EXPECT_EQ(repeated_key(GetParam().text), GetParam().key);
}

// Writes keys k0 to k999, then one more member named name; "k500" repeats an earlier key, while
// "k1000" makes 1001 distinct members.
std::string big_object_repeating(const std::string& name) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  return text + "\"" + name + "\":1}";
}

// Repeats are reported when an object closes. An inner object closes first, so its repeat wins
// even when the outer repeat appears earlier in the text. Names are compared after decoding
// escapes, and reading stops at the first reported repeat, before the later syntax fault.
INSTANTIATE_TEST_SUITE_P(
    Reject, RepeatedName,
    ::testing::Values(
        Repeated{"Plain", R"({"a":1,"a":2})", "a"},
        Repeated{"InnerBeforeOuter", R"({"o":1,"o":{"i":1,"i":2}})", "i"},
        Repeated{"InnerBeforeOuterEvenWhenOuterRepeatsFirst", R"({"o":1,"o":2,"x":{"i":1,"i":2}})",
                 "i"},
        Repeated{"EarlierSiblingFirst", R"([{"b":1,"b":2},{"a":1,"a":2}])", "b"},
        Repeated{"FirstRepetitionInOneObject", R"({"x":1,"y":1,"y":2,"x":2})", "y"},
        Repeated{"EscapedNameEqualsPlainName", R"({"a":1,"\u0061":2})", "a"},
        Repeated{"DecodedKeyReported", R"({"\u65e5\n":1,"日\n":2})", "日\n"},
        Repeated{"InsideAnArrayValue", R"({"payload":[{"k":[],"k":null}]})", "k"},
        Repeated{"ReadingStopsAtTheRepeat", R"([{"a":1,"a":2}, this is not json)", "a"},
        Repeated{"LargeObject", big_object_repeating("k500"), "k500"},
        Repeated{"LargeObjectWithoutRepeat", big_object_repeating("k1000"), "(none)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonDuplicates, SyntaxErrorBeforeTheObjectClosesWins) {
  // Each syntax fault comes before the repeating object closes, so ParseError wins over the
  // repeat.
  EXPECT_THROW(parse(R"({"a":1,"a":2,})"), ParseError);
  EXPECT_THROW(parse(R"({"a":1,"a":2,"b":tru})"), ParseError);
  // The inner object closed with a repeat before the outer one's syntax error.
  EXPECT_THROW(parse(R"({"x":{"a":1,"a":2},"b":tru})"), DuplicateKeyError);
}

TEST(JsonDuplicates, EncodingIsCheckedBeforeAnyObjectCloses) {
  // The invalid byte comes after the repeating object has closed, yet ParseError still wins.
  EXPECT_THROW(parse("[{\"a\":1,\"a\":2}, \"\xFF\"]"), ParseError);
}

TEST(JsonDuplicates, LastWinsKeepsTheLaterValueAtTheFirstPlace) {
  // "a" appears three times, once escaped, so it keeps its first place with the last value, 3. The
  // nested "c" keeps [true].
  const Value value =
      parse(R"({"a":1,"b":{"c":1,"c":[true]},"a":2,"\u0061":3,"d":0})", DuplicatePolicy::last_wins);
  const Value expected = Object{{"a", 3.0}, {"b", Object{{"c", Array{true}}}}, {"d", 0.0}};
  EXPECT_EQ(value, expected);
}

TEST(JsonDuplicates, LastWinsInALargeObject) {
  // "k7" repeats, so the 1001 members fold into 1000, with the value 1 kept at index 7.
  const Value value = parse(big_object_repeating("k7"), DuplicatePolicy::last_wins);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value.as_object()->size(), 1000u);
  EXPECT_EQ(*value.find("k7"), Value(1.0));
  EXPECT_EQ(value.as_object()->at(7).first, "k7");
}

TEST(JsonValue, FindTakesTheMemberByExactName) {
  // Names are matched exactly and case-sensitively; the empty name is an ordinary name. Arrays and
  // strings have no members, so find returns nullptr on them.
  const Value value = parse(R"({"Title":1,"title":"x","":null})");
  ASSERT_NE(value.find("title"), nullptr);
  EXPECT_EQ(*value.find("title"), Value("x"));
  EXPECT_EQ(*value.find(""), Value(nullptr));
  EXPECT_EQ(value.find("TITLE"), nullptr);
  EXPECT_EQ(Value(Array{"title"}).find("title"), nullptr);
  EXPECT_EQ(Value("title").find("title"), nullptr);
}

}  // namespace
}  // namespace zor15::json
