#include "zor15/gui.hpp"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "zor15/errors.hpp"
#include "zor15/files.hpp"
#include "zor15/safety.hpp"

namespace zor15 {
namespace {

namespace fs = std::filesystem;
using tk::Icon;
using tk::Obj;

constexpr std::string_view WINDOW_TITLE = "ZOR 1.5 オフライン配布版";
constexpr std::string_view ROLE_SETTINGS_FILE_NAME = "role-settings.json";

// Widget paths and the Tcl names of the window's variables and commands.
const std::string HEADER = ".header";
const std::string NOTEBOOK = ".nb";
const std::string CASES_TAB = NOTEBOOK + ".cases";
const std::string COMMANDS_TAB = NOTEBOOK + ".commands";
const std::string ROLES_TAB = NOTEBOOK + ".roles";
const std::string TITLE_ENTRY = CASES_TAB + ".add.title";
const std::string FIND_BAR = CASES_TAB + ".find";
const std::string FILTER_ENTRY = FIND_BAR + ".filter";
const std::string CASE_COUNT = FIND_BAR + ".count";
const std::string CASE_TREE = CASES_TAB + ".case_tree";
const std::string CASE_DETAIL = CASES_TAB + ".detail";
const std::string PATH_ENTRY = COMMANDS_TAB + ".bar.path";
const std::string PREVIEW = COMMANDS_TAB + ".preview";
const std::string ROLE_TREE = ROLES_TAB + ".tree";
const std::string ROLE_DETAIL = ROLES_TAB + ".detail";
const std::string TCL_NAMESPACE = "::zor15";
const std::string TITLE_VAR = TCL_NAMESPACE + "::title_var";
const std::string ROLE_VAR = TCL_NAMESPACE + "::role_var";
const std::string COMMAND_PATH_VAR = TCL_NAMESPACE + "::command_path_var";
const std::string FILTER_VAR = TCL_NAMESPACE + "::filter_var";

constexpr std::string_view CASE_DETAIL_HINT =
    "行を選ぶと、案件名の全文とコマンドIDをここに表示します。";
constexpr std::string_view ROLE_DETAIL_HINT = "行を選ぶと、説明の全文をここに表示します。";

// A refusal naming more ids than this shows the first ones in its box and the
// whole list in the preview, where it can be scrolled and copied.
constexpr std::size_t IDS_IN_A_BOX = 10;

struct Column {
  const char* name;
  const char* heading;
  int width;
};

constexpr Column CASE_COLUMNS[] = {
    {"title", "案件名", 280},      {"role", "役割", 130},        {"status", "状態", 70},
    {"source", "コマンドID", 150}, {"created", "作成日時", 175},
};
constexpr CaseColumn CASE_COLUMN_KINDS[] = {CaseColumn::title, CaseColumn::role, CaseColumn::status,
                                            CaseColumn::source, CaseColumn::created};

const Column& case_column(CaseColumn kind) {
  return CASE_COLUMNS[static_cast<std::size_t>(kind)];
}

constexpr Column ROLE_COLUMNS[] = {
    {"id", "ID", 130},
    {"name", "表示名", 180},
    {"description", "説明", 450},
};

// ---- Small builders ---------------------------------------------------------

Obj texts(Tcl_Interp* interp, const std::vector<std::string>& items) {
  std::vector<Obj> values;
  values.reserve(items.size());
  for (const std::string& item : items) values.push_back(tk::text(interp, item));
  return tk::list(values);
}

// A pair of pads, (before, after).
Obj pads(int before, int after) {
  return tk::list({tk::integer(before), tk::integer(after)});
}

// A font given as a list, so a family name with spaces stays one element.
Obj font(Tcl_Interp* interp, std::string_view family, int size, const char* style = nullptr) {
  std::vector<Obj> parts{tk::text(interp, family), tk::integer(size)};
  if (style) parts.push_back(tk::text(interp, style));
  return tk::list(parts);
}

template <std::size_t N>
Obj column_names(Tcl_Interp* interp, const Column (&columns)[N]) {
  std::vector<std::string> names;
  for (const Column& column : columns) names.emplace_back(column.name);
  return texts(interp, names);
}

template <std::size_t N>
void build_tree(Tcl_Interp* interp, const std::string& tree, const Column (&columns)[N]) {
  tk::eval(interp,
           {"ttk::treeview", tree, "-columns", column_names(interp, columns), "-show", "headings"});
  for (const Column& column : columns) {
    tk::eval(interp, {tree, "heading", column.name, "-text", column.heading});
    tk::eval(interp, {tree, "column", column.name, "-width", column.width, "-anchor", "w"});
  }
}

void append_row(Tcl_Interp* interp, const std::string& tree,
                const std::vector<std::string>& cells) {
  tk::eval(interp, {tree, "insert", "", "end", "-values", texts(interp, cells)});
}

// A vertical scroll bar for `widget`, wired both ways; the caller places it.
void attach_vertical_scrollbar(Tcl_Interp* interp, const std::string& widget,
                               const std::string& bar) {
  tk::eval(interp, {"ttk::scrollbar", bar, "-orient", "vertical", "-command",
                    texts(interp, {widget, "yview"})});
  tk::eval(interp, {widget, "configure", "-yscrollcommand", texts(interp, {bar, "set"})});
}

// A label that wraps its text at its own width, however wide the window is.
void wrapping_label(Tcl_Interp* interp, const std::string& label, std::string_view text) {
  tk::eval(interp, {"ttk::label", label, "-text", text, "-foreground", "#444", "-justify", "left"});
  tk::eval(interp, {"bind", label, "<Configure>", "%W configure -wraplength %w"});
}

// 10000 as "10,000".
std::string with_thousands(std::size_t number) {
  const std::string digits = std::to_string(number);
  std::string text;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) text += ',';
    text += digits[at];
  }
  return text;
}

// Windows' file dialog ignores letter case; Tk's own dialog elsewhere matches
// patterns exactly, and the loader takes the extension in any case.
Obj json_file_types(Tcl_Interp* interp) {
#ifdef _WIN32
  const Obj patterns = tk::text(interp, "*.json");
#else
  const Obj patterns = texts(interp, {"*.json", "*.JSON"});
#endif
  return tk::list({tk::list({tk::text(interp, "JSON"), patterns})});
}

// The texts of Tk's file dialog and message box buttons that the window can
// show; Tk looks them up through msgcat in its own namespace.
constexpr std::pair<const char*, const char*> TK_DIALOG_TEXTS[] = {
    {"&Abort", "中止(&A)"},
    {"&Retry", "再試行(&R)"},
    {"&Ignore", "無視(&I)"},
    {"&OK", "OK"},
    {"OK", "OK"},
    {"Ok", "OK"},
    {"&Cancel", "キャンセル(&C)"},
    {"Cancel", "キャンセル"},
    {"&Yes", "はい(&Y)"},
    {"&No", "いいえ(&N)"},
    {"Open", "開く"},
    {"&Open", "開く(&O)"},
    {"&Save", "保存(&S)"},
    {"Save As", "名前を付けて保存"},
    {"Open Multiple Files", "複数のファイルを開く"},
    {"Choose Directory", "フォルダーを選択"},
    {"&Directory:", "フォルダー(&D):"},
    {"File &name:", "ファイル名(&N):"},
    {"File &names:", "ファイル名(&N):"},
    {"Files of &type:", "ファイルの種類(&T):"},
    {"&Selection:", "選択(&S):"},
    {"Fi&les:", "ファイル(&L):"},
    {"&Filter", "フィルター(&F)"},
    {"Fil&ter:", "フィルター(&T):"},
    {"All Files", "すべてのファイル"},
    {"Show &Hidden Directories", "隠しフォルダーを表示(&H)"},
    {"Show &Hidden Files and Directories", "隠しファイルとフォルダーを表示(&H)"},
    {"Directory \"%1$s\" does not exist.", "フォルダー「%1$s」はありません。"},
    {"File \"%1$s\" does not exist.", "ファイル「%1$s」はありません。"},
    {"Invalid file name \"%1$s\".", "ファイル名「%1$s」は使えません。"},
    {"Cannot change to the directory \"%1$s\".\nPermission denied.",
     "フォルダー「%1$s」を開けません。\nアクセスが拒否されました。"},
    {"File \"%1$s\" already exists.\nDo you want to overwrite it?",
     "ファイル「%1$s」は既にあります。\n上書きしますか?"},
    {"Replace existing file?", "既存のファイルを置き換えますか?"},
    {"Error: %1$s", "エラー: %1$s"},
    {"Details >>", "詳細 >>"},
};

void use_japanese_catalogue(Tcl_Interp* root) {
  tk::eval(root, {"package", "require", "msgcat"});
  std::vector<Obj> pairs;
  for (const auto& [english, japanese] : TK_DIALOG_TEXTS) {
    pairs.push_back(tk::text(root, english));
    pairs.push_back(tk::text(root, japanese));
  }
  // Defined in Tk's namespace, where its dialogs look their texts up.
  const Obj define =
      tk::list({tk::text(root, "::msgcat::mcmset"), tk::text(root, "ja"), tk::list(pairs)});
  tk::eval(root, {"namespace", "eval", "::tk", define});
  tk::eval(root, {"::msgcat::mclocale", "ja"});
}

// Windows draws Tk's named fonts in its own Japanese UI face. Elsewhere Tk's
// default sans serif is so wide that the timestamps no longer fit their
// column, and its dialogs draw Japanese in whatever face has the glyphs, their
// box messages in bold; a Japanese UI face, where installed, has narrower
// Latin letters and draws every text of the window and its dialogs in one face.
void use_japanese_fonts(Tcl_Interp* root) {
#ifndef _WIN32
  constexpr std::string_view family = "Noto Sans CJK JP";
  constexpr std::string_view fixed_family = "Noto Sans Mono CJK JP";
  const Obj families = tk::eval(root, {"font", "families"});
  bool found = false;
  bool fixed_found = false;
  for (const Obj& name : tk::elements(root, families.get())) {
    const std::string text = tk::to_text(root, name.get());
    found = found || text == family;
    fixed_found = fixed_found || text == fixed_family;
  }
  if (!found) return;
  for (const char* named : {"TkDefaultFont", "TkTextFont", "TkHeadingFont", "TkMenuFont",
                            "TkCaptionFont", "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"}) {
    tk::eval(root, {"font", "configure", named, "-family", family});
  }
  // The message of a box is drawn in the caption font, bold by Tk's default.
  tk::eval(root, {"font", "configure", "TkCaptionFont", "-weight", "normal"});
  if (fixed_found) tk::eval(root, {"font", "configure", "TkFixedFont", "-family", fixed_family});
#else
  (void)root;
#endif
}

// Fills the case list. The words every row shares are Tcl values made once per
// reload, and each row goes from the database straight into the tree.
class CaseListFiller {
 public:
  CaseListFiller(Tcl_Interp* interp, const std::string& tree,
                 const std::map<std::string, std::string, std::less<>>& role_names)
      : interp_(interp),
        tree_(tk::text(interp, tree)),
        insert_(tk::text(interp, "insert")),
        top_(tk::text(interp, "")),
        end_(tk::text(interp, "end")),
        values_(tk::text(interp, "-values")),
        received_(tk::text(interp, CASE_STATUS_RECEIVED)),
        manual_(tk::text(interp, "手動")) {
    for (const auto& [id, name] : role_names) role_names_.emplace(id, tk::text(interp, name));
  }

  // Takes every row out with one command.
  void clear() {
    const Obj children = tk::eval(interp_, {tree_, "children", top_});
    tk::invoke(interp_, {tree_, tk::text(interp_, "delete"), children});
  }

  // Adds one row at the end: the title, the name of its role (the id itself for
  // a role not in force, which only a database written by other means holds),
  // the status, the command id or "手動", and the time of creation.
  // The values the tree shows for the row.
  Obj append(const CaseRow& row) {
    const Obj source = row.source_command_id && !row.source_command_id->empty()
                           ? tk::text(interp_, *row.source_command_id)
                           : manual_;
    const Obj status =
        row.status == CASE_STATUS_RECEIVED ? received_ : tk::text(interp_, row.status);
    const Obj values = tk::list({tk::text(interp_, row.title), role_name(row.role_id), status,
                                 source, tk::text(interp_, row.created_at)});
    tk::invoke(interp_, {tree_, insert_, top_, end_, values_, values});
    return values;
  }

 private:
  Obj role_name(std::string_view role_id) const {
    const auto known = role_names_.find(role_id);
    return known != role_names_.end() ? known->second : tk::text(interp_, role_id);
  }

  Tcl_Interp* interp_;
  Obj tree_, insert_, top_, end_, values_, received_, manual_;
  std::map<std::string, Obj, std::less<>> role_names_;
};

// ---- Failures the window reports itself ----------------------------------------

void show_database_failure(Tcl_Interp* root, const SQLite::Exception& failure) {
  tk::message_box(root, Icon::error, "データベースエラー",
                  "データベースを操作できません: " + describe(failure));
}

// A database failure inside a handler is told in a box; the window goes on.
template <typename Body>
void reporting_database_failures(Tcl_Interp* root, Body&& body) {
  try {
    body();
  } catch (const SQLite::Exception& failure) {
    show_database_failure(root, failure);
  }
}

std::vector<RolePreset> load_roles(Tcl_Interp* root, const std::optional<fs::path>& role_settings) {
  try {
    return load_role_presets(role_settings ? *role_settings
                                           : Zor15App::_default_role_settings_path());
  } catch (const RoleSettingsError& refusal) {
    tk::message_box(root, Icon::warning, "役割設定",
                    std::string(refusal.what()) + "\n既定値で起動します。");
    return ROLE_PRESETS;
  }
}

// ---- Start-up -------------------------------------------------------------------

void destroy_root(Tcl_Interp* root) {
  try {
    tk::eval(root, {"destroy", "."});
  } catch (const tk::TclError&) {
    // Already gone: nothing left to take down.
  }
}

void choose_theme(Tcl_Interp* root) {
  const Obj names = tk::eval(root, {"ttk::style", "theme", "names"});
  for (const Obj& name : tk::elements(root, names.get())) {
    if (tk::to_text(root, name.get()) != "vista") continue;
    tk::eval(root, {"ttk::style", "theme", "use", "vista"});
    return;
  }
}

// A box at start-up; where not even a box can be shown (the root window has
// gone), the terminal is the only place left.
void tell_at_startup(Tcl_Interp* root, Icon icon, std::string_view title,
                     const std::string& message) {
  try {
    tk::message_box(root, icon, title, message);
  } catch (const tk::TclError&) {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

// Whatever construction had built before it failed goes first, so that the
// box stands over a bare root and never over a window that looks usable.
void clear_root(Tcl_Interp* root) {
  try {
    const Obj children = tk::eval(root, {"winfo", "children", "."});
    std::vector<Obj> words{tk::text(root, "destroy")};
    for (const Obj& child : tk::elements(root, children.get())) words.push_back(child);
    tk::eval(root, words);
  } catch (const tk::TclError&) {
    // The root itself has gone: the terminal will get the message.
  }
}

[[noreturn]] void fail_startup(Tcl_Interp* root, const std::string& description) {
  const std::string message = "ZOR 1.5 を起動できません: " + description;
  clear_root(root);
  tell_at_startup(root, Icon::error, "起動できません", message);
  destroy_root(root);
  throw GuiStartupError(message);
}

// An X display named with a host ("localhost:10.0", as ssh -X sets it) is
// reached over TCP, which the network guard refuses like any connection; only
// ":0", "unix:0" or a socket path are local.
std::optional<std::string> network_display() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return std::nullopt;
  const std::string_view name(display);
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = name.substr(0, colon);
  if (host.empty() || host == "unix" || host.starts_with('/')) return std::nullopt;
  return std::string(name);
}

std::unique_ptr<tk::Interp> open_interpreter() {
  try {
    return std::make_unique<tk::Interp>();
  } catch (const tk::TclError& failure) {
    // Without Tk there is no box to show: the terminal is the only place left.
    std::string message = std::string("ZOR 1.5 のウィンドウを開けません: ") + failure.what();
    if (const auto display = network_display()) {
      message = "ZOR 1.5 のウィンドウにはこのマシンのディスプレイが必要です（" + *display +
                " はネットワーク経由のため、オフライン専用の ZOR 1.5 は接続しません）。";
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    throw GuiStartupError(message);
  }
}

}  // namespace

void use_japanese_dialogs(Tcl_Interp* root) {
  use_japanese_catalogue(root);
  use_japanese_fonts(root);
}

// ---- What the case list shows ------------------------------------------------------

namespace {

// Appends `text` folded as search_key folds it.
void fold_onto(std::string_view text, std::string& key) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    // U+FF01..U+FF5E, the full-width forms of "!" to "~", are EF BC 81..EF BD 9E.
    if (byte == 0xEF && at + 2 < text.size()) {
      const auto second = static_cast<unsigned char>(text[at + 1]);
      const auto third = static_cast<unsigned char>(text[at + 2]);
      const bool wide = (second == 0xBC && third >= 0x81 && third <= 0xBF) ||
                        (second == 0xBD && third >= 0x80 && third <= 0x9E);
      if (wide) {
        byte = static_cast<unsigned char>(0x21 + (second - 0xBC) * 0x40 + third - 0x81);
        at += 2;
      }
    }
    key.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte));
  }
}

}  // namespace

std::string search_key(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  fold_onto(text, key);
  return key;
}

void CaseList::reset(std::size_t rows) {
  rows_ = rows;
  keys_.clear();
  keys_.shrink_to_fit();
  key_ends_.clear();
  key_ends_.shrink_to_fit();
}

void CaseList::_make_keys() {
  key_ends_.reserve(rows_);
  for (std::size_t row = 0; row < rows_; ++row) {
    for (const CaseColumn column : {CaseColumn::title, CaseColumn::source, CaseColumn::role}) {
      fold_onto(text_of_(row, column), keys_);
      keys_.push_back('\0');
    }
    key_ends_.push_back(keys_.size());
  }
}

std::vector<std::size_t> CaseList::shown(std::string_view filter, std::optional<CaseOrder> order) {
  const std::string key = search_key(filter);
  std::vector<std::size_t> indices;
  if (key.empty() || key.find('\0') != std::string::npos) {
    indices.resize(key.empty() ? rows_ : 0);
    std::iota(indices.begin(), indices.end(), std::size_t{0});
  } else {
    if (key_ends_.size() != rows_) _make_keys();
    // Each match names its row; the search goes on after that row's keys.
    for (std::size_t at = keys_.find(key); at != std::string::npos;) {
      const auto end = std::upper_bound(key_ends_.begin(), key_ends_.end(), at);
      indices.push_back(static_cast<std::size_t>(end - key_ends_.begin()));
      at = keys_.find(key, *end);
    }
  }
  if (!order) return indices;
  // The column's texts of the shown rows, read once, then compared.
  std::vector<std::pair<std::string_view, std::size_t>> keyed;
  keyed.reserve(indices.size());
  for (const std::size_t index : indices) keyed.emplace_back(text_of_(index, order->column), index);
  if (order->descending) {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return b.first < a.first; });
  } else {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  for (std::size_t at = 0; at < keyed.size(); ++at) indices[at] = keyed[at].second;
  return indices;
}

void run_gui(std::optional<fs::path> data_dir, std::optional<fs::path> role_settings) {
  const std::unique_ptr<tk::Interp> interp = open_interpreter();
  Tcl_Interp* root = interp->get();
  std::unique_ptr<Zor15App> app;
  try {
    choose_theme(root);
    use_japanese_dialogs(root);
    app = std::make_unique<Zor15App>(root, std::move(data_dir), std::move(role_settings));
  } catch (const QuietHoursError& refusal) {
    tell_at_startup(root, Icon::info, "保存停止時間",
                    std::string(refusal.what()) + "\n新規データベースは作成せず終了します。");
    destroy_root(root);
    return;
  } catch (const SQLite::Exception& failure) {
    fail_startup(root, describe(failure));
  } catch (const fs::filesystem_error& failure) {
    fail_startup(root, describe(failure));
  } catch (const std::exception& failure) {
    fail_startup(root, failure.what());
  } catch (...) {
    fail_startup(root, "原因不明のエラー");
  }
  tk::main_loop();
}

// ---- Construction ---------------------------------------------------------------

Zor15App::Zor15App(Tcl_Interp* root, std::optional<fs::path> data_dir,
                   std::optional<fs::path> role_settings)
    : root_(root),
      store_(std::move(data_dir)),
      previewed_batch_(),
      previewed_path_(),
      roles_(load_roles(root, role_settings)),
      case_list_([this](std::size_t row, CaseColumn column) {
        return tk::internal_element(case_values_[row].get(), static_cast<int>(column));
      }) {
  for (const RolePreset& role : roles_) role_by_name_[role.display_name] = role.role_id;
  for (const RolePreset& role : roles_) role_name_by_id_[role.role_id] = role.display_name;

  tk::eval(root_, {"wm", "title", ".", WINDOW_TITLE});
  tk::eval(root_, {"wm", "geometry", ".", "1000x680"});
  tk::eval(root_, {"wm", "minsize", ".", 820, 560});
  _build();
  refresh_cases();
}

Zor15App::~Zor15App() {
  // The filter's variable outlives the window object; its trace must not.
  try {
    tk::eval(root_, {"trace", "remove", "variable", FILTER_VAR, "write",
                     TCL_NAMESPACE + "::apply_filter"});
  } catch (const tk::TclError&) {
    // The interpreter has already let the variable go.
  }
}

fs::path Zor15App::_default_role_settings_path() {
#ifdef ZOR15_PACKAGED
  return executable_path().parent_path() / ROLE_SETTINGS_FILE_NAME;
#else
  return fs::current_path() / ROLE_SETTINGS_FILE_NAME;
#endif
}

void Zor15App::_bind(const std::string& name, void (Zor15App::*handler)()) {
  _bind(name, [this, handler] { (this->*handler)(); });
}

void Zor15App::_bind(const std::string& name, std::function<void()> handler) {
  commands_.push_back(std::make_unique<tk::Command>(root_, name, std::move(handler)));
}

void Zor15App::_build() {
  tk::eval(root_, {"namespace", "eval", TCL_NAMESPACE, ""});
  _bind(TCL_NAMESPACE + "::add_case", &Zor15App::add_case);
  _bind(TCL_NAMESPACE + "::select_command", &Zor15App::select_command);
  _bind(TCL_NAMESPACE + "::validate_preview", &Zor15App::validate_preview);
  _bind(TCL_NAMESPACE + "::import_previewed", &Zor15App::import_previewed);
  _bind(TCL_NAMESPACE + "::apply_filter", &Zor15App::apply_filter);
  _bind(TCL_NAMESPACE + "::show_selected_case", &Zor15App::_show_selected_case);
  _bind(TCL_NAMESPACE + "::show_selected_role", &Zor15App::_show_selected_role);
  for (const CaseColumn column : CASE_COLUMN_KINDS) {
    _bind(TCL_NAMESPACE + "::sort_by_" + case_column(column).name,
          [this, column] { sort_by(column); });
  }

  tk::eval(root_, {"ttk::frame", HEADER, "-padding", 14});
  tk::eval(root_, {"pack", HEADER, "-fill", "x"});
  tk::eval(root_, {"ttk::label", HEADER + ".title", "-text", "ZOR 1.5", "-font",
                   font(root_, "Yu Gothic UI", 22, "bold")});
  tk::eval(root_, {"pack", HEADER + ".title", "-anchor", "w"});
  tk::eval(root_, {"ttk::label", HEADER + ".notice", "-text",
                   "AI未接続｜14役は役割プリセット｜外部操作なし｜コマンドは確認後に一括取込",
                   "-foreground", "#8a3b12"});
  tk::eval(root_, {"pack", HEADER + ".notice", "-anchor", "w", "-pady", pads(4, 0)});

  tk::eval(root_, {"ttk::notebook", NOTEBOOK});
  tk::eval(root_,
           {"pack", NOTEBOOK, "-fill", "both", "-expand", 1, "-padx", 14, "-pady", pads(0, 14)});
  const std::pair<std::string, const char*> tabs[] = {
      {CASES_TAB, "案件"}, {COMMANDS_TAB, "JSONコマンド"}, {ROLES_TAB, "14役プリセット"}};
  for (const auto& [frame, label] : tabs) {
    tk::eval(root_, {"ttk::frame", frame, "-padding", 12});
    tk::eval(root_, {NOTEBOOK, "add", frame, "-text", label});
  }
  _build_cases_tab(CASES_TAB);
  _build_commands_tab(COMMANDS_TAB);
  _build_roles_tab(ROLES_TAB);
  // The user starts typing a title without reaching for the mouse.
  tk::eval(root_, {"focus", TITLE_ENTRY});
}

void Zor15App::_build_cases_tab(const std::string& parent) {
  tk::set_var(root_, TITLE_VAR, "");
  tk::set_var(root_, ROLE_VAR, roles_.front().display_name);
  tk::set_var(root_, FILTER_VAR, "");

  const std::string form = parent + ".add";
  tk::eval(root_, {"ttk::labelframe", form, "-text", "ローカル案件を追加", "-padding", 10});
  tk::eval(root_, {"pack", form, "-fill", "x"});

  tk::eval(root_, {"ttk::label", form + ".title_label", "-text", "案件名"});
  tk::eval(root_, {"grid", form + ".title_label", "-row", 0, "-column", 0, "-sticky", "w"});
  tk::eval(root_, {"ttk::entry", TITLE_ENTRY, "-textvariable", TITLE_VAR, "-width", 55});
  tk::eval(root_, {"grid", TITLE_ENTRY, "-row", 0, "-column", 1, "-padx", 8, "-sticky", "ew"});
  // Enter in the title adds, as the button does.
  for (const char* key : {"<Return>", "<KP_Enter>"}) {
    tk::eval(root_, {"bind", TITLE_ENTRY, key, TCL_NAMESPACE + "::add_case"});
  }
  tk::eval(root_, {"ttk::label", form + ".role_label", "-text", "役割"});
  tk::eval(root_, {"grid", form + ".role_label", "-row", 0, "-column", 2, "-sticky", "w"});

  std::vector<std::string> names;
  for (const RolePreset& role : roles_) names.push_back(role.display_name);
  tk::eval(root_, {"ttk::combobox", form + ".role", "-textvariable", ROLE_VAR, "-values",
                   texts(root_, names), "-state", "readonly", "-width", 18});
  tk::eval(root_, {"grid", form + ".role", "-row", 0, "-column", 3, "-padx", 8});
  tk::eval(root_, {"ttk::button", form + ".add", "-text", "追加", "-command",
                   TCL_NAMESPACE + "::add_case"});
  tk::eval(root_, {"grid", form + ".add", "-row", 0, "-column", 4});
  tk::eval(root_, {"grid", "columnconfigure", form, 1, "-weight", 1});

  // The filter and the count above the list; the filter follows every change
  // of its text (typing, pasting, Escape to empty it).
  tk::eval(root_, {"ttk::frame", FIND_BAR});
  tk::eval(root_, {"pack", FIND_BAR, "-fill", "x", "-pady", pads(12, 0)});
  tk::eval(root_, {"ttk::label", FIND_BAR + ".label", "-text", "絞り込み"});
  tk::eval(root_, {"pack", FIND_BAR + ".label", "-side", "left"});
  tk::eval(root_, {"ttk::entry", FILTER_ENTRY, "-textvariable", FILTER_VAR, "-width", 30});
  tk::eval(root_, {"pack", FILTER_ENTRY, "-side", "left", "-padx", pads(8, 0)});
  tk::eval(root_, {"bind", FILTER_ENTRY, "<Escape>", texts(root_, {"set", FILTER_VAR, ""})});
  tk::eval(root_, {"ttk::label", CASE_COUNT, "-text", ""});
  tk::eval(root_, {"pack", CASE_COUNT, "-side", "right"});
  tk::eval(root_,
           {"trace", "add", "variable", FILTER_VAR, "write", TCL_NAMESPACE + "::apply_filter"});

  // The full title of the selected case, under the list; then the list with its scroll bar.
  wrapping_label(root_, CASE_DETAIL, CASE_DETAIL_HINT);
  tk::eval(root_, {"pack", CASE_DETAIL, "-side", "bottom", "-fill", "x", "-pady", pads(6, 0)});
  build_tree(root_, CASE_TREE, CASE_COLUMNS);
  for (const CaseColumn column : CASE_COLUMN_KINDS) {
    const char* name = case_column(column).name;
    tk::eval(root_, {CASE_TREE, "heading", name, "-command", TCL_NAMESPACE + "::sort_by_" + name});
  }
  tk::eval(root_,
           {"bind", CASE_TREE, "<<TreeviewSelect>>", TCL_NAMESPACE + "::show_selected_case"});
  const std::string bar = parent + ".case_scroll";
  attach_vertical_scrollbar(root_, CASE_TREE, bar);
  tk::eval(root_, {"pack", bar, "-side", "right", "-fill", "y", "-pady", pads(8, 0)});
  tk::eval(root_, {"pack", CASE_TREE, "-fill", "both", "-expand", 1, "-pady", pads(8, 0)});
}

void Zor15App::_build_commands_tab(const std::string& parent) {
  tk::set_var(root_, COMMAND_PATH_VAR, "");

  const std::string bar = parent + ".bar";
  tk::eval(root_, {"ttk::frame", bar});
  tk::eval(root_, {"pack", bar, "-fill", "x"});
  tk::eval(root_,
           {"ttk::entry", PATH_ENTRY, "-textvariable", COMMAND_PATH_VAR, "-state", "readonly"});
  tk::eval(root_, {"pack", PATH_ENTRY, "-side", "left", "-fill", "x", "-expand", 1});
  const std::pair<const char*, const char*> buttons[] = {
      {"select", "JSONを選択"}, {"validate", "検証・プレビュー"}, {"import", "全件を一括取込"}};
  const char* handlers[] = {"select_command", "validate_preview", "import_previewed"};
  for (std::size_t index = 0; index < std::size(buttons); ++index) {
    const std::string button = bar + "." + buttons[index].first;
    tk::eval(root_, {"ttk::button", button, "-text", buttons[index].second, "-command",
                     TCL_NAMESPACE + "::" + handlers[index]});
    tk::eval(root_, {"pack", button, "-side", "left", "-padx", pads(8, 0)});
  }

  tk::eval(root_, {"ttk::label", parent + ".note", "-text",
                   "検証では保存しません。取込時に全件を再検証し、1件でも不正なら0件保存します。",
                   "-foreground", "#444"});
  tk::eval(root_, {"pack", parent + ".note", "-anchor", "w", "-pady", pads(10, 6)});

  // The preview does not wrap: scroll bars in both directions, in a frame of
  // their own so that they meet at the corner. The frame comes first, so the
  // text it holds stands above it.
  const std::string area = parent + ".preview_area";
  tk::eval(root_, {"ttk::frame", area});
  tk::eval(root_, {"pack", area, "-fill", "both", "-expand", 1});
  tk::eval(root_, {"text", PREVIEW, "-wrap", "none", "-height", 20, "-state", "disabled", "-font",
                   font(root_, "Consolas", 10)});
  const std::string down = area + ".y";
  const std::string across = area + ".x";
  attach_vertical_scrollbar(root_, PREVIEW, down);
  tk::eval(root_, {"ttk::scrollbar", across, "-orient", "horizontal", "-command",
                   texts(root_, {PREVIEW, "xview"})});
  tk::eval(root_, {PREVIEW, "configure", "-xscrollcommand", texts(root_, {across, "set"})});
  tk::eval(root_, {"grid", PREVIEW, "-in", area, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk::eval(root_, {"grid", down, "-row", 0, "-column", 1, "-sticky", "ns"});
  tk::eval(root_, {"grid", across, "-row", 1, "-column", 0, "-sticky", "ew"});
  tk::eval(root_, {"grid", "rowconfigure", area, 0, "-weight", 1});
  tk::eval(root_, {"grid", "columnconfigure", area, 0, "-weight", 1});
}

void Zor15App::_build_roles_tab(const std::string& parent) {
  tk::eval(root_, {"ttk::label", parent + ".note", "-text",
                   "以下は処理担当を分類する固定ラベルです。自動実行する14個のAIではありません。"});
  tk::eval(root_, {"pack", parent + ".note", "-anchor", "w", "-pady", pads(0, 8)});

  wrapping_label(root_, ROLE_DETAIL, ROLE_DETAIL_HINT);
  tk::eval(root_, {"pack", ROLE_DETAIL, "-side", "bottom", "-fill", "x", "-pady", pads(6, 0)});
  build_tree(root_, ROLE_TREE, ROLE_COLUMNS);
  for (const RolePreset& role : roles_) {
    append_row(root_, ROLE_TREE, {role.role_id, role.display_name, role.description});
  }
  tk::eval(root_,
           {"bind", ROLE_TREE, "<<TreeviewSelect>>", TCL_NAMESPACE + "::show_selected_role"});
  const std::string bar = parent + ".scroll";
  attach_vertical_scrollbar(root_, ROLE_TREE, bar);
  tk::eval(root_, {"pack", bar, "-side", "right", "-fill", "y"});
  tk::eval(root_, {"pack", ROLE_TREE, "-fill", "both", "-expand", 1});
}

void Zor15App::_show_selected_role() {
  const Obj selected = tk::eval(root_, {ROLE_TREE, "selection"});
  const std::vector<Obj> items = tk::elements(root_, selected.get());
  if (items.empty()) {
    tk::eval(root_, {ROLE_DETAIL, "configure", "-text", ROLE_DETAIL_HINT});
    return;
  }
  const Obj values = tk::eval(root_, {ROLE_TREE, "item", items.front(), "-values"});
  const std::vector<Obj> cells = tk::elements(root_, values.get());
  const std::string text = tk::to_text(root_, cells.at(1).get()) + "（" +
                           tk::to_text(root_, cells.at(0).get()) +
                           "）: " + tk::to_text(root_, cells.at(2).get());
  tk::eval(root_, {ROLE_DETAIL, "configure", "-text", text});
}

// ---- Cases tab --------------------------------------------------------------------

void Zor15App::add_case() {
  reporting_database_failures(root_, [this] {
    const std::string title = tk::get_var(root_, TITLE_VAR);
    const std::string role_name = tk::get_var(root_, ROLE_VAR);
    const auto role = role_by_name_.find(role_name);
    // The combobox only offers the roles in force; anything else is the store's to refuse.
    const std::string role_id = role != role_by_name_.end() ? role->second : role_name;
    CaseRecord record;
    try {
      record = store_.add_case(title, role_id);
    } catch (const std::invalid_argument& refusal) {
      tk::message_box(root_, Icon::error, "追加できません", refusal.what());
      return;
    } catch (const QuietHoursError& refusal) {
      tk::message_box(root_, Icon::error, "追加できません", refusal.what());
      return;
    }
    tk::set_var(root_, TITLE_VAR, "");
    // The case is saved whatever the reload does: a failed reload must not
    // make the user enter it again.
    if (const auto reload_failure = _reload_revealing({record.case_id})) {
      tk::message_box(root_, Icon::info, "追加完了", "案件を保存しました。");
      show_database_failure(root_, *reload_failure);
    }
  });
  // Ready for the next title, whatever happened to this one.
  tk::eval(root_, {"focus", TITLE_ENTRY});
}

std::optional<SQLite::Exception> Zor15App::_reload_revealing(
    const std::vector<std::string>& case_ids) {
  std::vector<std::size_t> rows;
  try {
    rows = _reload_cases(case_ids);
  } catch (const SQLite::Exception& failure) {
    return failure;
  }
  _reveal(rows);
  return std::nullopt;
}

void Zor15App::refresh_cases() {
  _reload_cases({});
}

// Reloads the list and gives the rows of the wanted cases.
std::vector<std::size_t> Zor15App::_reload_cases(const std::vector<std::string>& wanted_ids) {
  std::vector<std::size_t> wanted;
  try {
    wanted = _load_case_rows(wanted_ids);
    case_list_failed_ = false;
  } catch (...) {
    // The list has been emptied: the count must not speak of the rows it held.
    case_list_failed_ = true;
    _show_cases();
    throw;
  }
  _show_cases();
  return wanted;
}

std::vector<std::size_t> Zor15App::_load_case_rows(const std::vector<std::string>& wanted_ids) {
  CaseListFiller list(root_, CASE_TREE, role_name_by_id_);
  const auto clear = [&] {
    // The texts first, then the values they point into, then the rows: the
    // tree lets the values go with its rows. The rows the filter hides are
    // detached from the tree, not gone: they go with the shown ones.
    case_list_.reset(0);
    shown_cases_.clear();
    case_values_.clear();
    if (!case_items_.empty()) tk::eval(root_, {CASE_TREE, "delete", tk::list(case_items_)});
    case_items_.clear();
    list.clear();
  };
  clear();
  const std::set<std::string_view> ids(wanted_ids.begin(), wanted_ids.end());
  std::vector<std::size_t> wanted;
  try {
    store_.for_each_case([&](const CaseRow& row) {
      if (ids.contains(row.case_id)) wanted.push_back(case_values_.size());
      // The texts the view sorts and searches are those the tree holds.
      case_values_.push_back(list.append(row));
    });
    case_list_.reset(case_values_.size());
    // The tree's own item ids, in store order, one for each row of case_list_.
    const Obj items = tk::eval(root_, {CASE_TREE, "children", ""});
    case_items_ = tk::elements(root_, items.get());
  } catch (...) {
    // A list cut short would pass for the whole register: show none of it.
    clear();
    throw;
  }
  tree_in_store_order_ = true;
  return wanted;
}

void Zor15App::_show_cases() {
  // In Tcl's form, as the rows' texts are.
  const Obj filter_value = tk::get_var_obj(root_, FILTER_VAR);
  const std::string_view filter = tk::internal_text(filter_value.get());
  shown_cases_ = case_list_.shown(filter, case_order_);
  // A fresh reload already shows every row in the store's order.
  const bool whole = filter.empty() && !case_order_;
  if (!whole || !tree_in_store_order_) {
    std::vector<Obj> items;
    items.reserve(shown_cases_.size());
    for (const std::size_t index : shown_cases_) items.push_back(case_items_[index]);
    // One call puts the shown rows in order and detaches the others.
    tk::eval(root_, {CASE_TREE, "children", "", tk::list(items)});
    tree_in_store_order_ = whole;
  }

  tk::eval(root_, {CASE_COUNT, "configure", "-text",
                   case_list_failed_ ? std::string("一覧を読み込めません")
                                     : with_thousands(shown_cases_.size()) + " / " +
                                           with_thousands(case_list_.size()) + " 件"});
  for (const CaseColumn column : CASE_COLUMN_KINDS) {
    std::string heading = case_column(column).heading;
    if (case_order_ && case_order_->column == column) {
      heading += case_order_->descending ? " ▼" : " ▲";
    }
    tk::eval(root_, {CASE_TREE, "heading", case_column(column).name, "-text", heading});
  }
  _show_selected_case();
}

void Zor15App::apply_filter() {
  _show_cases();
}

void Zor15App::sort_by(CaseColumn column) {
  const bool again = case_order_ && case_order_->column == column;
  case_order_ = CaseOrder{column, again && !case_order_->descending};
  _show_cases();
}

// Selects the rows of these cases and scrolls the first shown of them into
// view. A filter that would hide one of them is emptied, since the user has
// just saved it and looks for it.
void Zor15App::_reveal(const std::vector<std::size_t>& rows) {
  if (rows.empty()) return;
  std::vector<bool> wanted(case_list_.size(), false);
  std::vector<Obj> items;
  for (const std::size_t index : rows) {
    wanted[index] = true;
    items.push_back(case_items_[index]);
  }
  std::vector<bool> is_shown(case_list_.size(), false);
  for (const std::size_t index : shown_cases_) is_shown[index] = true;
  const bool hidden =
      std::any_of(rows.begin(), rows.end(), [&](std::size_t index) { return !is_shown[index]; });
  if (hidden) tk::set_var(root_, FILTER_VAR, "");  // the trace shows every row again

  tk::eval(root_, {CASE_TREE, "selection", "set", tk::list(items)});
  // The first and the last of them in the view's order: seeing the last, then
  // the first, shows them all where they fit.
  std::optional<std::size_t> first, last;
  for (const std::size_t index : shown_cases_) {
    if (!wanted[index]) continue;
    if (!first) first = index;
    last = index;
  }
  if (first) {
    tk::eval(root_, {CASE_TREE, "focus", case_items_[*first]});
    // The tree counts its rows for scrolling when it redraws; until then "see"
    // would scroll by the count from before the reload.
    tk::eval(root_, {"update", "idletasks"});
    tk::eval(root_, {CASE_TREE, "see", case_items_[*last]});
    tk::eval(root_, {CASE_TREE, "see", case_items_[*first]});
  }
  _show_selected_case();
}

void Zor15App::_show_selected_case() {
  const Obj selected = tk::eval(root_, {CASE_TREE, "selection"});
  const std::vector<Obj> items = tk::elements(root_, selected.get());
  if (items.empty()) {
    tk::eval(root_, {CASE_DETAIL, "configure", "-text", CASE_DETAIL_HINT});
    return;
  }
  const Obj values = tk::eval(root_, {CASE_TREE, "item", items.front(), "-values"});
  const std::vector<Obj> cells = tk::elements(root_, values.get());
  const std::string text = "コマンドID: " + tk::to_text(root_, cells.at(3).get()) +
                           "｜案件名: " + tk::to_text(root_, cells.at(0).get());
  tk::eval(root_, {CASE_DETAIL, "configure", "-text", text});
}

// ---- JSON commands tab -----------------------------------------------------------

void Zor15App::_clear_preview_state() {
  previewed_batch_.reset();
  previewed_path_.reset();
}

void Zor15App::select_command() {
  const Obj chosen =
      tk::eval(root_, {"tk_getOpenFile", "-parent", ".", "-title", "ZOR 1.5 JSONコマンドを選択",
                       "-filetypes", json_file_types(root_)});
  if (tk::to_text(root_, chosen.get()).empty()) return;
  tk::set_var(root_, COMMAND_PATH_VAR, chosen);
  // The end of a long path holds the file name: that is the part to show.
  tk::eval(root_, {PATH_ENTRY, "icursor", "end"});
  tk::eval(root_, {PATH_ENTRY, "xview", "end"});
  _clear_preview_state();
  // The old preview belongs to the old file: it goes, so it is not taken for this one's.
  _set_preview("");
}

void Zor15App::_set_preview(std::string_view text) {
  tk::eval(root_, {PREVIEW, "configure", "-state", "normal"});
  tk::eval(root_, {PREVIEW, "delete", "1.0", "end"});
  tk::eval(root_, {PREVIEW, "insert", "1.0", text});
  tk::eval(root_, {PREVIEW, "configure", "-state", "disabled"});
}

void Zor15App::validate_preview() {
  reporting_database_failures(root_, [this] {
    const fs::path path = tk::to_path(tk::get_var_obj(root_, COMMAND_PATH_VAR).get());
    std::optional<std::string> refusal;
    try {
      CommandBatch batch = load_and_validate(path);
      // The file the batch was read from, resolved as the loader resolved it.
      fs::path resolved = fs::canonical(expand_user(path));
      previewed_batch_ = std::move(batch);
      previewed_path_ = std::move(resolved);
    } catch (const CommandValidationError& failure) {
      refusal = failure.what();
    } catch (const fs::filesystem_error& failure) {
      refusal = describe(failure);
    }
    if (refusal) {
      _clear_preview_state();
      _set_preview("検証エラー\n" + *refusal);
      return;
    }
    _set_preview("検証OK（未保存）\n\n" + preview_text(*previewed_batch_));
  });
}

// A short list of ids is told whole in the box. A long one would make the box
// taller than the screen: the box names the first ids and how many more, and
// the preview, which scrolls, holds the whole message above the preview.
void Zor15App::_refused_import(const AlreadyImportedError& refusal) {
  const std::vector<std::string>& ids = refusal.ids();
  if (ids.size() <= IDS_IN_A_BOX) {
    tk::message_box(root_, Icon::error, "取込できません", refusal.what());
    return;
  }
  std::string shortened = "既に取り込み済みのIDがあります: ";
  for (std::size_t index = 0; index < IDS_IN_A_BOX; ++index) {
    shortened += (index == 0 ? "" : ", ") + ids[index];
  }
  shortened += " ほか " + std::to_string(ids.size() - IDS_IN_A_BOX) +
               " 件\n全件はプレビュー欄に表示しました。";
  std::string preview = std::string("取込できません\n") + refusal.what();
  if (previewed_batch_) {
    preview += "\n\n検証OK（未保存）\n\n" + preview_text(*previewed_batch_);
  }
  _set_preview(preview);
  tk::message_box(root_, Icon::error, "取込できません", shortened);
}

void Zor15App::import_previewed() {
  reporting_database_failures(root_, [this] {
    if (!previewed_batch_ || !previewed_path_) {
      tk::message_box(root_, Icon::warning, "未検証", "先にJSONを検証・プレビューしてください。");
      return;
    }
    std::vector<CaseRecord> saved;
    try {
      const CommandBatch batch = load_and_validate(*previewed_path_);
      if (batch != *previewed_batch_) {
        throw CommandValidationError(
            "プレビュー後にファイル内容が変わりました。再度検証してください。");
      }
      saved = store_.import_batch(batch);
    } catch (const AlreadyImportedError& refusal) {
      _refused_import(refusal);
      return;
    } catch (const CommandValidationError& refusal) {
      tk::message_box(root_, Icon::error, "取込できません", refusal.what());
      return;
    } catch (const QuietHoursError& refusal) {
      tk::message_box(root_, Icon::error, "取込できません", refusal.what());
      return;
    } catch (const fs::filesystem_error& refusal) {
      tk::message_box(root_, Icon::error, "取込できません", describe(refusal));
      return;
    }
    _clear_preview_state();
    std::vector<std::string> case_ids;
    for (const CaseRecord& record : saved) case_ids.push_back(record.case_id);
    // The cases are saved whatever the reload does: say so first, then tell
    // about a reload that failed.
    const auto reload_failure = _reload_revealing(case_ids);
    tk::message_box(root_, Icon::info, "取込完了",
                    std::to_string(saved.size()) + "件を一括保存しました。");
    if (reload_failure) show_database_failure(root_, *reload_failure);
  });
}

}  // namespace zor15
