// The X error trap on a real server: trapped errors fail the call, others
// still reach the handler that was installed before.
#include "frame/x_error_trap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/xvfb.h"

namespace {

int g_outside_errors = 0;
int count_outside(Display*, XErrorEvent*) {
    ++g_outside_errors;
    return 0;
}

// An unmapped window: reading its pixels is a BadMatch.
Window unmapped_window(Display* display) {
    return XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 40, 0, 0, 0);
}

TEST(XvfbServer, OpensWindowsAtBothDepths) {
    for (int depth : {24, 16}) {
        SCOPED_TRACE(depth);
        DisplayConnection c(shared_xvfb(depth).open());
        ASSERT_NE(c.get(), nullptr);
        EXPECT_EQ(DefaultDepth(c.get(), DefaultScreen(c.get())), depth);
        Window w = XCreateSimpleWindow(c.get(), DefaultRootWindow(c.get()), 10, 10, 120, 80, 1, 0, 0);
        XMapWindow(c.get(), w);
        XSync(c.get(), False);
        XWindowAttributes attributes;
        ASSERT_NE(XGetWindowAttributes(c.get(), w, &attributes), 0);
        EXPECT_EQ(attributes.width, 120);
        EXPECT_EQ(attributes.map_state, IsViewable);
    }
}

TEST(XErrorTrap, TrappedReadFailsAndProgramGoesOn) {
    DisplayConnection c(shared_xvfb().open());
    ASSERT_NE(c.get(), nullptr);
    XErrorHandler before = XSetErrorHandler(count_outside);
    Window w = unmapped_window(c.get());
    {
        XErrorTrap trap(c.get());
        XImage* image = XGetImage(c.get(), w, 0, 0, 50, 40, AllPlanes, ZPixmap);
        EXPECT_EQ(image, nullptr);
        EXPECT_TRUE(trap.caught());
        EXPECT_EQ(trap.error_code(), BadMatch);
    }
    EXPECT_EQ(g_outside_errors, 0);

    // A second trap, around good requests, catches nothing. It installs the
    // handler again over itself, which must not make the handler its own
    // previous one.
    XMapWindow(c.get(), w);
    XSync(c.get(), False);
    {
        XErrorTrap quiet(c.get());
        XImage* good = XGetImage(c.get(), w, 0, 0, 50, 40, AllPlanes, ZPixmap);
        ASSERT_NE(good, nullptr);
        XDestroyImage(good);
        EXPECT_FALSE(quiet.caught());
    }

    // After the last trap the same error reaches the earlier handler, once.
    XImage* image = XGetImage(c.get(), unmapped_window(c.get()), 0, 0, 50, 40, AllPlanes, ZPixmap);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(g_outside_errors, 1);
    XSetErrorHandler(before);
}

TEST(XErrorTrap, OneWayRequestNeedsSync) {
    DisplayConnection c(shared_xvfb().open());
    ASSERT_NE(c.get(), nullptr);
    XErrorTrap trap(c.get());
    XMapWindow(c.get(), 0x7fffff);  // no such window: BadWindow arrives later
    XSync(c.get(), False);
    EXPECT_TRUE(trap.caught());
    EXPECT_EQ(trap.error_code(), BadWindow);
}

}  // namespace
