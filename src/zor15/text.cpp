#include "zor15/text.hpp"

#include <algorithm>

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
    if (!decode_one(bytes, pos)) return pos;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == std::string_view::npos;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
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

std::string strip(std::string_view utf8) {
  const auto decoded = decode_utf8(utf8);
  if (!decoded) return std::string(utf8);  // only valid text is ever stripped
  std::u32string_view view = *decoded;
  while (!view.empty() && is_strip_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_strip_space(view.back())) view.remove_suffix(1);
  return encode_utf8(view);
}

bool is_blank(std::string_view utf8) {
  return strip(utf8).empty();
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
