/*
 * Builds the fixed role table and an id-keyed index of it, and reads an optional JSON settings
 * file that may replace only the "unit-00" entry's display name and description. load_role_presets
 * checks the path, reads the bytes and hands them to role_presets_from_text. That function parses
 * with later duplicates winning, demands exactly the expected members at both levels, and
 * validates each text. It returns a copy of the default table with that one entry replaced. Parse,
 * read and rule failures surface as RoleSettingsError; trouble examining the path other than
 * absence passes as filesystem_error.
 */
#include "zor15/roles.hpp"

#include <set>
#include <system_error>

#include "zor15/errors.hpp"
#include "zor15/files.hpp"
#include "zor15/json.hpp"
#include "zor15/text.hpp"

namespace zor15 {

const std::vector<RolePreset> DEFAULT_ROLE_PRESETS = {
    {"main", "主統括", "全体方針、優先順位、役割分担、完了条件を整理する担当プリセット"},
    {"unit-00", "自由任務", "ご自身の最重要任務を自由に設定・変更してください"},
    {"unit-01", "01", "指令整理・進行管理"},
    {"unit-02", "02", "事業実行・制作"},
    {"unit-03", "03", "安全・保守"},
    {"unit-04", "04", "顧客対応・期限管理"},
    {"unit-05", "05", "調査・反証・採算"},
    {"unit-06", "06", "検証・記録・引継ぎ"},
    {"unit-07", "07", "全指令棚卸し・完了管理"},
    {"unit-08", "08", "資金調達・融資相談"},
    {"quota", "ZOR省利用枠統括", "消費点検・dot集約設計・安全検証"},
    {"team-1", "第1部隊", "第1部隊の役割プリセット"},
    {"team-2", "第2部隊", "第2部隊の役割プリセット"},
    {"team-3", "第3部隊", "第3部隊の役割プリセット"},
};

namespace {

std::map<std::string, RolePreset, std::less<>> build_role_map() {
  std::map<std::string, RolePreset, std::less<>> by_id;
  // emplace keeps the first entry for a repeated id; the table's ids are all distinct, so the map
  // holds all 14 roles.
  for (const RolePreset& role : DEFAULT_ROLE_PRESETS) by_id.emplace(role.role_id, role);
  return by_id;
}

}  // namespace

// Defined after the table: both live in this file, so the table is built first.
const std::map<std::string, RolePreset, std::less<>> ROLE_BY_ID = build_role_map();

const std::string& role_name(std::string_view role_id) {
  // at takes only the key type, so the view is copied into a string; an id outside the table, such
  // as "unit-09", throws std::out_of_range.
  return ROLE_BY_ID.at(std::string(role_id)).display_name;
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view CUSTOM_ROLE_ID = "unit-00";
constexpr std::size_t DISPLAY_NAME_MAX = 40;
constexpr std::size_t DESCRIPTION_MAX = 200;

RoleSettingsError read_failure(std::string_view description) {
  return RoleSettingsError("役割設定を読み込めません: " + std::string(description));
}

// A missing settings file is the normal case; refused access is not hidden.
bool regular_file_at(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // When the error means absence, the status carries no regular type, so the function returns
  // false and the caller falls back to the defaults.
  if (error && !means_absent(error)) {
    throw fs::filesystem_error("役割設定ファイルを確認できません", path, error);
  }
  return status.type() == fs::file_type::regular;
}

std::set<std::string_view> member_names(const json::Object& object) {
  std::set<std::string_view> names;
  for (const auto& [name, value] : object) names.insert(name);
  return names;
}

bool has_exactly(const json::Value& value, const std::set<std::string_view>& expected) {
  const json::Object* object = value.as_object();
  // Comparing whole name sets refuses a missing member and an extra one alike; a value that is not
  // an object fails as well.
  return object != nullptr && member_names(*object) == expected;
}

// The stripped text of a settings value, or a refusal naming the member.
std::string settings_text(const json::Value& value, std::string_view label, std::size_t maximum) {
  // A number, null or object gives nullptr here and gets the same refusal as an over-long or blank
  // string.
  const std::string* raw = value.as_string();
  // The limit counts the text as written; what is kept is the stripped text.
  if (raw != nullptr && text::length(*raw) <= maximum && !text::has_control_character(*raw) &&
      !text::is_blank(*raw)) {
    return text::strip(*raw);
  }
  throw RoleSettingsError(std::string(label) + " は1〜" + std::to_string(maximum) +
                          "文字の通常テキストにしてください。");
}

json::Value parse_settings(std::string_view bytes) {
  try {
    // A repeated name is no error in the settings file: the reader keeps the
    // later value only, so each name below is found once.
    return json::parse(bytes, json::DuplicatePolicy::last_wins);
  } catch (const json::ParseError& error) {
    // Malformed bytes reach the caller only as RoleSettingsError, carrying the parser's own
    // message.
    throw read_failure(error.what());
  }
}

}  // namespace

std::vector<RolePreset> role_presets_from_text(std::string_view text) {
  const json::Value document = parse_settings(text);
  // For example, {"role_00": {...}, "extra": 1} is refused here, before role_00's contents are
  // looked at.
  if (!has_exactly(document, {"role_00"})) {
    throw RoleSettingsError("役割設定の最上位は role_00 だけにしてください。");
  }
  // find cannot come back empty: has_exactly has just shown the member is present.
  const json::Value& role_00 = *document.find("role_00");
  if (!has_exactly(role_00, {"display_name", "description"})) {
    throw RoleSettingsError("role_00 は display_name と description だけにしてください。");
  }
  // display_name is checked first, so when both values are bad the message names display_name.
  std::string display_name =
      settings_text(*role_00.find("display_name"), "display_name", DISPLAY_NAME_MAX);
  std::string description =
      settings_text(*role_00.find("description"), "description", DESCRIPTION_MAX);

  // The copy keeps every other role and unit-00's position. The moves are used once, because only
  // one id matches.
  std::vector<RolePreset> roles = DEFAULT_ROLE_PRESETS;
  for (RolePreset& role : roles) {
    if (role.role_id == CUSTOM_ROLE_ID) {
      role = RolePreset{role.role_id, std::move(display_name), std::move(description)};
    }
  }
  return roles;
}

std::vector<RolePreset> load_role_presets(std::optional<fs::path> settings_path) {
  // No path, a missing file, or a directory at the path all give the default table unchanged.
  if (!settings_path || !regular_file_at(*settings_path)) return DEFAULT_ROLE_PRESETS;
  std::string bytes;
  try {
    bytes = read_whole_file(*settings_path);
  } catch (const std::system_error& error) {
    // A read failure becomes RoleSettingsError with the error code's description.
    throw read_failure(describe(error.code()));
  }
  return role_presets_from_text(bytes);
}

}  // namespace zor15
