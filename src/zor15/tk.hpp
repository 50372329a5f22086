#pragma once
// A thin layer over the Tcl/Tk C API.
