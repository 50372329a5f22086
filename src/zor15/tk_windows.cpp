// Tk on Windows: Tcl and Tk are linked into the executable and started
// directly; their script libraries travel in the lib folder beside it.
#include <tcl.h>
#include <tk.h>

#include "zor15/tk_start.hpp"

namespace zor15::tk::detail {

// Windows names and texts reach Tcl as UTF-16, whatever the system encoding.
// Tk is registered as a package of the program, so that "package require Tk"
// finds it without a DLL; the library folders are set before Tcl_Init reads them.
Tcl_Interp* create_interpreter() {
  static constexpr const char* LIBRARIES =
      "set ::tcl_library [file join [file dirname [info nameofexecutable]] lib tcl8.6]\n"
      "set ::tk_library [file join [file dirname [info nameofexecutable]] lib tk8.6]";
  Tcl_FindExecutable(nullptr);
  Tcl_StaticPackage(nullptr, "Tk", Tk_Init, Tk_SafeInit);
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_Eval(interp, LIBRARIES);
  return interp;
}

bool start_tk(Tcl_Interp* interp) {
  return Tk_Init(interp) == TCL_OK;
}

void run_event_loop() {
  Tk_MainLoop();
}

}  // namespace zor15::tk::detail
