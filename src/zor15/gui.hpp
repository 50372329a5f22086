#pragma once
// The desktop window.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Exception.h>

#include "zor15/commands.hpp"
#include "zor15/roles.hpp"
#include "zor15/store.hpp"
#include "zor15/tk.hpp"

struct Tcl_Interp;

namespace zor15 {

// The window could not start; the user has already been told in a message box.
class GuiStartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Tk's own dialogs (the file dialog, the buttons of message boxes) speak
// Japanese, and on Linux every named font Tk uses is drawn in a Japanese face
// where one is installed. run_gui calls it before the window is built.
void use_japanese_dialogs(Tcl_Interp* root);

// ---- What the case list shows ------------------------------------------------

// The columns of the case list, in their order.
enum class CaseColumn { title, role, status, source, created };

// The order a click on a column heading asks for.
struct CaseOrder {
  CaseColumn column;
  bool descending = false;
  bool operator==(const CaseOrder&) const = default;
};

// Text as the filter compares it: ASCII letters in lower case, full-width
// ASCII as its half-width form, so "ｃｍｄ" finds "CMD".
std::string search_key(std::string_view text);

// The view of the case list: which rows a filter leaves and in which order a
// heading puts them. The rows' texts stay with their owner (the window: the
// Tcl values its tree holds) and are read in place; the view keeps only the
// search keys, made when a filter is first asked for after the rows changed.
// Nothing stored changes.
class CaseList {
 public:
  // A row's text in a column; valid while the rows stay as they are.
  using TextOf = std::function<std::string_view(std::size_t row, CaseColumn column)>;

  explicit CaseList(TextOf text_of) : text_of_(std::move(text_of)) {}
  // The rows are now these many, in the store's order.
  void reset(std::size_t rows);
  std::size_t size() const { return rows_; }

  // The indices of the rows whose title, command id or role name holds
  // `filter` (compared by search_key), in store order or in the order asked
  // for; rows that compare equal keep their store order.
  std::vector<std::size_t> shown(std::string_view filter, std::optional<CaseOrder> order);

 private:
  void _make_keys();

  TextOf text_of_;
  std::size_t rows_ = 0;
  // The search keys of every row's title, command id and role name, each
  // ended by a NUL (which no text holds), one row after the other, so that a
  // filter is one pass through one string; and where each row's keys end.
  std::string keys_;
  std::vector<std::size_t> key_ends_;
};

// Opens the window and runs it until it is closed. Returns normally also when
// the start is refused during quiet hours; throws GuiStartupError (already shown
// to the user) when the window could not start.
void run_gui(std::optional<std::filesystem::path> data_dir,
             std::optional<std::filesystem::path> role_settings);

// The whole window, built into the interpreter's main window "." and filled
// from the store. Construction throws QuietHoursError when a new database would
// have to be created during quiet hours, before anything is built or created.
class Zor15App {
 public:
  Zor15App(Tcl_Interp* root, std::optional<std::filesystem::path> data_dir,
           std::optional<std::filesystem::path> role_settings);
  ~Zor15App();
  Zor15App(const Zor15App&) = delete;
  Zor15App& operator=(const Zor15App&) = delete;

  // "role-settings.json" beside the executable in the packaged build, in the
  // working directory otherwise.
  static std::filesystem::path _default_role_settings_path();

  // The handlers of the buttons; each reports its own failures in a box.
  void add_case();
  void refresh_cases();  // lets database failures pass to its caller; keeps filter and sort
  void select_command();
  void validate_preview();
  void import_previewed();

  // The case list's view: the filter entry's text narrows it, a heading click
  // sorts it (a second click on the same heading reverses it).
  void apply_filter();
  void sort_by(CaseColumn column);
  const std::optional<CaseOrder>& case_order() const { return case_order_; }

  const CaseStore& store() const { return store_; }
  const std::optional<CommandBatch>& previewed_batch() const { return previewed_batch_; }
  const std::optional<std::filesystem::path>& previewed_path() const { return previewed_path_; }
  const std::vector<RolePreset>& roles() const { return roles_; }
  const std::map<std::string, std::string, std::less<>>& role_by_name() const {
    return role_by_name_;
  }
  const std::map<std::string, std::string, std::less<>>& role_name_by_id() const {
    return role_name_by_id_;
  }

 private:
  void _build();
  void _build_cases_tab(const std::string& parent);
  void _build_commands_tab(const std::string& parent);
  void _build_roles_tab(const std::string& parent);
  void _set_preview(std::string_view text);
  void _clear_preview_state();
  void _bind(const std::string& name, void (Zor15App::*handler)());
  void _bind(const std::string& name, std::function<void()> handler);

  std::vector<std::size_t> _reload_cases(const std::vector<std::string>& wanted_ids);
  std::vector<std::size_t> _load_case_rows(const std::vector<std::string>& wanted_ids);
  void _show_cases();
  void _reveal(const std::vector<std::size_t>& rows);
  std::optional<SQLite::Exception> _reload_revealing(const std::vector<std::string>& case_ids);
  void _show_selected_case();
  void _show_selected_role();
  void _refused_import(const AlreadyImportedError& refusal);

  Tcl_Interp* root_;
  CaseStore store_;
  std::optional<CommandBatch> previewed_batch_;
  std::optional<std::filesystem::path> previewed_path_;
  std::vector<RolePreset> roles_;
  std::map<std::string, std::string, std::less<>> role_by_name_;
  std::map<std::string, std::string, std::less<>> role_name_by_id_;
  std::vector<std::unique_ptr<tk::Command>> commands_;

  // Every stored case as loaded by the last reload: its tree item and the
  // values the tree shows, which case_list_ reads; and which of them the view
  // shows, in its order.
  std::vector<tk::Obj> case_items_;
  std::vector<tk::Obj> case_values_;
  CaseList case_list_;
  std::vector<std::size_t> shown_cases_;
  std::optional<CaseOrder> case_order_;
  bool tree_in_store_order_ = true;  // every row attached, in the store's order
  bool case_list_failed_ = false;    // the last reload failed and left no rows
};

}  // namespace zor15
