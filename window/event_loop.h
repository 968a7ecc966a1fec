#pragma once
// The main window's life: start-up, the first scan, then the event loop.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/sampler.h"

// Creates, names and maps the window, composes it, scans the kernel log once
// and handles events until the window manager asks the window to close;
// returns the exit status of main (0). The display is closed on return.
// What the sampler writes for the program that owns the window.
struct SampleSource {
    std::string app_name;
    std::vector<std::string> field_names;
    SampleProvider read = nullptr;
};

int run_main_window(Display* display, int32_t screen, const SampleSource& samples);
