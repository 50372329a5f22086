// Daily use of the window: the keyboard, seeing what an add or an import did,
// reading long texts, finding a case among many, and Tk's own dialogs in
// Japanese.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_gui_support.hpp"
#include "zor15/safety.hpp"

namespace zor15::testing {
namespace {

using Texts = std::vector<std::string>;
using Rows = std::vector<Texts>;

const std::string TITLE_VAR = "::zor15::title_var";
const std::string FILTER_VAR = "::zor15::filter_var";

// A batch of `count` commands "<prefix>-000", ... with titles "<title> 0", ...
CommandBatch numbered(const std::string& prefix, int count, const std::string& title,
                      const std::string& role = "main") {
  CommandBatch batch{"zor15-command-v1", {}};
  for (int index = 0; index < count; ++index) {
    const std::string number = std::to_string(1000 + index).substr(1);
    batch.commands.push_back(
        {prefix + "-" + number, role, "add_case", title + " " + std::to_string(index)});
  }
  return batch;
}

class View : public WindowTest {
 protected:
  // Shows the window so that geometry, focus and scrolling are real.
  void show() { window().eval({"update"}); }
  void set(const std::string& variable, const std::string& value) {
    tk::set_var(window().tcl(), variable, value);
  }
  Texts column(std::size_t index) {
    Texts values;
    for (const Texts& row : window().rows(CASE_TREE)) values.push_back(row.at(index));
    return values;
  }
  Rows selected_rows() {
    Rows rows;
    for (const std::string& item : window().list({CASE_TREE, "selection"})) {
      rows.push_back(window().list({CASE_TREE, "item", item, "-values"}));
    }
    return rows;
  }
  // Whether a row of the list lies in the visible part of the tree.
  bool on_screen(const std::string& item) {
    show();
    return !window().eval({CASE_TREE, "bbox", item}).empty();
  }
  void click_heading(const char* column) {
    window().eval({"uplevel", "#0", window().eval({CASE_TREE, "heading", column, "-command"})});
  }
  std::string count() { return window().cget(CASE_COUNT, "-text"); }
};

// ---- Keyboard -----------------------------------------------------------------------

TEST_F(View, TheTitleHasTheKeyboardAndEnterAdds) {
  ZOR15_RUN_AT(NOON_UTC);
  open();
  show();
  Window& w = window();
  EXPECT_EQ(w.eval({"focus", "-lastfor", "."}), TITLE_ENTRY);

  // Tab goes through the form, then to the filter and the list.
  const Texts order{TITLE_ENTRY, ROLE_COMBO, ADD_BUTTON, FILTER_ENTRY, CASE_TREE};
  for (std::size_t index = 0; index + 1 < order.size(); ++index) {
    EXPECT_EQ(w.eval({"tk_focusNext", order[index]}), order[index + 1]);
  }

  // Enter in the title adds, and the title keeps the keyboard afterwards,
  // also after a refused add.
  w.eval({"focus", "-force", TITLE_ENTRY});
  set(TITLE_VAR, "エンターで追加");
  w.eval({"event", "generate", TITLE_ENTRY, "<Return>"});
  ASSERT_EQ(app().store().list_cases().size(), 1u);
  EXPECT_EQ(app().store().list_cases()[0].title, "エンターで追加");
  w.eval({"focus", ADD_BUTTON});
  invoke(ADD_BUTTON);  // an empty title is refused
  EXPECT_EQ(w.boxes().size(), 1u);
  EXPECT_EQ(w.eval({"focus", "-lastfor", "."}), TITLE_ENTRY);
  w.eval({"event", "generate", TITLE_ENTRY, "<KP_Enter>"});
  EXPECT_EQ(w.boxes().size(), 2u);
}

// ---- Seeing what an add or an import did ------------------------------------------------

TEST_F(View, NewRowsAreSelectedAndScrolledIntoView) {
  ZOR15_RUN_AT(NOON_UTC);
  CaseStore store = create_database();
  for (int hundred = 0; hundred < 3; ++hundred) {
    store.import_batch(numbered("OLD" + std::to_string(hundred), 100, "以前の案件"), noon(-60));
  }
  open();
  show();
  EXPECT_TRUE(window().list({CASE_TREE, "selection"}).empty());

  set(TITLE_VAR, "いま追加した案件");
  invoke(ADD_BUTTON);
  const Texts selection = window().list({CASE_TREE, "selection"});
  ASSERT_EQ(selection.size(), 1u);
  EXPECT_EQ(selected_rows()[0][0], "いま追加した案件");
  EXPECT_EQ(window().cget(CASE_DETAIL, "-text"), "コマンドID: 手動｜案件名: いま追加した案件");
  EXPECT_TRUE(on_screen(selection[0]));
  // The list had to scroll to show it: its scroll bar says so.
  EXPECT_NE(window().eval({CASE_TREE, "yview"}).rfind("0.0 ", 0), 0u);

  const fs::path file = temp("three.json");
  write_file(file, R"({"schema_version": "zor15-command-v1", "commands": [
    {"id": "NEW-1", "role": "main", "action": "add_case", "title": "取込1", "payload": {}},
    {"id": "NEW-2", "role": "main", "action": "add_case", "title": "取込2", "payload": {}},
    {"id": "NEW-3", "role": "main", "action": "add_case", "title": "取込3", "payload": {}}]})");
  window().eval({CASE_TREE, "yview", "moveto", "0"});
  window().answer_dialog(file);
  invoke(SELECT_BUTTON);
  invoke(VALIDATE_BUTTON);
  invoke(IMPORT_BUTTON);
  Texts sources;
  for (const Texts& row : selected_rows()) sources.push_back(row[3]);
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (Texts{"NEW-1", "NEW-2", "NEW-3"}));
  for (const std::string& item : window().list({CASE_TREE, "selection"})) {
    EXPECT_TRUE(on_screen(item));
  }
}

// ---- Reading long texts -------------------------------------------------------------

TEST_F(View, TheSelectedCaseAndRoleAreShownInFull) {
  const std::string long_title = repeat("長い案件名", 40);  // 200 characters
  CaseStore store = create_database();
  store.import_batch({"zor15-command-v1", {{"CMD-LONG", "team-2", "add_case", long_title}}},
                     noon());
  const std::string description = repeat("説明", 100);
  const fs::path settings = temp("role-settings.json");
  write_file(settings,
             R"({"role_00": {"display_name": "企画室", "description": ")" + description + "\"}}");
  open(settings);
  show();
  Window& w = window();

  EXPECT_EQ(w.cget(CASE_DETAIL, "-text"),
            "行を選ぶと、案件名の全文とコマンドIDをここに表示します。");
  w.eval({CASE_TREE, "selection", "set", w.list({CASE_TREE, "children", ""})[0]});
  w.eval({"update"});  // the selection event arrives when idle
  EXPECT_EQ(w.cget(CASE_DETAIL, "-text"), "コマンドID: CMD-LONG｜案件名: " + long_title);
  // The line wraps at its own width, so the whole title can be read.
  EXPECT_EQ(w.cget(CASE_DETAIL, "-wraplength"), w.eval({"winfo", "width", CASE_DETAIL}));
  EXPECT_GT(std::stoi(w.eval({"winfo", "height", CASE_DETAIL})),
            2 * std::stoi(w.eval({"winfo", "height", FILTER_ENTRY})));

  w.eval({ROLES_TREE, "selection", "set", w.list({ROLES_TREE, "children", ""})[1]});
  w.eval({"update"});
  EXPECT_EQ(w.cget(ROLES_DETAIL, "-text"), "企画室（unit-00）: " + description);
  EXPECT_EQ(w.list({ROLES_TREE, "cget", "-yscrollcommand"}), (Texts{".nb.roles.scroll", "set"}));
}

TEST_F(View, ThePathFieldShowsTheFileNameAndANewFileClearsThePreview) {
  create_database();
  open();
  Window& w = window();
  const fs::path folder = temp(repeat("とても深いフォルダー/", 12));
  fs::create_directories(folder);
  const fs::path file = folder / "commands.json";
  write_file(file, R"({"schema_version": "zor15-command-v1", "commands": [
    {"id": "CMD-001", "role": "main", "action": "add_case", "title": "一件目", "payload": {}}]})");
  w.eval({".nb", "select", ".nb.commands"});
  show();

  w.answer_dialog(file);
  invoke(SELECT_BUTTON);
  show();
  const Texts view = w.list({PATH_ENTRY, "xview"});
  EXPECT_GT(std::stod(view[0]), 0.0) << "the path is no longer than the field";
  EXPECT_EQ(std::stod(view[1]), 1.0);

  invoke(VALIDATE_BUTTON);
  EXPECT_EQ(preview().rfind("検証OK（未保存）", 0), 0u);
  invoke(SELECT_BUTTON);
  EXPECT_EQ(preview(), "");
  w.answer_dialog("");  // cancelled: nothing changes
  invoke(VALIDATE_BUTTON);
  invoke(SELECT_BUTTON);
  EXPECT_EQ(preview().rfind("検証OK（未保存）", 0), 0u);
}

// ---- Finding a case ---------------------------------------------------------------

class Finding : public View {
 protected:
  void SetUp() override {
    CaseStore store = create_database();
    // A minute apart, so that the store's order is theirs.
    store.add_case("顧客への回答", "unit-03", noon(0));
    store.import_batch({"zor15-command-v1", {{"CMD-002", "team-2", "add_case", "予算の見直し"}}},
                       noon(1));
    store.add_case("月次の予算報告", "unit-05", noon(2));
    store.import_batch({"zor15-command-v1", {{"cmd-010", "main", "add_case", "Budget review"}}},
                       noon(3));
  }
};

struct FilterCase {
  const char* name;
  const char* filter;
  Texts titles;  // in store order
};

// The filter finds a text in the title, the command id or the role name;
// letter case and full-width letters do not matter.
TEST_F(Finding, TheFilterNarrowsByTitleCommandIdOrRoleAndCounts) {
  open();
  const FilterCase cases[] = {
      {"everything", "", {"顧客への回答", "予算の見直し", "月次の予算報告", "Budget review"}},
      {"title", "予算", {"予算の見直し", "月次の予算報告"}},
      {"command id in any case", "CMD-0", {"予算の見直し", "Budget review"}},
      {"full-width letters", "ｃｍｄ－０１", {"Budget review"}},
      {"title in any case", "budget", {"Budget review"}},
      {"role name", "第2部隊", {"予算の見直し"}},
      {"manual cases", "手動", {"顧客への回答", "月次の予算報告"}},
      {"nothing", "存在しない", {}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    set(FILTER_VAR, c.filter);
    EXPECT_EQ(column(0), c.titles);
    EXPECT_EQ(count(), std::to_string(c.titles.size()) + " / 4 件");
  }
  // Nothing stored changes.
  EXPECT_EQ(app().store().list_cases().size(), 4u);
}

// Characters that Tcl holds in a form of its own (beyond the BMP) are found
// like any others.
TEST_F(View, TheFilterFindsCharactersBeyondTheBasicPlane) {
  CaseStore store = create_database();
  store.add_case("祝賀会 🎉 の手配", "main", noon(0));
  store.add_case("𠮷野家への発注", "main", noon(1));
  store.add_case("普通の案件", "main", noon(2));
  open();
  set(FILTER_VAR, "🎉");
  EXPECT_EQ(column(0), (Texts{"祝賀会 🎉 の手配"}));
  set(FILTER_VAR, "𠮷");
  EXPECT_EQ(column(0), (Texts{"𠮷野家への発注"}));
  click_heading("title");
  set(FILTER_VAR, "");
  EXPECT_EQ(count(), "3 / 3 件");
}

TEST_F(Finding, AHeadingSortsAndASecondClickReverses) {
  open();
  Window& w = window();
  click_heading("title");
  EXPECT_EQ(column(0), (Texts{"Budget review", "予算の見直し", "月次の予算報告", "顧客への回答"}));
  EXPECT_EQ(w.eval({CASE_TREE, "heading", "title", "-text"}), "案件名 ▲");
  click_heading("title");
  EXPECT_EQ(column(0), (Texts{"顧客への回答", "月次の予算報告", "予算の見直し", "Budget review"}));
  EXPECT_EQ(w.eval({CASE_TREE, "heading", "title", "-text"}), "案件名 ▼");

  // Another column starts ascending; the first loses its mark. Rows that
  // compare equal keep the store's order.
  click_heading("source");
  EXPECT_EQ(column(3), (Texts{"CMD-002", "cmd-010", "手動", "手動"}));
  EXPECT_EQ(column(0), (Texts{"予算の見直し", "Budget review", "顧客への回答", "月次の予算報告"}));
  EXPECT_EQ(w.eval({CASE_TREE, "heading", "title", "-text"}), "案件名");
  click_heading("created");
  click_heading("created");
  EXPECT_EQ(column(0).front(), "Budget review");
  EXPECT_EQ(app().case_order(), (CaseOrder{CaseColumn::created, true}));

  // Filter and sort together; a reload keeps both.
  set(FILTER_VAR, "予算");
  EXPECT_EQ(column(0), (Texts{"月次の予算報告", "予算の見直し"}));
  app().refresh_cases();
  EXPECT_EQ(column(0), (Texts{"月次の予算報告", "予算の見直し"}));
  EXPECT_EQ(count(), "2 / 4 件");
}

// A reload the database fails empties the list; the count must not go on
// speaking of the rows it held.
TEST_F(Finding, AFailedReloadLeavesNoCountOfRowsThatAreGone) {
  open();
  set(FILTER_VAR, "予算");
  EXPECT_EQ(count(), "2 / 4 件");
  write_file(app().store().database_path(), std::string(4096, 'x'));
  EXPECT_ANY_THROW(app().refresh_cases());
  EXPECT_EQ(count(), "一覧を読み込めません");
  set(FILTER_VAR, "");
  EXPECT_EQ(count(), "一覧を読み込めません");
  EXPECT_TRUE(window().rows(CASE_TREE).empty());
}

TEST_F(Finding, AnAddKeepsFilterAndSortUnlessTheFilterWouldHideIt) {
  ZOR15_RUN_AT(NOON_UTC);
  open();
  click_heading("title");
  set(FILTER_VAR, "予算");
  set(TITLE_VAR, "予算の追加分");
  invoke(ADD_BUTTON);
  EXPECT_EQ(tk::get_var(window().tcl(), FILTER_VAR), "予算");
  EXPECT_EQ(column(0), (Texts{"予算の見直し", "予算の追加分", "月次の予算報告"}));
  EXPECT_EQ(count(), "3 / 5 件");
  EXPECT_EQ(selected_rows().at(0).at(0), "予算の追加分");

  // A case the filter would hide: the filter is emptied so the new row shows.
  set(TITLE_VAR, "別件");
  invoke(ADD_BUTTON);
  EXPECT_EQ(tk::get_var(window().tcl(), FILTER_VAR), "");
  EXPECT_EQ(count(), "6 / 6 件");
  EXPECT_EQ(selected_rows().at(0).at(0), "別件");
  EXPECT_EQ(column(0).front(), "Budget review");  // still sorted by title
}

TEST_F(View, TheCountIsWrittenWithThousandsSeparators) {
  CaseStore store = create_database();
  for (int hundred = 0; hundred < 12; ++hundred) {
    store.import_batch(numbered("B" + std::to_string(hundred), 100, "点検"), noon());
  }
  store.import_batch(numbered("LAST", 34, "最終点検"), noon());
  open();
  EXPECT_EQ(count(), "1,234 / 1,234 件");
  set(FILTER_VAR, "最終");
  EXPECT_EQ(count(), "34 / 1,234 件");
}

// ---- Tk's dialogs in Japanese ------------------------------------------------------

TEST_F(View, TheFileDialogSpeaksJapaneseAndListsUpperCaseJson) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows shows its own Japanese dialogs in its own fonts";
#endif
  create_database();
  open();
  use_japanese_dialogs(window().tcl());
  Window& w = window();
  show();
  EXPECT_EQ(w.eval({"namespace", "eval", "::tk", "::msgcat::mc {&Cancel}"}), "キャンセル(&C)");
  EXPECT_EQ(w.eval({"font", "actual", "TkCaptionFont", "-family"}), "Noto Sans CJK JP");
  EXPECT_EQ(w.eval({"font", "actual", "TkCaptionFont", "-weight"}), "normal");
  EXPECT_EQ(w.eval({"font", "actual", "TkDefaultFont", "-family"}), "Noto Sans CJK JP");

  const fs::path folder = temp("files");
  fs::create_directories(folder);
  for (const char* name : {"データ.JSON", "commands.json", "notes.txt"}) {
    write_file(folder / name, "{}");
  }
  // Tk's own dialog, as the window's tk_getOpenFile runs it on Linux: read
  // what it shows once it has listed the folder, then cancel it.
  ASSERT_EQ(Tcl_Eval(w.tcl(), R"tcl(
    proc ::zor15_test::look {} {
      set d .__tk_filedialog
      set ::zor15_test::seen [list [$d.contents.f2.ok cget -text] \
          [$d.contents.f2.cancel cget -text] [$d.contents.f2.lab cget -text] \
          [$d.contents.f2.lab2 cget -text] [$d.contents.f2.menu cget -text]]
      set icons $d.contents.icons
      set files {}
      for {set i 0} {$i < [$icons index end]} {incr i} { lappend files [$icons get $i] }
      lappend ::zor15_test::seen [lsort $files]
      $d.contents.f2.cancel invoke
    }
  )tcl"),
            TCL_OK);
  w.eval({"after", "700", "::zor15_test::look"});
  const std::string chosen = w.eval({"::tk::dialog::file::", "open", "-parent", ".", "-title",
                                     "ZOR 1.5 JSONコマンドを選択", "-initialdir", tk::path(folder),
                                     "-filetypes", "{JSON {*.json *.JSON}}"});
  EXPECT_EQ(chosen, "");
  const Texts seen = w.texts(tk::get_var_obj(w.tcl(), "::zor15_test::seen"));
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], "開く(O)");
  EXPECT_EQ(seen[1], "キャンセル(C)");
  EXPECT_EQ(seen[2], "ファイル名(N):");
  EXPECT_EQ(seen[3], "ファイルの種類(T):");
  EXPECT_EQ(seen[4], "JSON (*.json,*.JSON)");
  EXPECT_EQ(w.texts(tk::text(w.tcl(), seen[5])), (Texts{"commands.json", "データ.JSON"}));
}

}  // namespace
}  // namespace zor15::testing
