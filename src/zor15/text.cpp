#include "zor15/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zor15::text {
namespace {

// The number of continuation bytes after a lead byte, or -1 for a byte that
// cannot start a sequence.
int continuation_count(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;  // continuation byte, overlong two-byte lead (C0, C1) or beyond U+10FFFF
}

// Decodes one code point at bytes[pos]; advances pos. Absent on any invalid form.
std::optional<char32_t> decode_one(std::string_view bytes, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  const int extra = continuation_count(lead);
  if (extra < 0) return std::nullopt;
  if (bytes.size() - pos <= static_cast<std::size_t>(extra)) return std::nullopt;  // cut short
  static constexpr unsigned char lead_mask[] = {0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = lead & lead_mask[extra];
  for (int i = 1; i <= extra; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(i)]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte & 0x3F);
  }
  static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra]) return std::nullopt;           // overlong
  if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;  // encoded surrogate
  if (cp > 0x10FFFF) return std::nullopt;
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// The length of the valid sequence that starts at bytes[pos], or 0 when none
// does. The same rules as decoding, without putting the code point together.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t pos) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
  const std::size_t left = bytes.size() - pos;
  const auto continues = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
  const unsigned char lead = at[0];
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // continuation byte or overlong two-byte lead
  if (lead < 0xE0) return left >= 2 && continues(at[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3 || !continues(at[1]) || !continues(at[2])) return 0;
    if (lead == 0xE0 && at[1] < 0xA0) return 0;  // overlong
    if (lead == 0xED && at[1] > 0x9F) return 0;  // encoded surrogate
    return 3;
  }
  if (lead > 0xF4 || left < 4 || !continues(at[1]) || !continues(at[2]) || !continues(at[3]))
    return 0;
  if (lead == 0xF0 && at[1] < 0x90) return 0;  // overlong
  if (lead == 0xF4 && at[1] > 0x8F) return 0;  // beyond U+10FFFF
  return 4;
}

// The first position at or after pos that holds a byte beyond ASCII; a text
// that is mostly ASCII is crossed eight bytes at a time.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
  constexpr std::uint64_t high_bits = 0x8080808080808080;
  while (bytes.size() - pos >= 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes.data() + pos, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) & high_bits) break;
    pos += 32;
  }
  while (bytes.size() - pos >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + pos, sizeof word);
    if (word & high_bits) break;
    pos += 8;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

// The start of the code point that ends at `end` in valid UTF-8.
std::size_t last_code_point_start(std::string_view utf8, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string result;
  result.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto cp = decode_one(bytes, pos);
    if (!cp) return std::nullopt;
    result.push_back(*cp);
  }
  return result;
}

std::size_t first_invalid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII are crossed at once, text in other scripts sequence by sequence.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      pos = skip_ascii(bytes, pos);
      continue;
    }
    const std::size_t length = valid_sequence_length(bytes, pos);
    if (length == 0) return pos;
    pos += length;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == std::string_view::npos;
}

void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, write_utf8(cp, bytes));
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

std::size_t length(std::string_view utf8) {
  // Every byte but a continuation byte starts a code point.
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool is_strip_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_control(char32_t cp) {
  return cp < 0x20;
}

std::optional<std::string_view> valid_stripped(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!is_strip_space(*decode_one(utf8, next))) break;
    begin = next;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = last_code_point_start(utf8, end);
    const std::size_t last = start;
    if (!is_strip_space(*decode_one(utf8, start))) break;
    end = last;
  }
  return utf8.substr(begin, end - begin);
}

std::string_view stripped(std::string_view utf8) {
  return valid_stripped(utf8).value_or(utf8);  // only valid text is ever stripped
}

std::string strip(std::string_view utf8) {
  return std::string(stripped(utf8));
}

bool is_blank(std::string_view utf8) {
  return stripped(utf8).empty();
}

bool has_control_character(std::string_view utf8) {
  return std::any_of(utf8.begin(), utf8.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

#ifdef _WIN32
std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring wide_from_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}
#endif

}  // namespace zor15::text
