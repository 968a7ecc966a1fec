#include "frame/x_error_trap.h"

#include <array>
#include <mutex>

namespace {

// Active traps. A handful at most: the main thread's drawing and the
// sampler's capture, each inside one call.
struct TrapSlot {
    Display* display = nullptr;
    unsigned long first_serial = 0;
    int error_code = 0;
    bool in_use = false;
};

struct TrapTable {
    std::mutex lock;  // any thread: the handler runs on whichever reads the error
    std::array<TrapSlot, 16> slots;
    XErrorHandler previous = nullptr;
};

TrapTable& trap_table() {
    static TrapTable table;
    return table;
}

int trap_handler(Display* display, XErrorEvent* event) {
    TrapTable& table = trap_table();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        TrapSlot* newest = nullptr;
        for (TrapSlot& slot : table.slots) {
            if (!slot.in_use || slot.display != display || event->serial < slot.first_serial) continue;
            if (!newest || slot.first_serial > newest->first_serial) newest = &slot;
        }
        if (newest) {
            if (newest->error_code == 0) newest->error_code = event->error_code;
            return 0;
        }
        previous = table.previous;
    }
    return previous ? previous(display, event) : 0;
}

// Installs the trap handler, keeping whatever handler was there before as the
// one for untrapped errors. Done at every trap so that a handler installed
// later by someone else does not disable trapping.
void install_handler() {
    XErrorHandler previous = XSetErrorHandler(trap_handler);
    if (previous == trap_handler) return;
    std::lock_guard<std::mutex> guard(trap_table().lock);
    trap_table().previous = previous;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display), first_serial_(0), slot_(-1) {
    install_handler();
    XLockDisplay(display_);
    first_serial_ = NextRequest(display_);
    XUnlockDisplay(display_);
    TrapTable& table = trap_table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (size_t i = 0; i < table.slots.size(); ++i) {
        if (table.slots[i].in_use) continue;
        table.slots[i] = TrapSlot{display_, first_serial_, 0, true};
        slot_ = static_cast<int>(i);
        return;
    }
}

XErrorTrap::~XErrorTrap() {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> guard(trap_table().lock);
    trap_table().slots[static_cast<size_t>(slot_)].in_use = false;
}

int XErrorTrap::error_code() const {
    if (slot_ < 0) return 0;
    std::lock_guard<std::mutex> guard(trap_table().lock);
    return trap_table().slots[static_cast<size_t>(slot_)].error_code;
}

bool XErrorTrap::caught() const { return error_code() != 0; }
