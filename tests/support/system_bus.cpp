#include "tests/support/system_bus.h"

#include <vector>

namespace {

// Anyone may own any name and send anything: the bus serves one test.
const char* const CONFIG = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=@DIR@/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

bool PrivateSystemBus::start(std::string& message) {
    std::string config = CONFIG;
    config.replace(config.find("@DIR@"), 5, dir_.path());
    if (!write_file(dir_.file("bus.conf"), config)) return message = "cannot write bus.conf", false;
    if (!daemon_.start({"dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork", "--nopidfile",
                        "--print-address"})) {
        return message = "cannot start dbus-daemon", false;
    }
    if (!daemon_.wait_for_output("\n", 10.0)) return message = "dbus-daemon: " + daemon_.err(), false;
    address_ = daemon_.out().substr(0, daemon_.out().find('\n'));
    return true;
}

bool start_fake_upower(ChildProcess& service, const PrivateSystemBus& bus, const std::string& fixture,
                       UpowerMode mode, std::string& message) {
    std::vector<std::string> argv = {FAKE_UPOWER_BINARY, fixture};
    if (mode == UpowerMode::hangs) argv.push_back("--hang");
    if (!service.start(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}})) {
        return message = "cannot start fake_upower", false;
    }
    if (!service.wait_for_output("ready\n", 10.0)) return message = "fake_upower: " + service.err(), false;
    return true;
}
