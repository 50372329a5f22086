// Tk is loaded when the window starts and reached through its stubs: runs
// without a window (the self-test, the help) never map Tk, X11 or the font
// libraries.
#include <tcl.h>
#include <tk.h>

#include "zor15/tk_start.hpp"

namespace zor15::tk::detail {
namespace {

// Tk's shared library where the build found it, loaded at once; Tcl's package
// search walks every folder of its path first, which costs the window's start
// more than loading Tk at exec did. The path is absolute, so that no library of
// that name in the working folder is ever taken. Where the file is missing, the
// package road is taken after all.
bool load_tk_library(Tcl_Interp* interp) {
#ifdef ZOR15_TK_LIBRARY
  Tcl_Obj* words[] = {Tcl_NewStringObj("load", -1), Tcl_NewStringObj(ZOR15_TK_LIBRARY, -1),
                      Tcl_NewStringObj("Tk", -1)};
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  const bool loaded = Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL) == TCL_OK;
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  if (loaded) return true;
  Tcl_ResetResult(interp);
#endif
  return Tcl_PkgRequire(interp, "Tk", "8.6", 0) != nullptr;
}

}  // namespace

bool start_tk(Tcl_Interp* interp) {
  // Before any other Tcl call of this file, which all go through the stubs.
  if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return false;
  if (!load_tk_library(interp)) return false;
  return Tk_InitStubs(interp, "8.6", 0) != nullptr;
}

void run_event_loop() {
  Tk_MainLoop();
}

}  // namespace zor15::tk::detail
