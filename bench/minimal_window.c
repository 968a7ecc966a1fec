/* minimal_window: the near-limit peer for start-up figures. Maps a 960x390
 * window and draws the same few strings on every Expose with the server's
 * default font and GC: no colour allocation, no font loading, nothing cached.
 * Runs until killed or closed by the window manager. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <string.h>

static const char* const LINES[] = {
    "dozetrack -- kernel-log suspend/resume event monitor",
    "#     Timestamp       Type      Duration / note",
    "1     123.456789      SUSPEND   kernel t=123.5s",
    "2     123.457001      SUSPEND   kernel t=123.5s",
    "3     245.100000      RESUME    suspended 121.6s",
    "4     245.101000      RESUME    kernel t=245.1s",
    "5     900.000000      SUSPEND   kernel t=900.0s",
    "6     960.500000      RESUME    suspended 60.5s",
    "7     960.501000      RESUME    kernel t=960.5s",
};

static void paint(Display* display, Window window, GC gc) {
    int count = (int)(sizeof LINES / sizeof LINES[0]);
    for (int i = 0; i < count; ++i)
        XDrawString(display, window, gc, 20, 30 + 20 * i, LINES[i], (int)strlen(LINES[i]));
    XFlush(display);
}

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fputs("minimal_window: cannot open display\n", stderr);
        return 1;
    }
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, 960, 390, 1,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "minimal_window");
    XSelectInput(display, window, ExposureMask);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_window, 1);
    XMapWindow(display, window);
    GC gc = DefaultGC(display, screen);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) paint(display, window, gc);
        if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == delete_window) break;
    }
    XCloseDisplay(display);
    return 0;
}
