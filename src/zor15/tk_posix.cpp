// Tcl and Tk are loaded when the window starts and reached through their
// stubs: runs without a window (the self-test, the help) map neither of them,
// nor X11 or the font libraries.
#include <dlfcn.h>
#include <tcl.h>
#include <tk.h>

#include <string>

#include "zor15/tk.hpp"
#include "zor15/tk_start.hpp"

namespace zor15::tk::detail {
namespace {

// A function of the loaded Tcl library, found by name.
template <typename Function>
Function tcl_function(void* library, const char* name) {
  void* found = dlsym(library, name);
  if (found == nullptr) throw TclError(std::string("Tcl の関数が見つかりません: ") + name);
  return reinterpret_cast<Function>(found);
}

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

Tcl_Interp* create_interpreter() {
  // Loaded once for the life of the process; a second window finds it there.
  void* tcl = dlopen(ZOR15_TCL_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  if (tcl == nullptr) throw TclError(std::string("Tcl を読み込めません: ") + dlerror());
  tcl_function<void (*)(const char*)>(tcl, "Tcl_FindExecutable")(nullptr);
  // Tcl takes its system encoding from the locale, and a shell without LANG
  // (servers, containers) gives Latin-1: a UTF-8 file name would come back as
  // mojibake. Linux names and texts here are UTF-8 whatever the locale says.
  tcl_function<int (*)(Tcl_Interp*, const char*)>(tcl, "Tcl_SetSystemEncoding")(nullptr, "utf-8");
  Tcl_Interp* interp = tcl_function<Tcl_Interp* (*)()>(tcl, "Tcl_CreateInterp")();
  // Every other call of the Tk layer goes through the stubs set up here.
  if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
    throw TclError("Tcl 8.6 を使えません");
  }
  return interp;
}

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
