/*
 * Turns a command file into a CommandBatch or a CommandValidationError with a Japanese message.
 * load_and_validate checks the path (no symlink, inside the allowed root, .json extension, regular
 * file, size limit) before parse_command_file reads it and parses it with repeated names refused.
 * validate_document then checks the parsed value top-down: validated_command_list checks the top
 * object, schema version and list size, and validated_command checks each element's fields, with
 * the ids accepted so far passed in to catch repeats. Messages name where the fault lies, such as
 * commands[3].title. preview_text renders a validated batch as text, one line per command.
 */
#include "zor15/commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include "zor15/errors.hpp"
#include "zor15/files.hpp"
#include "zor15/roles.hpp"
#include "zor15/text.hpp"

namespace zor15 {
namespace {

namespace fs = std::filesystem;

// The only action accepted; validated_command stores this constant rather than the parsed text.
constexpr std::string_view ACTION_ADD_CASE = "add_case";
// Counted with text::length on the unstripped title, not in bytes.
constexpr std::size_t TITLE_MAX = 200;

using NameSet = std::set<std::string, std::less<>>;

// ---- validation ------------------------------------------------------------

// Refuses an object whose member names are not exactly the expected ones. The
// sets order names by their UTF-8 bytes, which is the order of code points.
void _expect_exact_fields(const json::Object& value, const NameSet& expected,
                          std::string_view location) {
  // A name repeated in the object counts once here.
  NameSet present;
  for (const auto& [name, member] : value) present.insert(name);
  NameSet absent;
  NameSet extra;
  std::set_difference(expected.begin(), expected.end(), present.begin(), present.end(),
                      std::inserter(absent, absent.end()));
  std::set_difference(present.begin(), present.end(), expected.begin(), expected.end(),
                      std::inserter(extra, extra.end()));
  // Example: expected {id, role} and present {id, x} give absent {role} and extra {x}, so the
  // message ends with （不足=role / 未許可=x）.
  if (absent.empty() && extra.empty()) return;

  std::string details;
  if (!absent.empty()) details = "不足=" + text::join(absent, ",");
  if (!extra.empty())
    details += (details.empty() ? "" : " / ") + ("未許可=" + text::join(extra, ","));
  throw CommandValidationError(std::string(location) + " の項目が不正です（" + details + "）。");
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The whole id against COMMAND_ID_PATTERN: a letter or digit, then 2 to 63 of
// letters, digits, "_" and "-", all ASCII.
bool matches_command_id_pattern(std::string_view id) {
  // The size bounds are tested before front(), so an empty id never reaches it; "ab" fails on
  // length, "-ab" on its first character, "cmd-001" passes.
  if (id.size() < 3 || id.size() > 64 || !is_ascii_alnum(id.front())) return false;
  return std::all_of(id.begin() + 1, id.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

// The member the exact-field test has already vouched for.
const json::Value& member(const json::Value& object, std::string_view name) {
  // Precondition: _expect_exact_fields has passed on this object, as the result of find is
  // dereferenced unchecked.
  return *object.find(name);
}

bool is_string_equal_to(const json::Value& value, std::string_view expected) {
  const std::string* text = value.as_string();
  // A value of another kind gives false rather than throwing.
  return text != nullptr && *text == expected;
}

std::string validated_id(const json::Value& value, const std::string& location,
                         const std::set<std::string, std::less<>>& earlier_ids) {
  const std::string* id = value.as_string();
  if (id == nullptr || !matches_command_id_pattern(*id)) {
    throw CommandValidationError(location + ".id は3〜64文字の英数字・_・-のみ許可します。");
  }
  // earlier_ids holds only the ids of earlier elements, so of two equal ids the first passes and
  // the second is refused.
  if (earlier_ids.contains(*id)) {
    throw CommandValidationError("同じファイル内でIDが重複しています: " + *id);
  }
  return *id;
}

std::string validated_role(const json::Value& value, const std::string& location) {
  const std::string* role = value.as_string();
  if (role == nullptr || !ROLE_BY_ID.contains(*role)) {
    throw CommandValidationError(location + ".role は登録済み14役から選んでください。");
  }
  return *role;
}

// Kind, blankness and length come before the control-character test, so a title
// of a lone line feed is reported as blank.
std::string validated_title(const json::Value& value, const std::string& location) {
  const std::string* title = value.as_string();
  // When the title is not a string, or valid_stripped gives no value, stripped is empty and the
  // title is refused as blank; the || then never reaches text::length with a null title.
  const std::string_view stripped =
      title != nullptr ? text::valid_stripped(*title).value_or("") : "";
  if (stripped.empty() || text::length(*title) > TITLE_MAX) {
    throw CommandValidationError(location + ".title は1〜200文字の文字列にしてください。");
  }
  if (text::has_control_character(*title)) {
    throw CommandValidationError(location + ".title に制御文字は使えません。");
  }
  // The stripped text is what is kept, though the length limit was measured on the whole title.
  return std::string(stripped);
}

ValidatedCommand validated_command(const json::Value& element, std::size_t index,
                                   const std::set<std::string, std::less<>>& earlier_ids) {
  // Elements are numbered from zero, so the first is commands[0].
  const std::string location = "commands[" + std::to_string(index) + "]";
  const json::Object* object = element.as_object();
  if (object == nullptr) {
    throw CommandValidationError(location + " はJSONオブジェクトである必要があります。");
  }
  // Field names are checked before any value, so a missing or extra field is reported ahead of a
  // bad id.
  _expect_exact_fields(*object, {"id", "role", "title", "action", "payload"}, location);

  ValidatedCommand command;
  // Fields are checked in the order id, role, action, title, payload; the first that fails decides
  // the message.
  command.command_id = validated_id(member(element, "id"), location, earlier_ids);
  command.role_id = validated_role(member(element, "role"), location);
  if (!is_string_equal_to(member(element, "action"), ACTION_ADD_CASE)) {
    throw CommandValidationError(location + ".action は add_case のみ許可します。");
  }
  command.action = ACTION_ADD_CASE;
  command.title = validated_title(member(element, "title"), location);
  const json::Object* payload = member(element, "payload").as_object();
  // Only an object with no members passes: {} does, [] and {"a": 1} do not.
  if (payload == nullptr || !payload->empty()) {
    throw CommandValidationError(location + ".payload は空のオブジェクトのみ許可します。");
  }
  return command;
}

const json::Array& validated_command_list(const json::Value& document) {
  const json::Object* top = document.as_object();
  if (top == nullptr) {
    throw CommandValidationError("最上位はJSONオブジェクトである必要があります。");
  }
  _expect_exact_fields(*top, {"schema_version", "commands"}, "最上位");
  if (!is_string_equal_to(member(document, "schema_version"), SCHEMA_VERSION)) {
    throw CommandValidationError("schema_version は " + std::string(SCHEMA_VERSION) +
                                 " のみ許可します。");
  }
  const json::Array* commands = member(document, "commands").as_array();
  if (commands == nullptr || commands->empty()) {
    throw CommandValidationError("commands は1件以上の配列である必要があります。");
  }
  // The limit comes before any command is looked at: a long list is refused at once.
  if (commands->size() > MAX_COMMANDS) {
    throw CommandValidationError("1回に取り込める上限は" + std::to_string(MAX_COMMANDS) +
                                 "件です。");
  }
  // The reference points into document, which must outlive its use.
  return *commands;
}

// ---- command files ---------------------------------------------------------

CommandValidationError read_failure(std::string_view description) {
  // Both I/O failures and parse errors are reported under this one prefix.
  return CommandValidationError("JSONを読み込めません: " + std::string(description));
}

// The type of the entry at path; nothing there gives not_found, refused access throws.
fs::file_type entry_type(const fs::path& path, bool follow_links) {
  std::error_code error;
  const fs::file_status status =
      follow_links ? fs::status(path, error) : fs::symlink_status(path, error);
  if (error && !means_absent(error)) {
    throw fs::filesystem_error("ファイルの種類を確認できません", path, error);
  }
  // A missing path gives not_found, so the first test in load_and_validate lets it through and
  // canonical then reports it.
  return error ? fs::file_type::not_found : status.type();
}

// Whole components: a root named data does not hold data2/x.json; the root
// itself counts as inside.
bool lies_within(const fs::path& file, const fs::path& root) {
  auto file_part = file.begin();
  for (const fs::path& root_part : root) {
    if (root_part.empty()) continue;  // the trailing separator of a folder path
    // Components of file beyond the root are not looked at; running out of file components first
    // means file lies above the root.
    if (file_part == file.end() || !same_file_name(*file_part, root_part)) return false;
    ++file_part;
  }
  return true;
}

fs::path resolved_root(const fs::path& allowed_root) {
  // Made absolute first, so that a root that does not exist is still anchored.
  return fs::weakly_canonical(fs::absolute(expand_user(allowed_root)));
}

bool has_json_extension(const fs::path& path) {
  const std::string name = path_text(path.filename());
  constexpr std::string_view extension = ".json";
  // The name must be longer than the extension, so a file named just ".json" is refused; letters
  // in the name are lowered first, so "A.JSON" passes.
  if (name.size() <= extension.size()) return false;
  return std::equal(extension.begin(), extension.end(), name.end() - extension.size(),
                    [](char wanted, char actual) {
                      return wanted ==
                             (actual >= 'A' && actual <= 'Z' ? actual - 'A' + 'a' : actual);
                    });
}

json::Value parse_command_file(const fs::path& path) {
  std::string bytes;
  try {
    bytes = read_whole_file(path);
  } catch (const std::system_error& error) {
    // Read failures become a CommandValidationError, so callers catch one exception type.
    throw read_failure(describe(error.code()));
  }
  try {
    // The reader tests every object for a repeated name as it closes.
    return json::parse(bytes, json::DuplicatePolicy::reject);
  } catch (const json::DuplicateKeyError& error) {
    // A repeated name is reported by the name itself.
    throw CommandValidationError("JSON内でキーが重複しています: " + error.key());
  } catch (const json::ParseError& error) {
    throw read_failure(error.what());
  }
}

}  // namespace

CommandBatch validate_document(const json::Value& document) {
  const json::Array& elements = validated_command_list(document);
  // The version is taken from the constant, which validated_command_list has already required the
  // document to match.
  CommandBatch batch{std::string(SCHEMA_VERSION), {}};
  std::set<std::string, std::less<>> ids;
  for (std::size_t index = 0; index < elements.size(); ++index) {
    // The id joins the set only after its command passed, so an element is never compared with
    // itself.
    batch.commands.push_back(validated_command(elements[index], index, ids));
    ids.insert(batch.commands.back().command_id);
  }
  return batch;
}

std::string preview_text(const CommandBatch& batch) {
  // Example: two commands give "schema: …", "件数: 2", a blank line, then one "id | role | action |
  // title" line each.
  std::string text =
      "schema: " + batch.schema_version + "\n件数: " + std::to_string(batch.commands.size()) + "\n";
  for (const ValidatedCommand& command : batch.commands) {
    text += "\n" + command.command_id + " | " + command.role_id + " | " + command.action + " | " +
            command.title;
  }
  return text;
}

CommandBatch load_and_validate(const fs::path& path, std::optional<fs::path> allowed_root) {
  const fs::path expanded = expand_user(path);
  // The link test is made on the unresolved path, before canonical would follow the link.
  if (entry_type(expanded, false) == fs::file_type::symlink) {
    throw CommandValidationError("シンボリックリンクは読み込めません。");
  }
  std::error_code error;
  const fs::path resolved = fs::canonical(expanded, error);
  if (error) {
    throw CommandValidationError("JSONファイルのパスを確認できません: " + describe(error));
  }
  // The root test uses the resolved path, so ".." or links in parent folders cannot lead outside
  // the root.
  if (allowed_root && !lies_within(resolved, resolved_root(*allowed_root))) {
    throw CommandValidationError("許可されたフォルダー外のファイルは読み込めません。");
  }
  if (!has_json_extension(resolved)) {
    throw CommandValidationError("拡張子 .json の通常ファイルのみ読み込めます。");
  }
  // After resolving, the target must be a regular file when followed and must not itself be a
  // link.
  if (entry_type(resolved, true) != fs::file_type::regular ||
      entry_type(resolved, false) == fs::file_type::symlink) {
    throw CommandValidationError("通常のJSONファイルを指定してください。");
  }
  // The size is checked before any byte is read.
  if (fs::file_size(resolved) > MAX_FILE_BYTES) {
    throw CommandValidationError("JSONファイルは1MiB以下にしてください。");
  }
  return validate_document(parse_command_file(resolved));
}

}  // namespace zor15
