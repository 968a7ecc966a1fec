#pragma once
// The window as a selection owner: Ctrl+C puts the selected sleep, as
// plain text, on the CLIPBOARD and PRIMARY selections, and the window
// hands it to whoever asks until another program takes them.
#include <X11/Xlib.h>

#include <string>

struct MainWindow;

// The atoms a selection owner needs, interned with the window's others.
struct SelectionAtoms {
    Atom clipboard = 0;
    Atom targets = 0;
    Atom utf8_string = 0;
    Atom text = 0;
};

// The selected sleep of the sleeps table (its newest when none is
// selected) as lines "Name: value", every field in words; with its log
// lines while its details are open; empty when there is no sleep.
std::string selected_sleep_text(const MainWindow& state);

// Takes both selections with the text at `time` (the key's); false when
// there is nothing to copy or the server gave the selection to another.
bool copy_selected_sleep(MainWindow& state, Time time);

// Answers a SelectionRequest: TARGETS, UTF8_STRING, STRING and TEXT get
// the text; anything else is refused.
void answer_selection_request(MainWindow& state, const XSelectionRequestEvent& request);

// Another program took a selection: the text is dropped once both are gone.
void lose_selection(MainWindow& state, Atom selection);
