#pragma once
// The desktop window.
#include <filesystem>
#include <optional>
#include <stdexcept>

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

}  // namespace zor15
