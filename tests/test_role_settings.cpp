/*
 * Checks how the role settings loader turns a JSON file into the role table. Each case writes a
 * file into a temporary folder, calls load_role_presets on it, and compares either the returned
 * table or the message of the thrown RoleSettingsError. Expected tables are the default presets
 * with only the row at index 1 replaced, so a valid file changes just that one role. Further tests
 * cover paths that are absent, not regular files, or links: those give back the defaults. A folder
 * that cannot be examined lets a filesystem error pass through.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "zor15/files.hpp"
#include "zor15/roles.hpp"

namespace {
using zor15::testing::repeat;
namespace fs = std::filesystem;
using zor15::DEFAULT_ROLE_PRESETS;
using zor15::RolePreset;
using zor15::RoleSettingsError;
using zor15::testing::TempDir;
using zor15::testing::write_file;

// Only the start of a read failure is fixed, because the loader appends the reader's own
// description after it; outcome() cuts that description off before comparing.
const std::string READ_FAILURE = "役割設定を読み込めません: ";
// The remaining messages are compared whole. A case therefore matches only if no earlier rule
// fired first, which is how the table checks the order of the rules.
const std::string TOP_LEVEL = "役割設定の最上位は role_00 だけにしてください。";
const std::string ROLE_00 = "role_00 は display_name と description だけにしてください。";
const std::string DISPLAY_NAME = "display_name は1〜40文字の通常テキストにしてください。";
const std::string DESCRIPTION = "description は1〜200文字の通常テキストにしてください。";

// A settings file whose two values are written as given (JSON text, quotes included).
std::string settings(const std::string& display_name, const std::string& description) {
  // Values are spliced in without quoting, so a caller can pass non-string JSON such as true, null
  // or NaN as well as quoted text; settings(quoted("a"), "null") gives a role_00 whose description
  // is null.
  return R"({"role_00": {"display_name": )" + display_name + R"(, "description": )" + description +
         "}}";
}

// Adds the JSON quotes only and escapes nothing, so a backslash sequence in the argument reaches
// the file as a JSON escape.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The default table with role 00 renamed.
std::vector<RolePreset> customised(const std::string& display_name,
                                   const std::string& description) {
  std::vector<RolePreset> roles = DEFAULT_ROLE_PRESETS;
  // Index 1 is the unit-00 row of the default table. Its role_id stays fixed, and only its two
  // texts come from the file.
  roles[1] = RolePreset{"unit-00", display_name, description};
  return roles;
}

// One row of the table-driven test: name labels the trace and file is written as it stands.
struct SettingsCase {
  const char* name;
  std::string file;
  // Either the roles expected, or the message; a message ending in ": " is the
  // start of a read failure followed by the reader's description.
  std::vector<RolePreset> roles;
  // Empty when the load is expected to succeed, in which case roles holds the full expected table.
  std::string message;
};

// Reduces a load to one string so that a single EXPECT_EQ covers both outcomes. A success is
// tagged by whether the table matches; an error becomes its message, cut back to c.message when
// that is a read-failure prefix which the real message extends.
std::string outcome(const fs::path& path, const SettingsCase& c) {
  try {
    const std::vector<RolePreset> roles = zor15::load_role_presets(path);
    return roles == c.roles ? "(expected roles)" : "(other roles)";
  } catch (const RoleSettingsError& error) {
    const std::string message = error.what();
    // The size check demands a non-empty description after the prefix, so a bare prefix with
    // nothing after it is compared whole and fails.
    if (c.message.ends_with(": ") && message.starts_with(c.message) &&
        message.size() > c.message.size()) {
      return c.message;
    }
    return message;
  }
}

TEST(LoadRolePresets, AppliesTheSettingsFileRulesInOrder) {
  const std::string name = quoted("営業担当");
  const std::string description = quoted("顧客訪問の段取り");
  const std::vector<RolePreset> sales = customised("営業担当", "顧客訪問の段取り");
  const std::string forty = repeat("名", 40);
  // Cases run in the listed order; "both values bad" expecting the display_name message shows
  // display_name is checked before description.
  const std::vector<SettingsCase> cases = {
      {"plain settings", settings(name, description), sales, ""},
      // read failures
      {"empty file", "", {}, READ_FAILURE},
      {"text after the value", settings(name, description) + " x", {}, READ_FAILURE},
      {"invalid UTF-8", settings(quoted("\xff\xfe"), description), {}, READ_FAILURE},
      {"byte-order mark", "\xef\xbb\xbf" + settings(name, description), {}, READ_FAILURE},
      {"deep nesting", repeat("[", 100000), {}, READ_FAILURE},
      {"raw tab inside a string", settings(quoted("営業\t担当"), description), {}, READ_FAILURE},
      // the shape
      {"array top level", "[" + settings(name, description) + "]", {}, TOP_LEVEL},
      {"member beside role_00", R"({"role_00": {}, "role_01": {}})", {}, TOP_LEVEL},
      {"empty top level", "{}", {}, TOP_LEVEL},
      {"role_00 as array", R"({"role_00": ["営業担当", "顧客訪問"]})", {}, ROLE_00},
      {"third member in role_00",
       R"({"role_00": {"display_name": "a", "description": "b", "role_id": "x"}})",
       {},
       ROLE_00},
      {"display_name missing", R"({"role_00": {"description": "b"}})", {}, ROLE_00},
      // repeated names: the later member counts
      {"repeated role_00",
       R"({"role_00": {"display_name": 1}, "role_00": {"display_name": "後", "description": "説明"}})",
       customised("後", "説明"), ""},
      {"repeated display_name, later one used",
       R"({"role_00": {"display_name": "前", "description": "説明", "display_name": "後"}})",
       customised("後", "説明"), ""},
      {"repeated display_name, later one tested",
       R"({"role_00": {"display_name": "前", "description": "説明", "display_name": ""}})",
       {},
       DISPLAY_NAME},
      // lengths, stripping and control characters
      {"spaces around are stripped", settings(quoted("  営業担当\u3000"), quoted(" 説明 ")),
       customised("営業担当", "説明"), ""},
      {"40 code points", settings(quoted(forty), description),
       customised(forty, "顧客訪問の段取り"), ""},
      {"41 code points", settings(quoted(forty + "名"), description), {}, DISPLAY_NAME},
      {"40 code points and a trailing space",
       settings(quoted(forty + " "), description),
       {},
       DISPLAY_NAME},
      {"escaped tab at the start", settings(quoted("\\t営業担当"), description), {}, DISPLAY_NAME},
      {"escaped line break at the end", settings(name, quoted("説明\\n")), {}, DESCRIPTION},
      {"escaped U+001F inside", settings(name, quoted("説\\u001f明")), {}, DESCRIPTION},
      {"ideographic space only", settings(quoted("\u3000\u3000"), description), {}, DISPLAY_NAME},
      {"blank description", settings(name, quoted(" ")), {}, DESCRIPTION},
      {"both values bad", settings(quoted(""), quoted("")), {}, DISPLAY_NAME},
      {"NaN", settings("NaN", description), {}, DISPLAY_NAME},
      {"Infinity", settings(name, "-Infinity"), {}, DESCRIPTION},
      {"true", settings("true", description), {}, DISPLAY_NAME},
      {"null", settings(name, "null"), {}, DESCRIPTION},
      {"object", settings(R"({"text": "営業"})", description), {}, DISPLAY_NAME},
      {"200 Japanese characters", settings(name, quoted(repeat("説", 200))),
       customised("営業担当", repeat("説", 200)), ""},
      {"201 Japanese characters", settings(name, quoted(repeat("説", 201))), {}, DESCRIPTION},
      {"another role's name", settings(quoted("主統括"), description),
       customised("主統括", "顧客訪問の段取り"), ""},
  };
  // One folder for all cases: the same path is rewritten for each case, so nothing from an earlier
  // case is meant to remain.
  const TempDir dir;
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "role-settings.json";
    write_file(path, c.file);
    EXPECT_EQ(outcome(path, c), c.message.empty() ? "(expected roles)" : c.message);
  }
}

// Each path here has no regular file behind it, and each must give back the default table rather
// than an error.
TEST(LoadRolePresets, UsesTheDefaultsWhenNoRegularFileIsThere) {
  const TempDir dir;
  fs::create_directory(dir / "folder");
  // Links where the system lets the test make them (not on Wine, nor on
  // Windows without the privilege): then the names are simply missing.
  std::error_code no_links;
  // The error_code overloads keep a failed link creation silent; the name then simply does not
  // exist, which also has to give the defaults.
  fs::create_symlink(dir / "missing.json", dir / "dangling.json", no_links);
  fs::create_symlink(dir / "loop.json", dir / "loop.json", no_links);
  write_file(dir / "file", "{}");
  for (const std::optional<fs::path>& path :
       {std::optional<fs::path>{}, std::optional(dir / "missing.json"),
        std::optional(dir / "folder"), std::optional(dir / "dangling.json"),
        std::optional(dir / "loop.json"), std::optional(dir / "file" / "below.json")}) {
    // The empty optional stands for no configured path at all.
    SCOPED_TRACE(path ? zor15::path_text(*path) : "(no path)");
    EXPECT_EQ(zor15::load_role_presets(path), DEFAULT_ROLE_PRESETS);
  }
}

TEST(LoadRolePresets, ReadsThroughALinkToARegularFile) {
  const TempDir dir;
  write_file(dir / "real.json", settings(quoted("営業"), quoted("説明")));
  std::error_code error;
  // A link that resolves to a regular file is read like the file itself.
  fs::create_symlink(dir / "real.json", dir / "role-settings.json", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_EQ(zor15::load_role_presets(dir / "role-settings.json"), customised("営業", "説明"));
}

TEST(LoadRolePresets, PassesAFolderThatCannotBeExamined) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder without any rights is a POSIX permission";
#endif
  const TempDir dir;
  fs::create_directory(dir / "locked");
  write_file(dir / "locked" / "role-settings.json", "{}");
  // With no permissions the file inside cannot be looked up, and the loader must let
  // fs::filesystem_error escape instead of falling back to the defaults.
  fs::permissions(dir / "locked", fs::perms::none);
  const zor15::testing::PermissionsBind bind;  // also as the superuser
  EXPECT_THROW(zor15::load_role_presets(dir / "locked" / "role-settings.json"),
               fs::filesystem_error);
}

}  // namespace
