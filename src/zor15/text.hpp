#pragma once
// The text rules shared by every check of titles, names and descriptions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zor15::text {

// Decodes strict UTF-8 (no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no stray bytes). Absent when the bytes are not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The offset of the first byte that does not begin a valid sequence, or
// std::string_view::npos when all of the bytes are valid UTF-8.
std::size_t first_invalid_utf8(std::string_view bytes);
// Writes the UTF-8 form of one scalar value (at most 4 bytes); returns its length.
inline std::size_t write_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// Length in code points of valid UTF-8 text.
std::size_t length(std::string_view utf8);

// White space removed by stripping: U+0009-U+000D, U+001C-U+001F, U+0020,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_strip_space(char32_t code_point);
// A control character is a code point below U+0020; U+007F is none.
bool is_control(char32_t code_point);

// The text without the white space around it, a view into the text; text that
// is not valid UTF-8 is left as it is.
std::string_view stripped(std::string_view utf8);
// The same, absent when the text is not valid UTF-8.
std::optional<std::string_view> valid_stripped(std::string_view utf8);

#ifdef _WIN32
// Windows' UTF-16 and the program's UTF-8. A lone surrogate (which a Windows
// name may hold) becomes U+FFFD, as do bytes that are not UTF-8.
std::string utf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view utf8);
#endif

std::string strip(std::string_view utf8);
bool is_blank(std::string_view utf8);
bool has_control_character(std::string_view utf8);

// The texts in their order with the separator between them.
template <typename Texts>
std::string join(const Texts& texts, std::string_view separator) {
  std::string joined;
  bool first = true;
  for (const auto& item : texts) {
    if (!first) joined += separator;  // an empty text still takes its place
    joined += item;
    first = false;
  }
  return joined;
}

}  // namespace zor15::text
