#pragma once
// What toolkit code asks of Xlib, counted for the cache tests. Include once
// per test program: it defines XTextWidth in front of libX11's.
#include <X11/Xlib.h>
#include <dlfcn.h>

// Calls of XTextWidth so far (main thread only).
inline int& text_width_calls() {
    static int calls = 0;
    return calls;
}

extern "C" int XTextWidth(XFontStruct* font, const char* text, int count) {
    using Real = int (*)(XFontStruct*, const char*, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XTextWidth"));
    ++text_width_calls();
    return real(font, text, count);
}

// Requests sent on a connection while `action` runs.
template <typename Action>
unsigned long requests_during(Display* display, Action action) {
    const unsigned long before = NextRequest(display);
    action();
    return NextRequest(display) - before;
}
