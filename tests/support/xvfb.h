#pragma once
// A private Xvfb server for one test program; never the session's DISPLAY.
#include <X11/Xlib.h>

#include <string>
#include <sys/types.h>

struct XvfbConfig {
    int depth = 24;
    int width = 1280;
    int height = 1024;
    int visual_class = -1;  // the default visual's class (Xvfb -cc, e.g. DirectColor); -1: the server's
};

class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();  // stops the server
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Starts the server on a free display number and waits until it answers.
    bool start(const XvfbConfig& config, std::string& error);
    void stop();

    bool running() const { return pid_ > 0; }
    const std::string& display_name() const { return display_name_; }  // ":N"

    // A new client connection; the caller closes it.
    Display* open() const;

private:
    pid_t pid_ = -1;
    std::string display_name_;
};

// One server per test program, started on first use with the given depth.
// Tests fail (not skip) when it cannot start.
Xvfb& shared_xvfb(int depth = 24);

// RAII client connection.
struct DisplayConnection {
    Display* display = nullptr;
    explicit DisplayConnection(Display* d) : display(d) {}
    ~DisplayConnection() { if (display) XCloseDisplay(display); }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    Display* get() const { return display; }
};
