// The JSON commands tab: choose a file, validate and preview it without
// saving, then import the previewed batch all or nothing after reading it again.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "test_gui_support.hpp"
#include "zor15/files.hpp"
#include "zor15/safety.hpp"

namespace zor15::testing {
namespace {

using Texts = std::vector<std::string>;

// The second title contains " | ", the same text that separates the preview's columns, and
// GOOD_PREVIEW expects it to appear unchanged inside that line.
const std::string GOOD = R"({"schema_version": "zor15-command-v1", "commands": [
  {"id": "CMD-001", "role": "main", "action": "add_case", "title": "一件目", "payload": {}},
  {"id": "CMD-002", "role": "unit-05", "action": "add_case", "title": "二件目 | 区切り", "payload": {}},
  {"id": "CMD-003", "role": "team-3", "action": "add_case", "title": "三件目", "payload": {}}
]})";

// The layout is a status line, a blank line, the schema and count lines, another blank line, then
// one line per command in file order as id | role | action | title, with no newline at the end.
const std::string GOOD_PREVIEW =
    "検証OK（未保存）\n\n"
    "schema: zor15-command-v1\n"
    "件数: 3\n"
    "\n"
    "CMD-001 | main | add_case | 一件目\n"
    "CMD-002 | unit-05 | add_case | 二件目 | 区切り\n"
    "CMD-003 | team-3 | add_case | 三件目";

// The same batch once validated: other white space, other member order,
// spaces around a title.
const std::string REFORMATTED =
    R"({"commands":[{"payload":{},"title":"  一件目 ","action":"add_case","role":"main","id":"CMD-001"},)"
    R"({"id":"CMD-002","role":"unit-05","action":"add_case","title":"二件目 | 区切り","payload":{}},)"
    "\n\n\t"
    R"({"id":"CMD-003","role":"team-3","action":"add_case","title":"三件目","payload":{}}],)"
    R"("schema_version":"zor15-command-v1"})";

// Differs from GOOD only in the third title, so it still validates; it shows that import refuses a
// file whose validated content changed after the preview.
const std::string CHANGED_TITLE = R"({"schema_version": "zor15-command-v1", "commands": [
  {"id": "CMD-001", "role": "main", "action": "add_case", "title": "一件目", "payload": {}},
  {"id": "CMD-002", "role": "unit-05", "action": "add_case", "title": "二件目 | 区切り", "payload": {}},
  {"id": "CMD-003", "role": "team-3", "action": "add_case", "title": "三件目（改）", "payload": {}}
]})";

// The schema version is not v1 and the command list is empty; the flow that uses it checks only
// the error header of the preview, so it does not fix which reason is reported.
const std::string INVALID = R"({"schema_version": "zor15-command-v2", "commands": []})";

// expect_boxes reads each box's message at index 7.
const auto NOT_PREVIEWED = box("warning", "未検証", "先にJSONを検証・プレビューしてください。");
const auto IMPORTED = box("info", "取込完了", "3件を一括保存しました。");
const auto CHANGED = box("error", "取込できません",
                         "プレビュー後にファイル内容が変わりました。再度検証してください。");
// A message ending in "*" stands for every message that begins so.
const auto ALREADY_IMPORTED = box("error", "取込できません", "既に取り込み済みのIDがあります: *");
// The trailing "*" lets this box match whatever path text the message ends with.
const auto FILE_GONE = box("error", "取込できません", "JSONファイルのパスを確認できません: *");
// Matched exactly, with no wildcard, and expected only when the clock is at QUIET_UTC.
const auto QUIET = box("error", "取込できません", std::string(QUIET_HOURS_MESSAGE));
const auto DATABASE = box("error", "データベースエラー", "データベースを操作できません: *");

// Compares box lists in order; a box is compared exactly unless its wanted message ends in "*",
// for example "…: *" against "…: CMD-001", where only the start of the message is checked and
// every other field must still match exactly.
void expect_boxes(const Boxes& actual, const Boxes& expected) {
  // Checking the sizes first keeps the indexing below within both lists; the actual boxes are
  // printed on failure.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (std::size_t index = 0; index < actual.size(); ++index) {
    const Texts& want = expected[index];
    const std::string& message = want[7];
    // An empty message cannot be a pattern, and checking for empty first keeps back() from being
    // called on an empty string.
    if (message.empty() || message.back() != '*') {
      EXPECT_EQ(actual[index], want);
      continue;
    }
    Texts got = actual[index];
    ASSERT_EQ(got.size(), want.size());
    // rfind starting at position 0 can only match at 0, so this is a starts-with test on the text
    // before the "*".
    EXPECT_EQ(got[7].rfind(message.substr(0, message.size() - 1), 0), 0u) << got[7];
    // Putting the pattern in place lets the next comparison check all the other fields while
    // ignoring the message, which is already checked.
    got[7] = message;
    EXPECT_EQ(got, want);
  }
}

class CommandsTab : public WindowTest {
 protected:
  // The file lies in a linked folder, so the previewed path differs from the
  // chosen one. Where links cannot be made (Windows without the privilege, and
  // Wine), the file is chosen where it lies.
  void SetUp() override {
    // The real folder is made first so the link has a target.
    fs::create_directories(temp("real"));
    std::error_code error;
    // The error_code overload reports a failed link through error instead of throwing, and linked_
    // records whether the link was made.
    fs::create_directory_symlink(temp("real"), temp("linked"), error);
    linked_ = !error;
    // Every test starts with GOOD in the real folder, whichever path is chosen.
    write_file(real_file(), GOOD);
  }
  bool linked_ = false;
  fs::path chosen_file() const { return temp(linked_ ? "linked" : "real") / "commands.json"; }
  // canonical resolves any links, so this path equals the one the app keeps as previewed_path even
  // when the file was chosen through the link.
  fs::path real_file() const { return fs::canonical(temp("real")) / "commands.json"; }

  // The dialog's answer is queued before the button is pressed; an empty path stands for a
  // cancelled dialog.
  void choose(const fs::path& path) {
    window().answer_dialog(path);
    invoke(SELECT_BUTTON);
  }
  // Counts cases in the store, not rows in the tree, so the two can be checked separately.
  std::size_t stored() { return app().store().list_cases().size(); }
  bool previewed() { return app().previewed_batch().has_value(); }
};

TEST_F(CommandsTab, BarNoteAndPreviewAreBuiltAsDesigned) {
  create_database();
  open();
  Window& w = window();

  const std::tuple<std::string, const char*, std::string> options[] = {
      {COMMAND_BAR, "-padding", ""},
      {PATH_ENTRY, "-state", "readonly"},
      {SELECT_BUTTON, "-text", "JSONを選択"},
      {VALIDATE_BUTTON, "-text", "検証・プレビュー"},
      {IMPORT_BUTTON, "-text", "全件を一括取込"},
      {".nb.commands.note", "-text",
       "検証では保存しません。取込時に全件を再検証し、1件でも不正なら0件保存します。"},
      {".nb.commands.note", "-foreground", "#444"},
      {PREVIEW, "-wrap", "none"},
      {PREVIEW, "-height", "20"},
      {PREVIEW, "-state", "disabled"},
  };
  for (const auto& [widget, option, expected] : options) {
    EXPECT_EQ(w.cget(widget, option), expected) << widget << " " << option;
  }
  // The font option is a Tcl list, split into its items before comparing.
  EXPECT_EQ(w.texts(tk::eval(w.tcl(), {PREVIEW, "cget", "-font"})), (Texts{"Consolas", "10"}));
  // A starts-with test: the path entry's variable must live in the ::zor15:: namespace.
  EXPECT_EQ(w.cget(PATH_ENTRY, "-textvariable").rfind("::zor15::", 0), 0u);

  const std::tuple<std::string, const char*> classes[] = {
      {COMMAND_BAR, "TFrame"},         {PATH_ENTRY, "TEntry"}, {SELECT_BUTTON, "TButton"},
      {".nb.commands.note", "TLabel"}, {PREVIEW, "Text"},
  };
  for (const auto& [widget, expected] : classes) {
    EXPECT_EQ(w.eval({"winfo", "class", widget}), expected) << widget;
  }

  // Pack stacks these in this order: the command bar, then the note, then the preview area.
  EXPECT_EQ(w.list({"pack", "slaves", ".nb.commands"}),
            (Texts{COMMAND_BAR, ".nb.commands.note", PREVIEW_AREA}));
  // The preview fills its area beside a vertical and above a horizontal scroll bar.
  EXPECT_EQ(w.manager_option("grid", PREVIEW, "-in"), PREVIEW_AREA);
  EXPECT_EQ(w.manager_option("grid", PREVIEW, "-sticky"), "nesw");
  EXPECT_EQ(w.cget(PREVIEW_AREA + ".y", "-orient"), "vertical");
  EXPECT_EQ(w.manager_option("grid", PREVIEW_AREA + ".y", "-column"), "1");
  EXPECT_EQ(w.cget(PREVIEW_AREA + ".x", "-orient"), "horizontal");
  EXPECT_EQ(w.manager_option("grid", PREVIEW_AREA + ".x", "-row"), "1");
  EXPECT_EQ(w.list({PREVIEW, "cget", "-xscrollcommand"}), (Texts{PREVIEW_AREA + ".x", "set"}));
  EXPECT_EQ(w.list({PREVIEW, "cget", "-yscrollcommand"}), (Texts{PREVIEW_AREA + ".y", "set"}));
  EXPECT_EQ(w.list({"pack", "slaves", COMMAND_BAR}),
            (Texts{PATH_ENTRY, SELECT_BUTTON, VALIDATE_BUTTON, IMPORT_BUTTON}));
  const std::tuple<std::string, const char*, std::string> packing[] = {
      {COMMAND_BAR, "-fill", "x"},
      {PATH_ENTRY, "-side", "left"},
      {PATH_ENTRY, "-fill", "x"},
      {PATH_ENTRY, "-expand", "1"},
      {SELECT_BUTTON, "-side", "left"},
      {SELECT_BUTTON, "-padx", "8 0"},
      {VALIDATE_BUTTON, "-side", "left"},
      {VALIDATE_BUTTON, "-padx", "8 0"},
      {IMPORT_BUTTON, "-side", "left"},
      {IMPORT_BUTTON, "-padx", "8 0"},
      {".nb.commands.note", "-anchor", "w"},
      {".nb.commands.note", "-pady", "10 6"},
      {PREVIEW_AREA, "-fill", "both"},
      {PREVIEW_AREA, "-expand", "1"},
  };
  for (const auto& [widget, option, expected] : packing) {
    EXPECT_EQ(w.manager_option("pack", widget, option), expected) << widget << " " << option;
  }
  // A freshly opened window shows an empty preview and an empty path.
  EXPECT_EQ(preview(), "");
  EXPECT_EQ(w.eval({PATH_ENTRY, "get"}), "");
}

TEST_F(CommandsTab, TheDialogAsksForJsonAndItsPathIsShownAsReturned) {
  create_database();
  open();
  choose(chosen_file());

#ifdef _WIN32
  const char* filetypes = "{JSON *.json}";  // Windows' dialog ignores letter case
#else
  // On other systems both letter cases are listed as one pattern group.
  const char* filetypes = "{JSON {*.json *.JSON}}";
#endif
  EXPECT_EQ(
      window().dialogs(),
      (Boxes{{"-parent", ".", "-title", "ZOR 1.5 JSONコマンドを選択", "-filetypes", filetypes}}));
  // The entry shows the path as the dialog returned it, through the link, while the previewed path
  // checked below is the resolved one.
  EXPECT_EQ(window().eval({PATH_ENTRY, "get"}), zor15::path_text(chosen_file()));

  invoke(VALIDATE_BUTTON);
  EXPECT_EQ(preview(), GOOD_PREVIEW);
  EXPECT_EQ(app().previewed_path(), real_file());
  EXPECT_EQ(app().previewed_batch()->commands.size(), 3u);
  EXPECT_EQ(stored(), 0u);  // validation saves nothing
  EXPECT_TRUE(window().boxes().empty());
}

// ---- The previewed state through sequences of presses -----------------------

enum class Do { choose, cancel, validate, import, rewrite, remove };

// content points at a string that must outlive the step; only namespace-scope constants are passed
// to rewrite.
struct Step {
  Do action;
  const std::string* content = nullptr;  // for rewrite
};

struct FlowCase {
  const char* name;
  const char* utc;
  std::vector<Step> steps;
  Boxes boxes;
  std::size_t stored;
  bool previewed;
  std::string preview;  // ends in "*" to stand for its beginning
};

// googletest prints a parameter with this, so failures name the flow instead of dumping its bytes.
void PrintTo(const FlowCase& value, std::ostream* out) {
  *out << value.name;
}

const Step CHOOSE{Do::choose}, CANCEL{Do::cancel}, VALIDATE{Do::validate}, IMPORT{Do::import},
    REMOVE{Do::remove};
// Only the address is kept, so passing a temporary string would leave content dangling.
Step rewrite(const std::string& content) {
  return {Do::rewrite, &content};
}

// Each flow starts from a new database and GOOD in the real folder. In ImportOfThree, a successful
// import clears the previewed batch but keeps its text. In ChangedAfterPreview, a refused import
// keeps the batch. In ChangedOnlyWhereValidationDoesNotLook, REFORMATTED imports, so the
// comparison is on the validated commands and not on the bytes. In FailedValidationAfterPreview, a
// failed validation drops the earlier preview. In DialogCancelledAfterPreview, cancelling the
// dialog keeps the earlier preview.
const FlowCase FLOWS[] = {
    {"ImportBeforeAnyPreview", NOON_UTC, {IMPORT}, {NOT_PREVIEWED}, 0, false, ""},
    {"ValidateWithEmptyPath",
     NOON_UTC,
     {VALIDATE},
     {},
     0,
     false,
     "検証エラー\n拡張子 .json の通常ファイルのみ読み込めます。"},
    {"ImportOfThree", NOON_UTC, {CHOOSE, VALIDATE, IMPORT}, {IMPORTED}, 3, false, GOOD_PREVIEW},
    {"ChangedAfterPreview",
     NOON_UTC,
     {CHOOSE, VALIDATE, rewrite(CHANGED_TITLE), IMPORT, IMPORT},
     {CHANGED, CHANGED},
     0,
     true,
     GOOD_PREVIEW},
    {"ChangedOnlyWhereValidationDoesNotLook",
     NOON_UTC,
     {CHOOSE, VALIDATE, rewrite(REFORMATTED), IMPORT},
     {IMPORTED},
     3,
     false,
     GOOD_PREVIEW},
    {"SameFileTwice",
     NOON_UTC,
     {CHOOSE, VALIDATE, IMPORT, VALIDATE, IMPORT},
     {IMPORTED, ALREADY_IMPORTED},
     3,
     true,
     GOOD_PREVIEW},
    // The preview of the old file goes, so it is not taken for the new one's.
    {"FileChosenAfterPreview",
     NOON_UTC,
     {CHOOSE, VALIDATE, CHOOSE, IMPORT},
     {NOT_PREVIEWED},
     0,
     false,
     ""},
    {"DialogCancelledAfterPreview",
     NOON_UTC,
     {CHOOSE, VALIDATE, CANCEL, IMPORT},
     {IMPORTED},
     3,
     false,
     GOOD_PREVIEW},
    {"FailedValidationAfterPreview",
     NOON_UTC,
     {CHOOSE, VALIDATE, rewrite(INVALID), VALIDATE, IMPORT},
     {NOT_PREVIEWED},
     0,
     false,
     "検証エラー\n*"},
    {"DeletedAfterPreview",
     NOON_UTC,
     {CHOOSE, VALIDATE, REMOVE, IMPORT},
     {FILE_GONE},
     0,
     true,
     GOOD_PREVIEW},
    {"ImportInQuietHours",
     QUIET_UTC,
     {CHOOSE, VALIDATE, IMPORT, IMPORT},
     {QUIET, QUIET},
     0,
     true,
     GOOD_PREVIEW},
};

class PreviewFlow : public CommandsTab, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(PreviewFlow, EndsInTheExpectedState) {
  const FlowCase& c = GetParam();
  // Only ImportInQuietHours runs at QUIET_UTC, which is why it alone expects the quiet-hours box.
  ZOR15_RUN_AT(c.utc);
  create_database();
  open();
  for (const Step& step : c.steps) {
    switch (step.action) {
      case Do::choose:
        choose(chosen_file());
        break;
      case Do::cancel:
        choose("");
        break;
      case Do::validate:
        invoke(VALIDATE_BUTTON);
        break;
      case Do::import:
        invoke(IMPORT_BUTTON);
        break;
      case Do::rewrite:
        // Rewrites and removals act on the real file, so they reach the file whether it was chosen
        // through the link or not.
        write_file(real_file(), *step.content);
        break;
      case Do::remove:
        fs::remove(real_file());
        break;
    }
  }

  expect_boxes(window().boxes(), c.boxes);
  EXPECT_EQ(stored(), c.stored);
  EXPECT_EQ(previewed(), c.previewed);
  // The previewed path and the previewed batch must be set and cleared together.
  EXPECT_EQ(app().previewed_path().has_value(), c.previewed);
  if (c.previewed) {
    // Even when chosen through the link, the kept path is the resolved one.
    EXPECT_EQ(app().previewed_path(), real_file());
  }
  // A preview ending in "*" is checked only for its beginning, as in FailedValidationAfterPreview.
  if (!c.preview.empty() && c.preview.back() == '*') {
    EXPECT_EQ(preview().rfind(c.preview.substr(0, c.preview.size() - 1), 0), 0u) << preview();
  } else {
    EXPECT_EQ(preview(), c.preview);
  }
  // The list shows the imported cases, and already did when the box was shown.
  EXPECT_EQ(window().rows(CASE_TREE).size(), c.stored);
  // Each entry holds the tree's rows at the moment the box with the same index appeared.
  const auto rows_at_boxes = window().rows_at_boxes();
  for (std::size_t index = 0; index < rows_at_boxes.size(); ++index) {
    // Only success boxes are checked: the three imported rows must already be in the tree when the
    // box is shown.
    if (window().boxes()[index] != IMPORTED) continue;
    EXPECT_EQ(rows_at_boxes[index].size(), 3u);
  }
}

// Each instance is named after its flow.
INSTANTIATE_TEST_SUITE_P(Presses, PreviewFlow, ::testing::ValuesIn(FLOWS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTab, ImportedRowsShowTheirCommandIds) {
  ZOR15_RUN_AT(NOON_UTC);
  open();
  choose(chosen_file());
  invoke(VALIDATE_BUTTON);
  invoke(IMPORT_BUTTON);

  Texts sources;
  for (const Texts& row : window().rows(CASE_TREE)) {
    // Column 2 holds the state, column 3 the source command id, and the first 16 characters of
    // column 4, down to the minute, must match the fixed run time.
    EXPECT_EQ(row[2], "受付");
    EXPECT_EQ(row[4].substr(0, 16), "2026-01-15T12:00");
    sources.push_back(row[3]);
  }
  // Sorting makes the check independent of the tree's row order.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (Texts{"CMD-001", "CMD-002", "CMD-003"}));
}

// A path naming a user the system does not know: the preview says that the
// home folder cannot be found, not that a file is missing.
TEST_F(CommandsTab, AHomeFolderThatCannotBeFoundIsNamedInThePreview) {
  create_database();
  open();
  // Sets the path through the entry's variable, so no dialog is involved.
  tk::set_var(window().tcl(), window().cget(PATH_ENTRY, "-textvariable"),
              "~zor15-no-such-user/commands.json");
  invoke(VALIDATE_BUTTON);
  EXPECT_EQ(preview(),
            "検証エラー\nホームフォルダーを特定できません（~zor15-no-such-user/commands.json）");
  // A failed validation leaves nothing previewed.
  EXPECT_FALSE(previewed());
}

// ---- Refusing a batch whose ids were imported before ------------------------------

std::string numbered_batch(const std::string& prefix, std::size_t count) {
  // Builds count commands with ids made of the prefix and a zero-padded index, for example
  // TEN-007, HUNDRED-042 or HUNDRED-100.
  std::string text = R"({"schema_version": "zor15-command-v1", "commands": [)";
  for (std::size_t index = 0; index < count; ++index) {
    // A comma goes before every command except the first.
    text += (index ? "," : "") + std::string(R"({"id": ")") + prefix +
            (index < 10    ? "-00"
             : index < 100 ? "-0"
                           : "-") +
            std::to_string(index) +
            R"(", "role": "main", "action": "add_case", "title": "件", "payload": {}})";
  }
  return text + "]}";
}

struct RepeatCase {
  const char* prefix;
  std::size_t count;
  // The box names at most ten ids.
  std::size_t in_box;  // ids named in the box
  const char* more;    // the tail after them, empty when the box names all
};

// Up to ten ids the box names them all, as the store words it. Beyond that it
// names ten and how many more, and the preview holds the whole message above
// the batch, which stays previewed.
TEST_F(CommandsTab, ALongListOfImportedIdsIsShortenedInTheBoxAndWholeInThePreview) {
  ZOR15_RUN_AT(NOON_UTC);
  open();
  // The tail counts the ids left out: 11 - 10 = 1 and 100 - 10 = 90.
  const RepeatCase cases[] = {
      {"TEN", 10, 10, ""},
      {"ELEVEN", 11, 10, " ほか 1 件\n全件はプレビュー欄に表示しました。"},
      {"HUNDRED", 100, 10, " ほか 90 件\n全件はプレビュー欄に表示しました。"},
  };
  // One window runs all three cases; each uses its own file and prefix, so earlier imports do not
  // clash with later ones.
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.prefix);
    const fs::path file = temp(std::string(c.prefix) + ".json");
    write_file(file, numbered_batch(c.prefix, c.count));
    choose(file);
    invoke(VALIDATE_BUTTON);
    invoke(IMPORT_BUTTON);
    // The first import stores the batch, this validation previews the same file again, and the
    // next import is refused.
    invoke(VALIDATE_BUTTON);
    // Kept so the preview can be compared after the refused import.
    const std::string previewed_text = preview();
    // Clearing the boxes leaves only the refused import's box to compare.
    window().clear_boxes();
    invoke(IMPORT_BUTTON);

    std::vector<std::string> ids;
    for (std::size_t index = 0; index < c.count; ++index) {
      // Counts go up to 100, so every index is below 100 and needs only these two paddings.
      ids.push_back(std::string(c.prefix) + (index < 10 ? "-00" : "-0") + std::to_string(index));
    }
    const auto joined = [&](std::size_t count) {
      std::string text;
      for (std::size_t index = 0; index < count; ++index) text += (index ? ", " : "") + ids[index];
      return text;
    };
    const std::string whole = "既に取り込み済みのIDがあります: " + joined(c.count);
    EXPECT_EQ(window().boxes(),
              (Boxes{box("error", "取込できません",
                         "既に取り込み済みのIDがあります: " + joined(c.in_box) + c.more)}));
    // When the box is shortened, the preview gains a header, the full list of ids and a blank line
    // above the earlier preview; otherwise the preview is unchanged.
    EXPECT_EQ(preview(),
              *c.more ? "取込できません\n" + whole + "\n\n" + previewed_text : previewed_text);
    EXPECT_TRUE(previewed());
  }
}

// ---- Failures of other kinds leave the window usable ---------------------------

TEST_F(CommandsTab, DatabaseFailuresAreReportedAndTheWindowGoesOn) {
  ZOR15_RUN_AT(NOON_UTC);
  open();
  const fs::path database = app().store().database_path();
  const fs::path backup = temp("backup.sqlite3");
  // The copy lets the database be put back whole later in the test.
  fs::copy_file(database, backup);
  write_file(database, std::string(4096, 'x'));  // no SQLite file any more

  tk::set_var(window().tcl(), window().cget(TITLE_ENTRY, "-textvariable"), "壊れた日の案件");
  invoke(ADD_BUTTON);
  expect_boxes(window().boxes(), {DATABASE});
  // The title survives the failed add, so the user can press again.
  EXPECT_EQ(title_text(), "壊れた日の案件");

  choose(chosen_file());
  invoke(VALIDATE_BUTTON);
  // Validation works while the database is broken, since it saves nothing.
  EXPECT_EQ(preview(), GOOD_PREVIEW);
  invoke(IMPORT_BUTTON);
  // Boxes add up: the failed add's box comes first, then the failed import's.
  expect_boxes(window().boxes(), {DATABASE, DATABASE});
  EXPECT_TRUE(previewed());

  // Once the file is whole again, both presses go through.
  fs::copy_file(backup, database, fs::copy_options::overwrite_existing);
  window().clear_boxes();
  // Import first, then add: only the import shows a box, and the add shows none.
  invoke(IMPORT_BUTTON);
  invoke(ADD_BUTTON);
  expect_boxes(window().boxes(), {IMPORTED});
  // Three imported cases plus the one added gives 4.
  EXPECT_EQ(stored(), 4u);
  EXPECT_EQ(window().rows(CASE_TREE).size(), 4u);
  // A successful add clears the title.
  EXPECT_EQ(title_text(), "");
}

TEST_F(CommandsTab, AnUnexpectedFailureIsShownAndTheWindowGoesOn) {
  create_database();
  open();
  // Replaces the file dialog with a Tcl proc that raises an error, so the select button fails
  // inside Tcl.
  ASSERT_EQ(Tcl_Eval(window().tcl(), "proc tk_getOpenFile {args} {error {ダイアログが壊れました}}"),
            TCL_OK);

  // The Tcl error must not come back as a C++ exception; it becomes a generic box that ends with
  // the Tcl message.
  EXPECT_NO_THROW(invoke(SELECT_BUTTON));
  expect_boxes(window().boxes(),
               {box("error", "エラー", "予期しないエラーが発生しました: ダイアログが壊れました")});
  invoke(VALIDATE_BUTTON);
  // No path was set, so validation reports the same empty-path error as ValidateWithEmptyPath.
  EXPECT_EQ(preview(), "検証エラー\n拡張子 .json の通常ファイルのみ読み込めます。");
}

}  // namespace
}  // namespace zor15::testing
