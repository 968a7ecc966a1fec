#include "window/clipboard.h"

#include <X11/Xatom.h>


#include "frame/x_error_trap.h"
#include "log/escaped_text.h"
#include "window/main_window.h"

std::string selected_sleep_text(const MainWindow& state) {
    if (state.details_shown) return sleep_details_text(state.details, true);
    const SelectedSleep selected = selected_sleep(state);
    return selected.found ? sleep_details_text(selected.details, false) : std::string();
}

bool copy_selected_sleep(MainWindow& state, Time time) {
    const std::string text = selected_sleep_text(state);
    if (text.empty()) return false;
    // Task and device names and the log's own lines may hold any byte; a
    // paste into a terminal must not carry the log's control sequences.
    state.selection_text = escaped_lines(text);
    bool owned = false;
    for (const Atom selection : {state.selection_atoms.clipboard, static_cast<Atom>(XA_PRIMARY)}) {
        XSetSelectionOwner(state.display, selection, state.main_window, time);
        owned = XGetSelectionOwner(state.display, selection) == state.main_window || owned;
    }
    state.selection_time = time;
    state.selections_owned = owned ? 2 : 0;
    return owned;
}

void answer_selection_request(MainWindow& state, const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // An old client names no property: the target is the property then.
    const Atom property = request.property != None ? request.property : request.target;
    const SelectionAtoms& atoms = state.selection_atoms;
    // The requestor may be gone already; its errors must not end the program.
    XErrorTrap trap(state.display);
    const bool ours = state.selections_owned > 0 && !state.selection_text.empty() &&
                      (request.time == CurrentTime || request.time >= state.selection_time);
    if (ours && request.target == atoms.targets) {
        const Atom offered[] = {atoms.targets, atoms.utf8_string, XA_STRING, atoms.text};
        XChangeProperty(state.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
        reply.property = property;
    } else if (ours && (request.target == atoms.utf8_string || request.target == XA_STRING ||
                        request.target == atoms.text)) {
        // UTF8_STRING takes the text as it is; STRING (and TEXT, answered
        // as STRING) is ISO 8859-1.
        const bool utf8 = request.target == atoms.utf8_string;
        const Atom type = utf8 ? request.target : static_cast<Atom>(XA_STRING);
        const std::string latin1 = utf8 ? std::string() : latin1_text(state.selection_text);
        const std::string& bytes = utf8 ? state.selection_text : latin1;
        XChangeProperty(state.display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        reply.property = property;
    }
    XSendEvent(state.display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XSync(state.display, False);  // the trap sees the errors of these requests
}

void lose_selection(MainWindow& state, Atom selection) {
    if (selection != state.selection_atoms.clipboard && selection != XA_PRIMARY) return;
    if (state.selections_owned > 0) --state.selections_owned;
    if (state.selections_owned == 0) state.selection_text.clear();
}
