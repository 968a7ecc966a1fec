#pragma once
// A private D-Bus daemon that stands in for the system bus, and the fake
// upowerd (tests/battery/fake_upower.cpp) answering on it from a fixture.
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

class PrivateSystemBus {
public:
    // Starts dbus-daemon with a configuration of its own; false with the reason.
    bool start(std::string& message);
    // For DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    ChildProcess daemon_;
    std::string address_;
};

enum class UpowerMode { answers, hangs };

// Starts the fake upowerd on `bus` and waits until it owns its name.
bool start_fake_upower(ChildProcess& service, const PrivateSystemBus& bus, const std::string& fixture,
                       UpowerMode mode, std::string& message);
