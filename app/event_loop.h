#pragma once
// The main window's life: start-up, the first scan, then the event loop.
#include <X11/Xlib.h>

#include <cstdint>

// Creates, names and maps the window, composes it, scans the kernel log once
// and handles events until the window manager asks the window to close;
// returns the exit status of main (0). The display is closed on return.
int run_main_window(Display* display, int32_t screen);
