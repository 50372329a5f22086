#pragma once
// The strict JSON reader: RFC 8259 plus NaN, Infinity and -Infinity as numbers,
// strict UTF-8 without a leading byte-order mark, members in document order,
// limited nesting read with an explicit stack.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zor15::json {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // members in document order

struct Value {
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> data{nullptr};

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  Value(double d) : data(d) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  bool is_bool() const { return std::holds_alternative<bool>(data); }
  bool is_number() const { return std::holds_alternative<double>(data); }
  bool is_string() const { return std::holds_alternative<std::string>(data); }
  bool is_array() const { return std::holds_alternative<Array>(data); }
  bool is_object() const { return std::holds_alternative<Object>(data); }

  // Null when the value is of another kind.
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }

  // The first member of that name in an object; null when absent or not an object.
  const Value* find(std::string_view name) const;

  bool operator==(const Value&) const = default;
};

// What to do when one object repeats a member name.
enum class DuplicatePolicy {
  reject,     // refuse at the object's closing brace (objects checked in closing order)
  last_wins,  // keep the later member's value
};

// The deepest nesting of arrays and objects the reader accepts.
inline constexpr std::size_t MAX_DEPTH = 512;

// Any refusal of the text; what() is a Japanese description with line and column,
// "3行12列: ...". Both count from 1; lines end at line feeds and the column
// counts characters (code points), not bytes.
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& description, std::size_t line, std::size_t column);
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::size_t line_;
  std::size_t column_;
};

// A repeated member name under DuplicatePolicy::reject; key() is the name as
// decoded, what() "キーが重複しています: {key}".
class DuplicateKeyError : public std::runtime_error {
 public:
  explicit DuplicateKeyError(std::string key);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

Value parse(std::string_view text, DuplicatePolicy policy = DuplicatePolicy::reject);

}  // namespace zor15::json
