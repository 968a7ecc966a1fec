#pragma once
// The main window's life: start-up, the first scan, then the event loop.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/sampler.h"

// What the sampler writes for the program that owns the window.
struct SampleSource {
    std::string app_name;
    std::vector<std::string> field_names;
    SampleProvider read = nullptr;
};

enum class WindowView : int32_t;

// Creates, names and maps the window on `first_view`, composes it, scans
// the kernel log once and handles events until the window manager asks the
// window to close; returns the exit status of main (0). The display is
// closed on return. The window's state lives here for the whole run.
int run_main_window(Display* display, int32_t screen, WindowView first_view, const SampleSource& samples);
