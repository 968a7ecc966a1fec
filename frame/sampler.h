#pragma once
// The background sampler: CSV rows every interval, the settled screenshot,
// and the stop signals. Exists only with --logging or --screenshot.
#include <X11/Xlib.h>

#include <string>
#include <vector>

// The application's sample values, one text per sample field, in field order.
using SampleProvider = std::vector<std::string> (*)();

// Run right after the main window exists and before it is mapped: wake pipe,
// sample log (exit status 2 when it cannot be opened), SIGTERM/SIGINT
// handlers, detached sampler thread. Does nothing without --logging and
// --screenshot.
void start_background(Display* display, Window window, const std::string& app_name,
                      const std::vector<std::string>& sample_field_names, SampleProvider provider);
