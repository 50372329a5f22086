#include "zor15/gui.hpp"

#include <SQLiteCpp/Exception.h>

#include <cstdio>
#include <cstdlib>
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
const std::string CASE_TREE = CASES_TAB + ".case_tree";
const std::string PREVIEW = COMMANDS_TAB + ".preview";
const std::string TCL_NAMESPACE = "::zor15";
const std::string TITLE_VAR = TCL_NAMESPACE + "::title_var";
const std::string ROLE_VAR = TCL_NAMESPACE + "::role_var";
const std::string COMMAND_PATH_VAR = TCL_NAMESPACE + "::command_path_var";

struct Column {
  const char* name;
  const char* heading;
  int width;
};

constexpr Column CASE_COLUMNS[] = {
    {"title", "案件名", 280},      {"role", "役割", 130},        {"status", "状態", 70},
    {"source", "コマンドID", 150}, {"created", "作成日時", 175},
};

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

// Windows draws Tk's named fonts in its own Japanese UI face. Elsewhere Tk's
// default sans serif is so wide that the timestamps no longer fit their
// column; a Japanese UI face, where installed, has narrower Latin letters and
// draws the Japanese texts in one face.
void choose_ui_font(Tcl_Interp* root) {
#ifndef _WIN32
  constexpr std::string_view family = "Noto Sans CJK JP";
  const Obj families = tk::eval(root, {"font", "families"});
  for (const Obj& name : tk::elements(root, families.get())) {
    if (tk::to_text(root, name.get()) != family) continue;
    for (const char* named : {"TkDefaultFont", "TkTextFont", "TkHeadingFont", "TkMenuFont"}) {
      tk::eval(root, {"font", "configure", named, "-family", family});
    }
    return;
  }
#else
  (void)root;
#endif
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

void run_gui(std::optional<fs::path> data_dir, std::optional<fs::path> role_settings) {
  const std::unique_ptr<tk::Interp> interp = open_interpreter();
  Tcl_Interp* root = interp->get();
  std::unique_ptr<Zor15App> app;
  try {
    choose_theme(root);
    choose_ui_font(root);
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
      roles_(load_roles(root, role_settings)) {
  for (const RolePreset& role : roles_) role_by_name_[role.display_name] = role.role_id;
  for (const RolePreset& role : roles_) role_name_by_id_[role.role_id] = role.display_name;

  tk::eval(root_, {"wm", "title", ".", WINDOW_TITLE});
  tk::eval(root_, {"wm", "geometry", ".", "1000x680"});
  tk::eval(root_, {"wm", "minsize", ".", 820, 560});
  _build();
  refresh_cases();
}

Zor15App::~Zor15App() = default;

fs::path Zor15App::_default_role_settings_path() {
#ifdef ZOR15_PACKAGED
  return executable_path().parent_path() / ROLE_SETTINGS_FILE_NAME;
#else
  return fs::current_path() / ROLE_SETTINGS_FILE_NAME;
#endif
}

void Zor15App::_bind(const std::string& name, void (Zor15App::*handler)()) {
  commands_.push_back(
      std::make_unique<tk::Command>(root_, name, [this, handler] { (this->*handler)(); }));
}

void Zor15App::_build() {
  tk::eval(root_, {"namespace", "eval", TCL_NAMESPACE, ""});
  _bind(TCL_NAMESPACE + "::add_case", &Zor15App::add_case);
  _bind(TCL_NAMESPACE + "::select_command", &Zor15App::select_command);
  _bind(TCL_NAMESPACE + "::validate_preview", &Zor15App::validate_preview);
  _bind(TCL_NAMESPACE + "::import_previewed", &Zor15App::import_previewed);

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
}

void Zor15App::_build_cases_tab(const std::string& parent) {
  tk::set_var(root_, TITLE_VAR, "");
  tk::set_var(root_, ROLE_VAR, roles_.front().display_name);

  const std::string form = parent + ".add";
  tk::eval(root_, {"ttk::labelframe", form, "-text", "ローカル案件を追加", "-padding", 10});
  tk::eval(root_, {"pack", form, "-fill", "x"});

  tk::eval(root_, {"ttk::label", form + ".title_label", "-text", "案件名"});
  tk::eval(root_, {"grid", form + ".title_label", "-row", 0, "-column", 0, "-sticky", "w"});
  tk::eval(root_, {"ttk::entry", form + ".title", "-textvariable", TITLE_VAR, "-width", 55});
  tk::eval(root_, {"grid", form + ".title", "-row", 0, "-column", 1, "-padx", 8, "-sticky", "ew"});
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

  build_tree(root_, CASE_TREE, CASE_COLUMNS);
  tk::eval(root_, {"pack", CASE_TREE, "-fill", "both", "-expand", 1, "-pady", pads(12, 0)});
}

void Zor15App::_build_commands_tab(const std::string& parent) {
  tk::set_var(root_, COMMAND_PATH_VAR, "");

  const std::string bar = parent + ".bar";
  tk::eval(root_, {"ttk::frame", bar});
  tk::eval(root_, {"pack", bar, "-fill", "x"});
  tk::eval(root_,
           {"ttk::entry", bar + ".path", "-textvariable", COMMAND_PATH_VAR, "-state", "readonly"});
  tk::eval(root_, {"pack", bar + ".path", "-side", "left", "-fill", "x", "-expand", 1});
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

  tk::eval(root_, {"text", PREVIEW, "-wrap", "none", "-height", 20, "-state", "disabled", "-font",
                   font(root_, "Consolas", 10)});
  tk::eval(root_, {"pack", PREVIEW, "-fill", "both", "-expand", 1});
}

void Zor15App::_build_roles_tab(const std::string& parent) {
  tk::eval(root_, {"ttk::label", parent + ".note", "-text",
                   "以下は処理担当を分類する固定ラベルです。自動実行する14個のAIではありません。"});
  tk::eval(root_, {"pack", parent + ".note", "-anchor", "w", "-pady", pads(0, 8)});

  const std::string tree = parent + ".tree";
  build_tree(root_, tree, ROLE_COLUMNS);
  for (const RolePreset& role : roles_) {
    append_row(root_, tree, {role.role_id, role.display_name, role.description});
  }
  tk::eval(root_, {"pack", tree, "-fill", "both", "-expand", 1});
}

// ---- Cases tab --------------------------------------------------------------------

void Zor15App::add_case() {
  reporting_database_failures(root_, [this] {
    const std::string title = tk::get_var(root_, TITLE_VAR);
    const std::string role_name = tk::get_var(root_, ROLE_VAR);
    const auto role = role_by_name_.find(role_name);
    // The combobox only offers the roles in force; anything else is the store's to refuse.
    const std::string role_id = role != role_by_name_.end() ? role->second : role_name;
    try {
      store_.add_case(title, role_id);
    } catch (const std::invalid_argument& refusal) {
      tk::message_box(root_, Icon::error, "追加できません", refusal.what());
      return;
    } catch (const QuietHoursError& refusal) {
      tk::message_box(root_, Icon::error, "追加できません", refusal.what());
      return;
    }
    tk::set_var(root_, TITLE_VAR, "");
    refresh_cases();
  });
}

void Zor15App::refresh_cases() {
  const Obj rows = tk::eval(root_, {CASE_TREE, "children", ""});
  for (const Obj& row : tk::elements(root_, rows.get()))
    tk::eval(root_, {CASE_TREE, "delete", row});

  for (const CaseRecord& record : store_.list_cases()) {
    // Only a database written by other means holds a role id outside the roles
    // in force: show the id itself and go on with the list.
    const auto role = role_name_by_id_.find(record.role_id);
    const std::string& role_name = role != role_name_by_id_.end() ? role->second : record.role_id;
    const std::string source = record.source_command_id.value_or("");
    append_row(root_, CASE_TREE,
               {record.title, role_name, record.status, source.empty() ? "手動" : source,
                record.created_at});
  }
}

// ---- JSON commands tab -----------------------------------------------------------

void Zor15App::_clear_preview_state() {
  previewed_batch_.reset();
  previewed_path_.reset();
}

void Zor15App::select_command() {
  const Obj filetypes = tk::list({tk::list({tk::text(root_, "JSON"), tk::text(root_, "*.json")})});
  const Obj chosen = tk::eval(root_, {"tk_getOpenFile", "-parent", ".", "-title",
                                      "ZOR 1.5 JSONコマンドを選択", "-filetypes", filetypes});
  if (tk::to_text(root_, chosen.get()).empty()) return;
  tk::set_var(root_, COMMAND_PATH_VAR, chosen);
  _clear_preview_state();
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

void Zor15App::import_previewed() {
  reporting_database_failures(root_, [this] {
    if (!previewed_batch_ || !previewed_path_) {
      tk::message_box(root_, Icon::warning, "未検証", "先にJSONを検証・プレビューしてください。");
      return;
    }
    std::size_t saved = 0;
    try {
      const CommandBatch batch = load_and_validate(*previewed_path_);
      if (batch != *previewed_batch_) {
        throw CommandValidationError(
            "プレビュー後にファイル内容が変わりました。再度検証してください。");
      }
      saved = store_.import_batch(batch).size();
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
    // The cases are saved whatever the reload does: say so first, then tell
    // about a reload that failed.
    std::optional<SQLite::Exception> reload_failure;
    try {
      refresh_cases();
    } catch (const SQLite::Exception& failure) {
      reload_failure = failure;
    }
    tk::message_box(root_, Icon::info, "取込完了",
                    std::to_string(saved) + "件を一括保存しました。");
    if (reload_failure) show_database_failure(root_, *reload_failure);
  });
}

}  // namespace zor15
