#pragma once
// How Tk comes into the process: the one platform-dependent part of the Tk
// layer, given a body of its own per platform (tk_posix.cpp, ...).
struct Tcl_Interp;

namespace zor15::tk::detail {

// Loads Tk into an interpreter whose Tcl is initialised and creates the main
// window "."; false with the reason as the interpreter's result.
bool start_tk(Tcl_Interp* interp);
// Tk's event loop, until every main window has been destroyed.
void run_event_loop();

}  // namespace zor15::tk::detail
