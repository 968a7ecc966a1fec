#pragma once
// Turns X errors caused by one stretch of requests into a failed call.
//
// Xlib's default error handler ends the program. Requests that can fail for
// reasons outside our control (reading back a window that is not viewable or
// lies partly off the screen) run inside a trap instead; errors for requests
// outside any trap still reach the previous handler.
#include <X11/Xlib.h>

class XErrorTrap {
public:
    // Traps errors of every request sent on `display` from now on.
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // True when an error arrived for a trapped request. Round-trip requests
    // (XGetImage, XGetGeometry, ...) have reported theirs when they return;
    // call XSync first for one-way requests.
    bool caught() const;
    // The error code of the first trapped error, 0 when none.
    int error_code() const;

private:
    Display* display_;
    unsigned long first_serial_;
    int slot_;
};
