// The JSON reader and the command validation on any bytes. Beyond the
// sanitizers, a read that succeeds must give valid UTF-8 strings, the same
// value under both duplicate policies, and the same value again when written
// back out and read once more.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "zor15/commands.hpp"
#include "zor15/json.hpp"
#include "zor15/text.hpp"

namespace {

using zor15::json::Array;
using zor15::json::DuplicatePolicy;
using zor15::json::Object;
using zor15::json::Value;

// Aborting is how a failed property reaches the fuzzer: the abort is reported as a crash, together
// with the input that caused it.
void check(bool condition) {
  if (!condition) std::abort();
}

// NaN equals NaN here: the question is whether the reader kept the value.
bool same(const Value& a, const Value& b) {
  // Different variant alternatives are different kinds, so a number never matches a string or
  // null, and equal indexes make the get calls on b below valid.
  if (a.data.index() != b.data.index()) return false;
  if (const auto* x = std::get_if<double>(&a.data)) {
    const double y = std::get<double>(b.data);
    // signbit tells 0.0 from -0.0, which == alone counts as equal, so reading "-0" and writing it
    // back must give -0 again.
    return (std::isnan(*x) && std::isnan(y)) || (*x == y && std::signbit(*x) == std::signbit(y));
  }
  if (const auto* x = a.as_array()) {
    const Array& y = *b.as_array();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const auto* x = a.as_object()) {
    const Object& y = *b.as_object();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      // Members are compared position by position, so the same names in another order count as
      // different values.
      if ((*x)[i].first != y[i].first || !same((*x)[i].second, y[i].second)) return false;
    }
    return true;
  }
  // Only null, bool and string are left here, and the Value's own equality decides them.
  return a == b;
}

void write_string(std::string& out, const std::string& s) {
  // Every string and object name written passes through here, so this is where each string a read
  // gives is checked for valid UTF-8.
  check(zor15::text::is_valid_utf8(s));
  out.push_back('"');
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(hex[(c >> 4) & 0xF]);
      out.push_back(hex[c & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void write_number(std::string& out, double d) {
  if (std::isnan(d)) {
    // NaN and the infinities are written as bare words, so a value holding one passes the round
    // trip only if the reader takes these words back.
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
  } else {
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back to the same double, which
    // lets the round trip demand exact equality.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    out.append(buffer, result.ptr);
  }
}

// Nesting is at most the reader's limit, so recursion is safe here.
void write(std::string& out, const Value& v) {
  // Kinds are tried as null, bool, number, string, array; whatever is left is taken as an object.
  if (v.is_null()) {
    out += "null";
  } else if (const auto* b = std::get_if<bool>(&v.data)) {
    out += *b ? "true" : "false";
  } else if (const auto* d = std::get_if<double>(&v.data)) {
    write_number(out, *d);
  } else if (const auto* s = v.as_string()) {
    write_string(out, *s);
  } else if (const auto* a = v.as_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i > 0) out.push_back(',');
      write(out, (*a)[i]);
    }
    out.push_back(']');
  } else {
    const Object& o = *v.as_object();
    out.push_back('{');
    for (std::size_t i = 0; i < o.size(); ++i) {
      if (i > 0) out.push_back(',');
      write_string(out, o[i].first);
      out.push_back(':');
      write(out, o[i].second);
    }
    out.push_back('}');
  }
}

// The three ends of a parse; any exception other than these two escapes read and is reported by
// the fuzzer.
enum class Outcome { value, parse_error, duplicate };

// value is set only on success and stays empty after either error.
Outcome read(std::string_view text, DuplicatePolicy policy, std::optional<Value>& value) {
  try {
    value = zor15::json::parse(text, policy);
    return Outcome::value;
  } catch (const zor15::json::ParseError&) {
    return Outcome::parse_error;
  } catch (const zor15::json::DuplicateKeyError&) {
    return Outcome::duplicate;
  }
}

void check_round_trip(const Value& value) {
  std::string written;
  write(written, value);
  std::optional<Value> again;
  // The text is read back under reject, so this also demands that no object in the value still
  // holds a repeated name.
  check(read(written, DuplicatePolicy::reject, again) == Outcome::value);
  check(same(value, *again));
}

void check_validation(const Value& value) {
  try {
    const zor15::CommandBatch batch = zor15::validate_document(value);
    // A batch that passes must hold from one to MAX_COMMANDS commands, and its preview must stay
    // valid UTF-8.
    check(!batch.commands.empty() && batch.commands.size() <= zor15::MAX_COMMANDS);
    check(zor15::text::is_valid_utf8(zor15::preview_text(batch)));
  } catch (const zor15::CommandValidationError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes are viewed, not copied; they need not be valid UTF-8 or end in a terminator.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Value> strict;
  std::optional<Value> lenient;
  const Outcome strict_outcome = read(text, DuplicatePolicy::reject, strict);
  const Outcome lenient_outcome = read(text, DuplicatePolicy::last_wins, lenient);
  // last_wins must never report a repeated name.
  check(lenient_outcome != Outcome::duplicate);
  // Up to the first repeated name both policies read alike.
  if (strict_outcome == Outcome::parse_error) check(lenient_outcome == Outcome::parse_error);
  // A strict success means no name repeats, so both policies must give the same value.
  if (strict_outcome == Outcome::value) check(lenient && same(*strict, *lenient));
  // The lenient value is the one round-tripped, as it also exists when the strict read stopped at
  // a repeated name.
  if (lenient) check_round_trip(*lenient);
  // Validation takes the strict value, the one command files are read with.
  if (strict) check_validation(*strict);
  return 0;
}
