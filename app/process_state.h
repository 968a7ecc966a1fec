#pragma once
// Every piece of process-wide state in dozetrack, in one list: what it
// holds, which threads touch it, and how long it lives. Everything else is
// owned by a caller and passed down (the window's state is one MainWindow
// that run_main_window owns for its whole run). A new global or
// function-local static belongs in this list.
//
// Threads: the main thread (X, the scans, the window); the sampler thread
// (frame/sampler: CSV rows and screenshots); short-lived helper threads (the
// early journal start, the battery fetch, the history read); signal
// handlers. Signal dispositions are all set by install_signal_dispositions
// (frame/process_exit) on the main thread before any other thread starts;
// the one ordered way out is run_exit_steps there.
//
// Set once at start-up on the main thread, read-only afterwards (any thread):
//   frame/options.cpp      common_options()        the parsed command line
//   frame/themes.cpp       g_selected_theme        the --theme choice
//   toolkit/settings.cpp   g_render_mode           retained, dirty or immediate
//   toolkit/settings.cpp   g_rounded_look          the rounded look's numbers
//   toolkit/colors.cpp     cache_switch()          caches on or off (read once)
//   toolkit/styles.cpp     empty style             immutable fallback of find_style
//   app/app_identity.h     sample field names      immutable
//   log/log_command.cpp    c_locale                "LC_ALL=C" for the journal's environment
//   log/kernel_log_parser  avx2                    whether the CPU has AVX2; sse2_only() is a test switch
//   battery/sd_bus_functions loaded()              libsystemd's sd-bus table; the first caller loads it
//   log/log_input.cpp      log_input()             the log named by --log, --file or --directory
//
// Main thread only, for the program's life:
//   toolkit/styles.cpp     font_cache()            fonts by display and name; freed before the display closes
//   toolkit/colors.cpp     color_cache()           allocated pixels by colour
//   toolkit/text_measure   text_width_cache()      measured widths
//   toolkit/shape_image    shape_cache()           rendered rounded shapes
//   toolkit/composed_shapes composed_shapes()      pixmaps of composed shapes, per connection
//   toolkit/shapes.cpp     last_fill_mark()        the last smoothed fill, to skip a repeat
//   toolkit/paint_log.cpp  paint_log()             what the back buffer holds since its clear
//   toolkit/presentation   retained_frame()        the back buffer; reset before the display closes
//   log/kernel_log_scan    progress_report()       the window's progress hook; cleared at the window's end
//   log/kernel_log_scan    window_service()        the window's serve hook; cleared at the window's end
//   log/kernel_log_scan    read_once               a saved log from standard input or a FIFO, read once
//   window/event_loop.cpp  previous_error_handler() the X error handler before ours
//   window/event_loop.cpp  running_window          the MainWindow of run_main_window, for the hooks
//                                                  that take no argument (X errors, scan serve, progress)
//
// Shared between threads (locks or atomics):
//   frame/process_exit.cpp exit_state()            exit steps and the dispositions found at start; any thread, signals
//   frame/process_exit.cpp hooked                  run_exit_steps registered with atexit once
//   frame/sampler.cpp      display_gate()          whether the sampler may still use the display (lock)
//   frame/sampler.cpp      background_hooks()      the frame source the window hooked in (atomic)
//   frame/sampler.cpp      stop_state()            the stop flag a signal sets (atomic)
//   frame/sample_log.cpp   sample_log(), log_lock() the CSV log file; sampler thread and exit, under the lock
//   frame/x_error_trap.cpp trap_table()            active X error traps of the main and sampler threads (lock)
//   frame/png_writer.cpp   count                   temporary file names (atomic)
//   toolkit/presentation   published_frame()       the frame a capture reads (its own lock)
//   log/log_command.cpp    group_slot()            process groups of running commands; read by the exit paths
//   log/log_command.cpp    spawn_gate()            no command starts once the exit has begun (atomics)
//   log/kernel_log_scan    early_journal()         the first scan's journal command, started by a helper
//                                                  thread and joined by the first scan or at exit
//   log/kernel_log_scan    joined_at_exit          the early starter's atexit join registered once
