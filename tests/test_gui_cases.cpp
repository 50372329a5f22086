// The cases tab: the form that adds a case by hand and the list of all cases.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "test_gui_support.hpp"
#include "zor15/files.hpp"
#include "zor15/safety.hpp"

namespace zor15::testing {
namespace {
using zor15::testing::repeat;

using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

// Keeps the order of DEFAULT_ROLE_PRESETS, since the role box's -values must equal this list entry
// for entry.
std::vector<std::string> default_names() {
  std::vector<std::string> names;
  for (const RolePreset& role : DEFAULT_ROLE_PRESETS) names.push_back(role.display_name);
  return names;
}

using CasesTab = WindowTest;

// Every option is read back from Tk as text, so each expected value is written as Tk reports it,
// e.g. a padding of 10 comes back as "10".
TEST_F(CasesTab, FormAndListAreBuiltAsDesigned) {
  create_database();
  open();
  Window& w = window();

  const std::tuple<std::string, const char*, std::string> options[] = {
      {CASE_FORM, "-text", "ローカル案件を追加"},
      {CASE_FORM, "-padding", "10"},
      {CASE_FORM + ".title_label", "-text", "案件名"},
      {TITLE_ENTRY, "-width", "55"},
      {CASE_FORM + ".role_label", "-text", "役割"},
      {ROLE_COMBO, "-state", "readonly"},
      {ROLE_COMBO, "-width", "18"},
      {ADD_BUTTON, "-text", "追加"},
      {CASE_TREE, "-show", "headings"},
  };
  // Streaming the widget path and option name tells a failure which of the rows above went wrong.
  for (const auto& [widget, option, expected] : options) {
    EXPECT_EQ(w.cget(widget, option), expected) << widget << " " << option;
  }
  EXPECT_EQ(w.list({ROLE_COMBO, "cget", "-values"}), default_names());

  // The form sits in one grid row, left to right: title label, title entry, role label, role box,
  // add button in columns 0 to 4.
  const std::tuple<std::string, const char*, std::string> grid[] = {
      {CASE_FORM + ".title_label", "-column", "0"},
      {CASE_FORM + ".title_label", "-sticky", "w"},
      {TITLE_ENTRY, "-column", "1"},
      {TITLE_ENTRY, "-padx", "8"},
      {TITLE_ENTRY, "-sticky", "ew"},
      {CASE_FORM + ".role_label", "-column", "2"},
      {CASE_FORM + ".role_label", "-sticky", "w"},
      {ROLE_COMBO, "-column", "3"},
      {ROLE_COMBO, "-padx", "8"},
      {ROLE_COMBO, "-sticky", ""},
      {ADD_BUTTON, "-column", "4"},
      {ADD_BUTTON, "-padx", "0"},
  };
  for (const auto& [widget, option, expected] : grid) {
    EXPECT_EQ(w.manager_option("grid", widget, option), expected) << widget << " " << option;
    EXPECT_EQ(w.manager_option("grid", widget, "-row"), "0") << widget;
  }
  // Only column 1 carries weight 1, so when the form widens the title entry alone takes the extra
  // width; columns 0, 2, 3 and 4 keep weight 0.
  for (int column = 0; column <= 4; ++column) {
    EXPECT_EQ(w.eval({"grid", "columnconfigure", CASE_FORM, column, "-weight"}),
              column == 1 ? "1" : "0");
  }

  // Between the form and the list the filter with the count; under the list
  // the line with the selected case's full title; a scroll bar beside it.
  EXPECT_EQ(w.list({"pack", "slaves", ".nb.cases"}),
            (Texts{CASE_FORM, FIND_BAR, CASE_DETAIL, CASE_SCROLL, CASE_TREE}));
  // The filter label comes first, then the filter entry, then the count, which is packed to the
  // right side.
  EXPECT_EQ(w.list({"pack", "slaves", FIND_BAR}),
            (Texts{FIND_BAR + ".label", FILTER_ENTRY, CASE_COUNT}));
  // A pady of "12 0" means 12 pixels above the find bar and none below it.
  const std::tuple<std::string, const char*, std::string> packing[] = {
      {CASE_FORM, "-fill", "x"},       {FIND_BAR, "-fill", "x"},
      {FIND_BAR, "-pady", "12 0"},     {CASE_DETAIL, "-side", "bottom"},
      {CASE_SCROLL, "-side", "right"}, {CASE_SCROLL, "-fill", "y"},
      {CASE_TREE, "-fill", "both"},    {CASE_TREE, "-expand", "1"},
      {CASE_TREE, "-pady", "8 0"},     {CASE_COUNT, "-side", "right"},
  };
  for (const auto& [widget, option, expected] : packing) {
    EXPECT_EQ(w.manager_option("pack", widget, option), expected) << widget << " " << option;
  }
  EXPECT_EQ(w.cget(FIND_BAR + ".label", "-text"), "絞り込み");
  // With no rows in the database, both sides of the count read zero.
  EXPECT_EQ(w.cget(CASE_COUNT, "-text"), "0 / 0 件");
  EXPECT_EQ(w.cget(CASE_SCROLL, "-orient"), "vertical");

  // The column ids are in display order; the headings, widths and anchors below are looked up by
  // these ids.
  EXPECT_EQ(w.list({CASE_TREE, "cget", "-columns"}),
            (Texts{"title", "role", "status", "source", "created"}));
  const std::tuple<const char*, const char*, const char*> columns[] = {
      {"title", "案件名", "280"},      {"role", "役割", "130"},        {"status", "状態", "70"},
      {"source", "コマンドID", "150"}, {"created", "作成日時", "175"},
  };
  for (const auto& [column, heading, width] : columns) {
    EXPECT_EQ(w.eval({CASE_TREE, "heading", column, "-text"}), heading);
    EXPECT_EQ(w.eval({CASE_TREE, "column", column, "-width"}), width);
    EXPECT_EQ(w.eval({CASE_TREE, "column", column, "-anchor"}), "w");
  }

  // The class names confirm which widget types were built, e.g. the list is a Treeview and the
  // title field a TEntry.
  const std::tuple<std::string, const char*> classes[] = {
      {CASE_FORM, "TLabelframe"}, {TITLE_ENTRY, "TEntry"}, {ROLE_COMBO, "TCombobox"},
      {ADD_BUTTON, "TButton"},    {CASE_TREE, "Treeview"},
  };
  for (const auto& [widget, expected] : classes) {
    EXPECT_EQ(w.eval({"winfo", "class", widget}), expected) << widget;
  }

  // Empty title, the first role chosen, no rows; the variables are the window's own.
  EXPECT_EQ(title_text(), "");
  // The role box starts on the first name of default_names(), not on an empty text.
  EXPECT_EQ(w.eval({ROLE_COMBO, "get"}), "主統括");
  // rfind with a start of 0 only matches at position 0, so this checks that the variable's name
  // begins with ::zor15::.
  EXPECT_EQ(w.cget(TITLE_ENTRY, "-textvariable").rfind("::zor15::", 0), 0u);
  EXPECT_TRUE(w.rows(CASE_TREE).empty());
}

TEST_F(CasesTab, AddStripsTheTitleEmptiesTheEntryAndKeepsTheRole) {
  ZOR15_RUN_AT(NOON_UTC);
  open();
  Window& w = window();
  // The box is set to the display name "03"; the stored role id below is "unit-03", so the add
  // maps the shown name back to its id.
  w.eval({ROLE_COMBO, "set", "03"});
  // The title is wrapped in ASCII and ideographic (U+3000) spaces on both sides; only the inner
  // text may be stored.
  w.eval({TITLE_ENTRY, "insert", "0", " \u3000定例報告 \u3000"});

  invoke(ADD_BUTTON);

  // The streamed element of the first box is evaluated only when the expectation fails, so it is
  // never read from an empty list.
  EXPECT_TRUE(w.boxes().empty()) << w.boxes()[0][7];
  EXPECT_EQ(title_text(), "");
  EXPECT_EQ(w.eval({ROLE_COMBO, "get"}), "03");
  const std::vector<CaseRecord> stored = app().store().list_cases();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].title, "定例報告");
  EXPECT_EQ(stored[0].role_id, "unit-03");
  EXPECT_EQ(stored[0].created_at.substr(0, 16), "2026-01-15T12:00");
  // A hand-added row shows the role's display name, the status 受付, the source 手動 in place of a
  // command id, and the stored created_at unchanged.
  EXPECT_EQ(w.rows(CASE_TREE), Rows({{"定例報告", "03", "受付", "手動", stored[0].created_at}}));
}

TEST_F(CasesTab, TitleThatScriptsOrEncodingsWouldBreakIsStoredAndShownExactly) {
  ZOR15_RUN_AT(NOON_UTC);
  // Braces, brackets, a dollar sign, a backslash and quotes would each change a Tcl script if
  // substituted unquoted, and the emoji takes four bytes in UTF-8.
  const std::string title = "a{b}[c]$d\\e\"f'g 😀";
  open();
  // Writing the entry's variable directly hands the text to Tcl as one value, with no script
  // parsing on the way in.
  tk::set_var(window().tcl(), window().cget(TITLE_ENTRY, "-textvariable"), title);

  invoke(ADD_BUTTON);

  EXPECT_TRUE(window().boxes().empty());
  ASSERT_EQ(app().store().list_cases().size(), 1u);
  EXPECT_EQ(app().store().list_cases()[0].title, title);
  ASSERT_EQ(window().rows(CASE_TREE).size(), 1u);
  EXPECT_EQ(window().rows(CASE_TREE)[0][0], title);
}

struct RefusalCase {
  const char* name;
  const char* utc;
  std::string title;
  std::string message;
};

// Gives gtest the case's name to print in place of a byte dump of the struct.
void PrintTo(const RefusalCase& value, std::ostream* out) {
  *out << value.name;
}

// 201 copies of あ is one character past the 200 limit; "Blank" holds only spaces that stripping
// removes; the quiet-hours case has a valid title and is refused for the clock alone.
const RefusalCase REFUSALS[] = {
    {"Empty", NOON_UTC, "", "案件名は1〜200文字で入力してください。"},
    {"Blank", NOON_UTC, " \u3000 ", "案件名は1〜200文字で入力してください。"},
    {"TooLong", NOON_UTC, repeat("あ", 201), "案件名は1〜200文字で入力してください。"},
    {"QuietHours", QUIET_UTC, "夜の案件", std::string(QUIET_HOURS_MESSAGE)},
};

class CaseRefusal : public WindowTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CaseRefusal, ShowsTheMessageAndChangesNothing) {
  const RefusalCase& c = GetParam();
  ZOR15_RUN_AT(c.utc);
  CaseStore store = create_database();
  // A case stored beforehand shows that a refusal neither removes rows nor adds one.
  const CaseRecord earlier = store.add_case("前からある案件", "main", noon());
  open();
  Window& w = window();
  // A role other than the first is chosen so the test can see that a refusal leaves it in place.
  w.eval({ROLE_COMBO, "set", "第2部隊"});
  tk::set_var(w.tcl(), w.cget(TITLE_ENTRY, "-textvariable"), c.title);

  invoke(ADD_BUTTON);

  EXPECT_EQ(w.boxes(), Boxes{box("error", "追加できません", c.message)});
  // The title is left as it was entered, so the user can correct it rather than retype it.
  EXPECT_EQ(title_text(), c.title);
  EXPECT_EQ(w.eval({ROLE_COMBO, "get"}), "第2部隊");
  EXPECT_EQ(store.list_cases(), std::vector{earlier});
  EXPECT_EQ(w.rows(CASE_TREE),
            Rows({{"前からある案件", "主統括", "受付", "手動", earlier.created_at}}));
}

INSTANTIATE_TEST_SUITE_P(Titles, CaseRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

// The add is saved, then the reload fails (the database file goes bad the
// moment the entry is emptied): the user learns first that the case was
// saved, then why the list could not show it, and need not enter it again.
TEST_F(CasesTab, AnAddThatSavedButCouldNotReloadSaysItWasSaved) {
  ZOR15_RUN_AT(NOON_UTC);
  open();
  Window& w = window();
  const fs::path database = app().store().database_path();
  const fs::path kept = temp("kept.sqlite3");
  // Moves the real database aside and puts 4096 bytes that are no SQLite file in its place.
  const tk::Command spoil(w.tcl(), "::zor15_test::spoil", [&] {
    fs::rename(database, kept);
    write_file(database, std::string(4096, 'x'));
  });
  const std::string title_var = w.cget(TITLE_ENTRY, "-textvariable");
  tk::set_var(w.tcl(), title_var, "保存された案件");
  // The trace fires when the add empties the title variable, which comes after the save and before
  // the list is reloaded, so only the reload meets the spoiled file.
  w.eval({"trace", "add", "variable", title_var, "write", "::zor15_test::spoil"});

  invoke(ADD_BUTTON);

  const Boxes boxes = w.boxes();
  // Two boxes in this order: first the confirmation that the case was saved, then the database
  // error from the reload.
  ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
  EXPECT_EQ(boxes[0], box("info", "追加完了", "案件を保存しました。"));
  EXPECT_EQ(boxes[1][5], "データベースエラー");
  EXPECT_EQ(title_text(), "");
  // The trace is removed before the good file comes back, so no later write to the title spoils it
  // again.
  w.eval({"trace", "remove", "variable", title_var, "write", "::zor15_test::spoil"});
  fs::rename(kept, database);
  ASSERT_EQ(app().store().list_cases().size(), 1u);
  EXPECT_EQ(app().store().list_cases()[0].title, "保存された案件");
}

// The list shows what the database holds, in its order, with the names of the
// roles in force; a row that names no known role still shows, with its id.
TEST_F(CasesTab, ListShowsSourceRoleNamesAndUnknownRoles) {
  CaseStore store = create_database();
  const CaseRecord manual = store.add_case("手で追加", "unit-00", noon(0));
  const CommandBatch batch{"zor15-command-v1", {{"CMD-001", "team-1", "add_case", "取込分"}}};
  const CaseRecord imported = store.import_batch(batch, noon(2)).at(0);
  {
    // A row written past the store, with an unknown role id and an empty source command id; the
    // list must show it with the id "ghost" and as 手動.
    SQLite::Database db(zor15::path_text(store.database_path()), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO cases (case_id, title, role_id, status, source_command_id, created_at) "
        "VALUES ('00000000-0000-4000-8000-000000000000', '外部の行', 'ghost', '受付', '', "
        "'2026-01-15T12:01:00+09:00')");
  }
  const fs::path settings = temp("role-settings.json");
  // The settings rename role_00 to 企画室, so the case stored under unit-00 shows that name.
  write_file(settings, R"({"role_00": {"display_name": "企画室", "description": "企画"}})");

  open(settings);

  // Rows follow creation time: noon, then 12:01 for the raw row, then noon(2) for the import,
  // whatever order they were written in.
  EXPECT_EQ(window().rows(CASE_TREE),
            Rows({{"手で追加", "企画室", "受付", "手動", manual.created_at},
                  {"外部の行", "ghost", "受付", "手動", "2026-01-15T12:01:00+09:00"},
                  {"取込分", "第1部隊", "受付", "CMD-001", imported.created_at}}));
  EXPECT_TRUE(window().boxes().empty());
}

// A reload the database fails leaves no list that could pass for the whole
// register; the failure goes to the caller, which shows it in a box.
TEST_F(CasesTab, AFailedReloadShowsNoRows) {
  CaseStore store = create_database();
  store.add_case("前からある案件", "main", noon());
  open();
  ASSERT_EQ(window().rows(CASE_TREE).size(), 1u);
  // Overwriting the file keeps the path but leaves no SQLite header, so the next read fails.
  write_file(store.database_path(), std::string(4096, 'x'));  // no SQLite file any more

  // refresh_cases lets the SQLite::Exception through rather than keep the previous rows.
  EXPECT_THROW(app().refresh_cases(), SQLite::Exception);
  EXPECT_TRUE(window().rows(CASE_TREE).empty());
}

TEST_F(CasesTab, ASharedDisplayNameFilesUnderTheLaterRole) {
  ZOR15_RUN_AT(NOON_UTC);
  CaseStore store = create_database();
  // A minute before the window's add, so the two never share a second and the
  // list's order does not hang on their random case ids.
  const CaseRecord main_case = store.add_case("統括の案件", "main", noon(-1));
  const fs::path settings = temp("role-settings.json");
  // Renaming role_00 to 主統括 gives it the same display name as main, so one shown name now stands
  // for two role ids.
  write_file(settings, R"({"role_00": {"display_name": "主統括", "description": "同名"}})");
  open(settings);
  tk::set_var(window().tcl(), window().cget(TITLE_ENTRY, "-textvariable"), "新しい案件");

  invoke(ADD_BUTTON);  // with the preselected first entry

  const std::vector<CaseRecord> stored = store.list_cases();
  ASSERT_EQ(stored.size(), 2u);
  // The preselected 主統括 resolved to unit-00, the role later in the list, while the earlier main
  // case keeps its own id.
  EXPECT_EQ(stored[1].role_id, "unit-00");
  EXPECT_EQ(window().rows(CASE_TREE),
            Rows({{"統括の案件", "主統括", "受付", "手動", main_case.created_at},
                  {"新しい案件", "主統括", "受付", "手動", stored[1].created_at}}));
}

}  // namespace
}  // namespace zor15::testing
