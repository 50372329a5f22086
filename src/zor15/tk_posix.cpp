// Tk is a package the window loads when it starts, reached through its stubs:
// runs without a window (the self-test, the help) never map Tk, X11 or the font
// libraries.
#include <tcl.h>
#include <tk.h>

#include "zor15/tk_start.hpp"

namespace zor15::tk::detail {

bool start_tk(Tcl_Interp* interp) {
  // Before any other Tcl call of this file, which all go through the stubs.
  if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return false;
  if (Tcl_PkgRequire(interp, "Tk", "8.6", 0) == nullptr) return false;
  return Tk_InitStubs(interp, "8.6", 0) != nullptr;
}

void run_event_loop() {
  Tk_MainLoop();
}

}  // namespace zor15::tk::detail
