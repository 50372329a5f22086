#include "zor15/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "zor15/text.hpp"

namespace zor15::json {

const Value* Value::find(std::string_view name) const {
  const Object* object = as_object();
  if (object == nullptr) return nullptr;
  for (const auto& [key, value] : *object) {
    if (key == name) return &value;
  }
  return nullptr;
}

ParseError::ParseError(const std::string& description, std::size_t line, std::size_t column)
    : std::runtime_error(std::to_string(line) + "行" + std::to_string(column) +
                         "列: " + description),
      line_(line),
      column_(column) {}

DuplicateKeyError::DuplicateKeyError(std::string key)
    : std::runtime_error("キーが重複しています: " + key), key_(std::move(key)) {}

namespace {

constexpr std::size_t NOT_FOUND = std::string_view::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Eight bytes at a time for the long runs: indentation and plain string text.
constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
constexpr std::uint64_t EIGHT_SPACES = ONES * ' ';

std::uint64_t load8(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether any byte of the word is below n (n at most 0x80).
bool has_byte_below(std::uint64_t word, unsigned n) {
  return ((word - ONES * n) & ~word & HIGH_BITS) != 0;
}

bool has_byte(std::uint64_t word, char c) {
  return has_byte_below(word ^ (ONES * static_cast<unsigned char>(c)), 1);
}

// A word of string text with no quote, backslash or control character in it.
bool is_plain_string_text(std::uint64_t word) {
  return !has_byte(word, '"') && !has_byte(word, '\\') && !has_byte_below(word, 0x20);
}

// The value of every byte as a hex digit, -1 for a byte that is none.
constexpr std::array<signed char, 256> HEX_DIGITS = [] {
  std::array<signed char, 256> digits{};
  digits.fill(-1);
  for (int c = '0'; c <= '9'; ++c)
    digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
  return digits;
}();

// The value of four hex digits, or -1 when any of them is none.
long hex4(const char* at) {
  const auto digit = [at](int i) { return HEX_DIGITS[static_cast<unsigned char>(at[i])]; };
  const int a = digit(0), b = digit(1), c = digit(2), d = digit(3);
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

// The rough decimal exponent of a number in JSON form (the power of ten of its
// first significant digit), saturated; only its sign matters, to tell an
// overflow from an underflow.
long long decimal_magnitude(std::string_view number) {
  std::size_t pos = number.front() == '-' ? 1 : 0;
  long long magnitude = 0;
  if (number[pos] != '0') {
    while (pos < number.size() && is_digit(number[pos])) ++pos, ++magnitude;
    magnitude -= 1;
  } else {
    ++pos;
    if (pos < number.size() && number[pos] == '.') {
      ++pos;
      magnitude = -1;
      while (pos < number.size() && number[pos] == '0') ++pos, --magnitude;
    }
  }
  while (pos < number.size() && number[pos] != 'e' && number[pos] != 'E') ++pos;
  if (pos == number.size()) return magnitude;
  ++pos;
  const bool negative = number[pos] == '-';
  if (number[pos] == '-' || number[pos] == '+') ++pos;
  long long exponent = 0;
  constexpr long long cap = 1'000'000'000;
  for (; pos < number.size(); ++pos) exponent = std::min(cap, exponent * 10 + (number[pos] - '0'));
  return magnitude + (negative ? -exponent : exponent);
}

// Converts a number already checked against the JSON grammar; independent of
// the locale. Values beyond the range of a double become infinite or zero.
double to_double(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc::result_out_of_range) return value;
  const bool negative = number.front() == '-';
  const double limit =
      decimal_magnitude(number) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -limit : limit;
}

// One open array or object while its elements are being read.
struct Frame {
  bool is_object = false;
  Array array;
  Object object;
  std::string key;  // the name of the member whose value comes next
};

class Reader {
 public:
  Reader(std::string_view text, DuplicatePolicy policy) : text_(text), policy_(policy) {}

  Value read() {
    check_encoding();
    skip_space();
    if (at_end()) fail("JSONの値がありません", pos_);
    Value result = read_nested();
    skip_space();
    if (!at_end()) fail("値の後に余分な文字があります", pos_);
    return result;
  }

 private:
  std::string_view text_;
  DuplicatePolicy policy_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;

  [[noreturn]] void fail(const std::string& description, std::size_t at) const {
    const std::string_view before = text_.substr(0, at);
    const std::size_t last_break = before.rfind('\n');
    const std::size_t line_start = last_break == NOT_FOUND ? 0 : last_break + 1;
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t column = 1 + text::length(before.substr(line_start));
    throw ParseError(description, line, column);
  }

  void check_encoding() const {
    const std::size_t bad = text::first_invalid_utf8(text_);
    if (bad != NOT_FOUND) fail("UTF-8として正しくないバイトがあります", bad);
    if (text_.starts_with("\xEF\xBB\xBF")) fail("先頭にBOM（バイトオーダーマーク）があります", 0);
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    for (;;) {
      while (text_.size() - pos_ >= 32 && load8(text_.data() + pos_) == EIGHT_SPACES &&
             load8(text_.data() + pos_ + 8) == EIGHT_SPACES &&
             load8(text_.data() + pos_ + 16) == EIGHT_SPACES &&
             load8(text_.data() + pos_ + 24) == EIGHT_SPACES)
        pos_ += 32;
      while (text_.size() - pos_ >= 8 && load8(text_.data() + pos_) == EIGHT_SPACES) pos_ += 8;
      if (at_end() || !is_space(peek())) return;
      ++pos_;
    }
  }

  // Skips white space and fails with the description when the text ends there.
  char next_token(const char* description) {
    skip_space();
    if (at_end()) fail(std::string("テキストが途中で終わっています（") + description + "）", pos_);
    return peek();
  }

  // The main loop: values are read in turn, and every finished value is added
  // to the innermost open array or object until the outermost one closes.
  Value read_nested() {
    for (;;) {
      std::optional<Value> done = begin_value();
      while (done) {
        if (stack_.empty()) return std::move(*done);
        add_to_top(std::move(*done));
        done = after_element();
      }
    }
  }

  // Reads a scalar or an empty container, or opens a container and returns nothing.
  std::optional<Value> begin_value() {
    const char c = next_token("値が必要です");
    if (c == '[' || c == '{') return open(c == '{');
    return read_scalar();
  }

  std::optional<Value> open(bool is_object) {
    if (stack_.size() >= MAX_DEPTH) {
      fail("入れ子が深すぎます（" + std::to_string(MAX_DEPTH) + "段まで）", pos_);
    }
    ++pos_;
    Frame& frame = stack_.emplace_back();
    frame.is_object = is_object;
    const char c = next_token(is_object ? "メンバー名か「}」が必要です" : "値か「]」が必要です");
    if (c == (is_object ? '}' : ']')) {
      ++pos_;
      return close();
    }
    if (is_object) read_member_name();
    return std::nullopt;
  }

  void add_to_top(Value value) {
    Frame& frame = stack_.back();
    if (frame.is_object) {
      frame.object.emplace_back(std::move(frame.key), std::move(value));
    } else {
      frame.array.push_back(std::move(value));
    }
  }

  // After an element: a comma opens the next one (nothing is returned), a
  // closing bracket returns the finished container.
  std::optional<Value> after_element() {
    const bool is_object = stack_.back().is_object;
    const char* expected = is_object ? "「,」か「}」が必要です" : "「,」か「]」が必要です";
    const char c = next_token(expected);
    if (c == ',') {
      ++pos_;
      if (is_object) read_member_name();
      return std::nullopt;
    }
    if (c != (is_object ? '}' : ']')) fail(expected, pos_);
    ++pos_;
    return close();
  }

  void read_member_name() {
    const char c = next_token("メンバー名が必要です");
    if (c != '"') fail("メンバー名（文字列）が必要です", pos_);
    std::string name = read_string();
    if (next_token("「:」が必要です") != ':') fail("「:」が必要です", pos_);
    ++pos_;
    stack_.back().key = std::move(name);
  }

  Value close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (!frame.is_object) return Value(std::move(frame.array));
    if (policy_ == DuplicatePolicy::reject) {
      reject_repeated_names(frame.object);
    } else {
      keep_last_values(frame.object);
    }
    return Value(std::move(frame.object));
  }

  std::optional<Value> read_scalar() {
    const char c = peek();
    if (c == '"') return Value(read_string());
    if (c == '-' || is_digit(c)) return read_number();
    if (take_word("true")) return Value(true);
    if (take_word("false")) return Value(false);
    if (take_word("null")) return Value(nullptr);
    if (take_word("NaN")) return Value(std::numeric_limits<double>::quiet_NaN());
    if (take_word("Infinity")) return Value(std::numeric_limits<double>::infinity());
    fail("予期しない文字です（値が必要です）", pos_);
  }

  bool take_word(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }

  void take_digits() {
    while (!at_end() && is_digit(peek())) ++pos_;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, or -Infinity.
  Value read_number() {
    const std::size_t start = pos_;
    if (peek() == '-') {
      ++pos_;
      if (take_word("Infinity")) return Value(-std::numeric_limits<double>::infinity());
    }
    if (at_end() || !is_digit(peek())) fail("数値の形式が正しくありません", start);
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) fail("数値の先頭に余分な0があります", start);
    } else {
      take_digits();
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (at_end() || !is_digit(peek())) fail("数値の小数点の後に数字が必要です", start);
      take_digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !is_digit(peek())) fail("数値の指数に数字が必要です", start);
      take_digits();
    }
    return Value(to_double(text_.substr(start, pos_ - start)));
  }

  // Reads a string starting at its opening quote; the text is valid UTF-8
  // already, so plain runs are copied as they stand. No escape decodes to more
  // bytes than it is written with, so the text up to the next quote is room
  // enough unless an escaped quote comes first.
  std::string read_string() {
    ++pos_;
    const std::size_t quote = text_.find('"', pos_);
    std::string out((quote == NOT_FOUND ? text_.size() : quote) - pos_, '\0');
    std::size_t size = 0;
    const auto room_for = [&out, &size](std::size_t count) {
      if (out.size() - size < count) out.resize(std::max(2 * out.size(), size + count));
    };
    for (;;) {
      const std::size_t run_start = pos_;
      while (text_.size() - pos_ >= 8 && is_plain_string_text(load8(text_.data() + pos_)))
        pos_ += 8;
      while (!at_end() && peek() != '"' && peek() != '\\' &&
             static_cast<unsigned char>(peek()) >= 0x20) {
        ++pos_;
      }
      if (pos_ != run_start) {
        room_for(pos_ - run_start);
        std::memcpy(out.data() + size, text_.data() + run_start, pos_ - run_start);
        size += pos_ - run_start;
      }
      if (at_end()) fail("文字列が閉じられていません", pos_);
      const char c = peek();
      if (c == '"') {
        ++pos_;
        out.resize(size);
        return out;
      }
      if (c != '\\') fail("文字列の中に制御文字があります（エスケープが必要です）", pos_);
      room_for(4);
      size += read_escape(out.data() + size);
    }
  }

  // Decodes one escape into out; returns the number of bytes written.
  std::size_t read_escape(char* out) {
    const std::size_t start = pos_;
    ++pos_;
    if (at_end()) fail("文字列が閉じられていません", pos_);
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        *out = c;
        return 1;
      case 'b':
        *out = '\b';
        return 1;
      case 'f':
        *out = '\f';
        return 1;
      case 'n':
        *out = '\n';
        return 1;
      case 'r':
        *out = '\r';
        return 1;
      case 't':
        *out = '\t';
        return 1;
      case 'u':
        return text::write_utf8(read_unicode_escape(start), out);
      default:
        fail("不正なエスケープです", start);
    }
  }

  // The four hex digits after \u; pos_ stands on the first of them.
  char32_t read_hex4(std::size_t escape_start) {
    const long value = text_.size() - pos_ < 4 ? -1 : hex4(text_.data() + pos_);
    if (value < 0) fail("\\u の後には16進数4桁が必要です", escape_start);
    pos_ += 4;
    return static_cast<char32_t>(value);
  }

  // A lone surrogate has no UTF-8 form; refusing it keeps every string valid UTF-8.
  char32_t read_unicode_escape(std::size_t escape_start) {
    const char32_t first = read_hex4(escape_start);
    if (first >= 0xDC00 && first <= 0xDFFF)
      fail("対になっていないサロゲートのエスケープです", escape_start);
    if (first < 0xD800 || first > 0xDBFF) return first;
    if (!text_.substr(pos_).starts_with("\\u"))
      fail("対になっていないサロゲートのエスケープです", escape_start);
    const std::size_t second_start = pos_;
    pos_ += 2;
    const char32_t second = read_hex4(second_start);
    if (second < 0xDC00 || second > 0xDFFF)
      fail("対になっていないサロゲートのエスケープです", escape_start);
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // Within one object, the first name that repeats an earlier one is reported.
  static void reject_repeated_names(const Object& object) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(object.size());
    for (const auto& member : object) {
      if (!seen.insert(member.first).second) throw DuplicateKeyError(member.first);
    }
  }

  // A repeated name keeps the place of its first occurrence and takes the
  // value of its last.
  static void keep_last_values(Object& object) {
    if (object.size() < 2) return;
    std::unordered_map<std::string_view, std::size_t> first_index;
    first_index.reserve(object.size());
    std::vector<bool> repeated(object.size(), false);
    for (std::size_t i = 0; i < object.size(); ++i) {
      const auto [it, inserted] = first_index.emplace(object[i].first, i);
      if (inserted) continue;
      repeated[i] = true;
      object[it->second].second = std::move(object[i].second);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < object.size(); ++i) {
      if (repeated[i]) continue;
      if (kept != i) object[kept] = std::move(object[i]);
      ++kept;
    }
    object.erase(object.begin() + static_cast<std::ptrdiff_t>(kept), object.end());
  }
};

}  // namespace

Value parse(std::string_view text, DuplicatePolicy policy) {
  return Reader(text, policy).read();
}

}  // namespace zor15::json
