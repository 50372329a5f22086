// The window as a whole: title and size, header, notebook, the roles tab, the
// roles in force, and the start inside quiet hours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_gui_support.hpp"
#include "zor15/files.hpp"
#include "zor15/safety.hpp"

namespace zor15::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Builds the rows the roles tab is expected to hold, in the tree's column order (id, display name,
// description), so they compare directly with `Window::rows`.
Rows role_rows(const std::vector<RolePreset>& roles) {
  Rows rows;
  for (const RolePreset& role : roles)
    rows.push_back({role.role_id, role.display_name, role.description});
  return rows;
}

// `option` is a `const char*` because `Window::cget` takes one. `PackCase` below uses a string
// because `manager_option` takes one.
struct OptionCase {
  std::string widget;
  const char* option;
  std::string expected;
};

struct PackCase {
  std::string widget;
  std::string option;
  std::string expected;
};

using WindowLayout = WindowTest;

TEST_F(WindowLayout, TitleSizeHeaderNotebookAndRolesTab) {
  create_database();
  open();
  Window& w = window();

  EXPECT_EQ(w.eval({"wm", "title", "."}), "ZOR 1.5 オフライン配布版");
  EXPECT_EQ(w.eval({"wm", "minsize", "."}), "820 560");
  // Tk sets the real geometry only once pending idle work has run, so the window is updated before
  // its size is read.
  w.eval({"update"});
  // Only the size prefix is checked, because the position after "+" depends on the window manager.
  EXPECT_EQ(w.eval({"wm", "geometry", "."}).rfind("1000x680+", 0), 0u)
      << w.eval({"wm", "geometry", "."});

  const OptionCase options[] = {
      {".header", "-padding", "14"},
      {".header.title", "-text", "ZOR 1.5"},
      {".header.notice", "-text",
       "AI未接続｜14役は役割プリセット｜外部操作なし｜コマンドは確認後に一括取込"},
      {".header.notice", "-foreground", "#8a3b12"},
      {".nb.cases", "-padding", "12"},
      {".nb.commands", "-padding", "12"},
      {".nb.roles", "-padding", "12"},
      {".nb.roles.note", "-text",
       "以下は処理担当を分類する固定ラベルです。自動実行する14個のAIではありません。"},
      {ROLES_TREE, "-show", "headings"},
  };
  for (const auto& [widget, option, expected] : options) {
    EXPECT_EQ(w.cget(widget, option), expected) << widget << " " << option;
  }
  // The family is one list element, so its spaces do not split it.
  EXPECT_EQ(w.texts(tk::eval(w.tcl(), {".header.title", "cget", "-font"})),
            (std::vector<std::string>{"Yu Gothic UI", "22", "bold"}));

  const PackCase packing[] = {
      {".header", "-fill", "x"},
      {".header.title", "-anchor", "w"},
      {".header.notice", "-anchor", "w"},
      {".header.notice", "-pady", "4 0"},
      {".nb", "-fill", "both"},
      {".nb", "-expand", "1"},
      {".nb", "-padx", "14"},
      {".nb", "-pady", "0 14"},
      {".nb.roles.note", "-anchor", "w"},
      {".nb.roles.note", "-pady", "0 8"},
      {ROLES_TREE, "-fill", "both"},
      {ROLES_TREE, "-expand", "1"},
  };
  for (const auto& [widget, option, expected] : packing) {
    EXPECT_EQ(w.manager_option("pack", widget, option), expected) << widget << " " << option;
  }
  // `pack slaves` lists the widgets in packing order, so this also proves the header is packed
  // above the notebook.
  EXPECT_EQ(w.list({"pack", "slaves", "."}), (std::vector<std::string>{".header", ".nb"}));
  EXPECT_EQ(w.list({"pack", "slaves", ".header"}),
            (std::vector<std::string>{".header.title", ".header.notice"}));

  const std::vector<std::pair<std::string, std::string>> classes = {
      {".header", "TFrame"},    {".header.title", "TLabel"}, {".header.notice", "TLabel"},
      {".nb", "TNotebook"},     {".nb.cases", "TFrame"},     {".nb.roles.note", "TLabel"},
      {ROLES_TREE, "Treeview"},
  };
  for (const auto& [widget, expected] : classes) {
    EXPECT_EQ(w.eval({"winfo", "class", widget}), expected) << widget;
  }

  // The tabs in order, the first one showing.
  const std::vector<std::string> tabs = w.list({".nb", "tabs"});
  // This is an ASSERT because the loop below indexes `texts` by tab position, and a longer tab
  // list would read past the three labels.
  ASSERT_EQ(tabs, (std::vector<std::string>{".nb.cases", ".nb.commands", ".nb.roles"}));
  const char* texts[] = {"案件", "JSONコマンド", "14役プリセット"};
  for (std::size_t index = 0; index < tabs.size(); ++index) {
    EXPECT_EQ(w.eval({".nb", "tab", tabs[index], "-text"}), texts[index]);
  }
  EXPECT_EQ(w.eval({".nb", "select"}), ".nb.cases");

  // The roles tab: three columns, then the fourteen roles in table order.
  EXPECT_EQ(w.list({ROLES_TREE, "cget", "-columns"}),
            (std::vector<std::string>{"id", "name", "description"}));
  const std::tuple<const char*, const char*, const char*> columns[] = {
      {"id", "ID", "130"}, {"name", "表示名", "180"}, {"description", "説明", "450"}};
  for (const auto& [column, heading, width] : columns) {
    EXPECT_EQ(w.eval({ROLES_TREE, "heading", column, "-text"}), heading);
    EXPECT_EQ(w.eval({ROLES_TREE, "column", column, "-width"}), width);
    EXPECT_EQ(w.eval({ROLES_TREE, "column", column, "-anchor"}), "w");
  }
  // `open()` points at a settings path where nothing exists, so the defaults apply and no warning
  // box appears.
  EXPECT_EQ(w.rows(ROLES_TREE), role_rows(DEFAULT_ROLE_PRESETS));
  EXPECT_TRUE(w.boxes().empty());
}

// ---- The roles in force ----------------------------------------------------

struct SettingsCase {
  const char* name;
  const char* file;                  // nullptr: nothing at the settings path
  const char* warning;               // the refusal's message; nullptr: no box
  std::vector<std::string> unit_00;  // the unit-00 row of the roles tab
  const char* shared_name;           // a display name two roles share, or nullptr
  const char* shared_name_role;      // the role that name picks
};

// Lets googletest print a parameter by its case name in failure output and test listings.
void PrintTo(const SettingsCase& value, std::ostream* out) {
  *out << value.name;
}

// An empty `warning` means a box is expected but its text comes from the settings reader at run
// time. "Renamed" checks that ASCII and full-width spaces around both fields are trimmed.
const SettingsCase SETTINGS_CASES[] = {
    {"NoFile",
     nullptr,
     nullptr,
     {"unit-00", "自由任務", "ご自身の最重要任務を自由に設定・変更してください"},
     nullptr,
     nullptr},
    {"Renamed",
     R"({"role_00": {"description": " 新規事業の企画 ", "display_name": "　企画室　"}})",
     nullptr,
     {"unit-00", "企画室", "新規事業の企画"},
     nullptr,
     nullptr},
    {"NotJson",
     "{",
     "",
     {"unit-00", "自由任務", "ご自身の最重要任務を自由に設定・変更してください"},
     nullptr,
     nullptr},
    {"WrongTopLevel",
     "[]",
     "役割設定の最上位は role_00 だけにしてください。",
     {"unit-00", "自由任務", "ご自身の最重要任務を自由に設定・変更してください"},
     nullptr,
     nullptr},
    {"SharesTheFirstName",
     R"({"role_00": {"display_name": "主統括", "description": "二つ目"}})",
     nullptr,
     {"unit-00", "主統括", "二つ目"},
     "主統括",
     "unit-00"},
    {"SharesALaterName",
     R"({"role_00": {"display_name": "01", "description": "三つ目"}})",
     nullptr,
     {"unit-00", "01", "三つ目"},
     "01",
     "unit-01"},
};

class RolesInForce : public WindowTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(RolesInForce, FillTheRolesTabTheComboboxAndTheLookups) {
  const SettingsCase& c = GetParam();
  const fs::path settings = temp("role-settings.json");
  // For "NoFile" nothing is written, so the settings path does not exist.
  if (c.file) write_file(settings, c.file);
  create_database();
  const Zor15App& app = open(settings);
  Window& w = window();

  if (!c.warning) {
    EXPECT_TRUE(w.boxes().empty());
  } else {
    // The reader's own description of the failure is part of the message.
    std::string message = c.warning;
    // The expected message is taken from `load_role_presets` itself. If that call throws nothing,
    // `message` stays empty and the prefix check fails.
    if (message.empty()) {
      try {
        load_role_presets(settings);
      } catch (const RoleSettingsError& refusal) {
        message = refusal.what();
      }
      ASSERT_EQ(message.rfind("役割設定を読み込めません: ", 0), 0u) << message;
    }
    // The app appends a second line saying it starts with the defaults.
    EXPECT_EQ(w.boxes(), Boxes{box("warning", "役割設定", message + "\n既定値で起動します。")});
  }

  const Rows rows = w.rows(ROLES_TREE);
  // This is an ASSERT because rows 0 to 13 are indexed below; row 1 is unit-00, since the table's
  // first row is another role.
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[1], c.unit_00);
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (index == 1) continue;
    EXPECT_EQ(rows[index], role_rows(DEFAULT_ROLE_PRESETS)[index]);
  }

  std::vector<std::string> names;
  for (const std::vector<std::string>& row : rows) names.push_back(row[1]);
  // The combobox offers exactly the display names, in table order, including a renamed unit-00.
  EXPECT_EQ(w.list({ROLE_COMBO, "cget", "-values"}), names);
  EXPECT_EQ(app.role_name_by_id().size(), 14u);
  EXPECT_EQ(app.role_name_by_id().at("unit-00"), c.unit_00[1]);
  if (c.shared_name) {
    // Two roles share one display name, so the name-keyed map holds 13 entries. The case states
    // which role that name resolves to.
    EXPECT_EQ(app.role_by_name().size(), 13u);
    EXPECT_EQ(app.role_by_name().at(c.shared_name), c.shared_name_role);
  } else {
    EXPECT_EQ(app.role_by_name().size(), 14u);
  }
}

// Each case's name becomes the test name suffix, so case names must be valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Settings, RolesInForce, ::testing::ValuesIn(SETTINGS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

using DefaultSettingsPath = WindowTest;

TEST_F(DefaultSettingsPath, IsReadOnlyWhenNoPathIsGiven) {
  const fs::path folder = temp("work");
  fs::create_directories(folder);
  write_file(folder / "role-settings.json",
             R"({"role_00": {"display_name": "作業場", "description": "既定の場所"}})");
  // The process's working directory is changed so that a default path resolved against it lands on
  // the file written above.
  fs::current_path(folder);
#ifdef ZOR15_PACKAGED
  // The distributed executable looks beside itself instead.
  EXPECT_EQ(Zor15App::_default_role_settings_path(),
            zor15::executable_path().parent_path() / "role-settings.json");
  // In packaged builds the working-directory checks below do not apply, so the test ends here.
  return;
#endif
  EXPECT_EQ(Zor15App::_default_role_settings_path(), folder / "role-settings.json");
  create_database();

  // An explicit path takes precedence over the working-directory file even when nothing exists
  // there, so unit-00 keeps its default name.
  open(temp("absent.json"));  // a given path wins, even where nothing is
  EXPECT_EQ(window().rows(ROLES_TREE)[1][1], "自由任務");
  close();
  // `close()` drops the app but leaves its widgets in the shared interpreter, so they are
  // destroyed to give the second app an empty root.
  window().eval({"destroy", ".nb", ".header"});

  // With no option given, the default path is used, which resolves to the working-directory file
  // written above.
  open_without_settings_option();
  EXPECT_EQ(window().rows(ROLES_TREE)[1][1], "作業場");
  EXPECT_TRUE(window().boxes().empty());
}

// ---- Quiet hours at start -------------------------------------------------------

using QuietStart = WindowTest;

TEST_F(QuietStart, WithoutDatabaseRefusesBeforeAnythingIsReadOrCreated) {
  // The body runs in a child process whose clock is 23:30 in Japan, inside quiet hours.
  ZOR15_RUN_AT(QUIET_UTC);
  const fs::path settings = temp("role-settings.json");
  // This content is not JSON, so a warning box would appear if the settings were read before the
  // refusal.
  write_file(settings, "not json");  // would warn if it were read

  EXPECT_THROW(open(settings), QuietHoursError);
  // The refusal must come before the data directory is created.
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_TRUE(window().boxes().empty());
  // The title and the child widgets stay as a bare Tk interpreter leaves them, proving nothing was
  // built.
  EXPECT_NE(window().eval({"wm", "title", "."}), "ZOR 1.5 オフライン配布版");
  EXPECT_EQ(window().list({"winfo", "children", "."}), std::vector<std::string>{});
  // The app registers no `::zor15::` commands before refusing.
  EXPECT_EQ(window().eval({"info", "commands", "::zor15::*"}), "");
}

TEST_F(QuietStart, WithDatabaseOpensWithItsCases) {
  ZOR15_RUN_AT(QUIET_UTC);
  CaseStore store = create_database();
  // The case is stored at noon, outside quiet hours. Only the start of the window falls inside
  // them.
  const CaseRecord record = store.add_case("昼の案件", "quota", noon());

  open();
  // The columns are title, role display name, status, source ("手動" for a manual add) and creation
  // time.
  EXPECT_EQ(window().rows(CASE_TREE),
            Rows({{"昼の案件", "ZOR省利用枠統括", "受付", "手動", record.created_at}}));
  EXPECT_TRUE(window().boxes().empty());
}

TEST_F(WindowLayout, CommandsGoWithTheWindowObject) {
  create_database();
  open();
  // The app registers its Tcl commands under `::zor15::`, and resetting the app object must delete
  // every one of them.
  EXPECT_NE(window().eval({"info", "commands", "::zor15::*"}), "");
  close();
  EXPECT_EQ(window().eval({"info", "commands", "::zor15::*"}), "");
}

}  // namespace
}  // namespace zor15::testing
