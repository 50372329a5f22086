// Tk on Windows: linked into the executable and started directly.
#include <tcl.h>
#include <tk.h>

#include "zor15/tk_start.hpp"

namespace zor15::tk::detail {

bool start_tk(Tcl_Interp* interp) {
  return Tk_Init(interp) == TCL_OK;
}

void run_event_loop() {
  Tk_MainLoop();
}

}  // namespace zor15::tk::detail
