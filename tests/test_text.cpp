/*
 * Tests the UTF-8 and text helpers: strict decoding that refuses overlong forms, surrogates,
 * truncation and values above U+10FFFF; exact placement of the first bad byte; length in code
 * points; stripping of a fixed white-space set; and the blank and control-character tests.
 */
#include <gtest/gtest.h>

#include "zor15/text.hpp"

namespace {
using namespace zor15;

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

TEST(Text, StrictUtf8Decoding) {
  // The embedded NUL row is built with an explicit length of 3, so the NUL stays inside the string
  // instead of ending the literal.
  const Utf8Case cases[] = {
      {"ascii", "abc", true},
      {"japanese", "案件", true},
      {"outside the BMP", "\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"encoded surrogate", "\xED\xA0\x80", false},
      {"stray continuation", "a\x80", false},
      {"cut short", "\xE6\xA1", false},
      {"latin-1 byte", "caf\xE9", false},
      {"embedded NUL is text", std::string("a\0b", 3), true},
  };
  // The validity check and decode_utf8 must agree on every row.
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(text::decode_utf8(c.bytes).has_value(), c.valid) << c.name;
  }
  EXPECT_EQ(text::decode_utf8("a\xF0\x9F\x98\x80"), std::u32string(U"a\U0001F600"));
  EXPECT_EQ(text::encode_utf8(U"a\u3000\U0001F600"), "a\u3000\U0001F600");
}

// Runs of ASCII are checked many bytes at a time: a fault at any offset after
// such a run, or after text in another script, is still placed exactly.
TEST(Text, FaultsArePlacedAfterRunsOfAnyLength) {
  // Offsets 0 to 69 cover runs both shorter and longer than any block of bytes checked at once.
  for (std::size_t offset = 0; offset < 70; ++offset) {
    SCOPED_TRACE(offset);
    const std::string ascii(offset, 'a');
    EXPECT_EQ(text::first_invalid_utf8(ascii + "\xFF" + std::string(40, 'b')), offset);
    EXPECT_EQ(text::first_invalid_utf8(ascii + "\xE6\xA1"), offset);
    // With offset 5: five bytes, three for the character, five more, so the stray 0x80 sits at 13,
    // which is 2 × 5 + 3.
    EXPECT_EQ(text::first_invalid_utf8(ascii + "案" + ascii + "\x80"), 2 * offset + 3);
    EXPECT_EQ(text::first_invalid_utf8(ascii + "案件" + ascii), std::string::npos);
  }
}

TEST(Text, LengthCountsCodePoints) {
  EXPECT_EQ(text::length(""), 0u);
  EXPECT_EQ(text::length("abc"), 3u);
  // Nine bytes, three code points.
  EXPECT_EQ(text::length("案件名"), 3u);
  EXPECT_EQ(text::length("\U0001F600x"), 2u);
}

TEST(Text, StripRemovesExactlyTheWhiteSpaceSet) {
  const char32_t stripped[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,
                               0x1E,   0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000,
                               0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : stripped) {
    const std::string around =
        text::encode_utf8(std::u32string{cp}) + "x" + text::encode_utf8(std::u32string{cp});
    EXPECT_EQ(text::strip(around), "x") << std::hex << static_cast<unsigned>(cp);
  }
  // Neighbours of the set are kept: zero-width space, BOM, DEL, U+0008, U+180E.
  const char32_t kept[] = {0x08, 0x7F, 0x200B, 0xFEFF, 0x180E, 0x2060};
  for (char32_t cp : kept) {
    const std::string around = text::encode_utf8(std::u32string{cp}) + "x";
    EXPECT_EQ(text::strip(around), around) << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(text::strip("  a b\u3000 "), "a b");
  EXPECT_EQ(text::strip("\u3000\u3000"), "");
  // Invalid UTF-8 is returned unchanged by strip, while valid_stripped gives nullopt for it.
  EXPECT_EQ(text::strip(" \xFF "), " \xFF ");  // no UTF-8: left as it is
  EXPECT_EQ(text::valid_stripped(" \xFF "), std::nullopt);
  // Only the ends are stripped; an inner U+3000 is kept.
  EXPECT_EQ(text::valid_stripped("\u3000案\u3000件 "), "案\u3000件");
}

TEST(Text, BlankAndControlCharacters) {
  EXPECT_TRUE(text::is_blank(""));
  EXPECT_TRUE(text::is_blank(" \t\u3000\n"));
  EXPECT_TRUE(text::is_blank("\x1C\x1F"));  // white space and control at once
  EXPECT_FALSE(text::is_blank(" a "));
  EXPECT_TRUE(text::has_control_character("a\tb"));
  EXPECT_TRUE(text::has_control_character("\x1F"));
  // The string is built with length 2 so the NUL is inside it; NUL counts as a control character,
  // while DEL below does not.
  EXPECT_TRUE(text::has_control_character(std::string("a\0", 2)));
  EXPECT_FALSE(text::has_control_character("a\x7F"));
  EXPECT_FALSE(text::has_control_character("案件 \u3000"));
}

}  // namespace
