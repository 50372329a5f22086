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
  void refresh_cases();  // lets database failures pass to its caller
  void select_command();
  void validate_preview();
  void import_previewed();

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

  Tcl_Interp* root_;
  CaseStore store_;
  std::optional<CommandBatch> previewed_batch_;
  std::optional<std::filesystem::path> previewed_path_;
  std::vector<RolePreset> roles_;
  std::map<std::string, std::string, std::less<>> role_by_name_;
  std::map<std::string, std::string, std::less<>> role_name_by_id_;
  std::vector<std::unique_ptr<tk::Command>> commands_;
};

}  // namespace zor15
