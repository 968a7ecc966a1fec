// A stand-in for upowerd on a private bus: it owns org.freedesktop.UPower
// and speaks its real interface (EnumerateDevices; a device's NativePath,
// Type and PowerSupply; GetHistory), answering from a fixture file:
//
//   device NAME TYPE yes|no NATIVE_PATH [broken]   one device, /org/freedesktop/UPower/devices/NAME
//                                           (broken: its properties cannot be read)
//   1608149461	71.000	discharging     its charge history, in upowerd's own history file lines
//
// Usage: fake_upower FIXTURE [--hang]; prints "ready" once the name is owned.
// --hang answers GetHistory never (a daemon that is stuck).
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct HistoryPoint {
    uint32_t time;
    double value;
    uint32_t state;
};

struct Device {
    std::string path;
    std::string native_path;
    uint32_t type = 0;
    bool power_supply = false;
    bool broken = false;
    std::vector<HistoryPoint> charge;  // as the file lists them
};

std::vector<Device> devices;
bool hang = false;

uint32_t state_number(const std::string& name) {
    static const std::map<std::string, uint32_t> STATES = {
        {"unknown", 0},       {"charging", 1},       {"discharging", 2},      {"empty", 3},
        {"fully-charged", 4}, {"pending-charge", 5}, {"pending-discharge", 6},
    };
    const auto found = STATES.find(name);
    return found == STATES.end() ? 0 : found->second;
}

bool load(const char* file) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') continue;
        if (first == "device") {
            Device device;
            std::string name, supply, broken;
            words >> name >> device.type >> supply >> device.native_path >> broken;
            device.broken = broken == "broken";
            device.path = "/org/freedesktop/UPower/devices/" + name;
            device.power_supply = supply == "yes";
            devices.push_back(device);
        } else if (!devices.empty()) {
            HistoryPoint point{static_cast<uint32_t>(std::strtoul(first.c_str(), nullptr, 10)), 0.0, 0};
            std::string state;
            words >> point.value >> state;
            point.state = state_number(state);
            devices.back().charge.push_back(point);
        }
    }
    return true;
}

int enumerate_devices(sd_bus_message* m, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    sd_bus_message_open_container(reply, 'a', "o");
    for (const Device& device : devices) sd_bus_message_append_basic(reply, 'o', device.path.c_str());
    sd_bus_message_close_container(reply);
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// upowerd lists the newest point first; a timespan keeps the points of its last seconds.
int get_history(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const Device& device = *static_cast<const Device*>(userdata);
    const char* type = nullptr;
    uint32_t timespan = 0, resolution = 0;
    const int read = sd_bus_message_read(m, "suu", &type, &timespan, &resolution);
    if (read < 0) return read;
    if (hang) {
        sleep(60);
        return 1;
    }
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    sd_bus_message_open_container(reply, 'a', "(udu)");
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    if (std::strcmp(type, "charge") == 0) {
        for (auto point = device.charge.rbegin(); point != device.charge.rend(); ++point) {
            if (timespan != 0 && point->time + timespan < now) continue;
            sd_bus_message_append(reply, "(udu)", point->time, point->value, point->state);
        }
    }
    sd_bus_message_close_container(reply);
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int native_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<const Device*>(userdata)->native_path.c_str());
}

int device_type(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                sd_bus_error*) {
    if (static_cast<const Device*>(userdata)->broken) return -EIO;
    return sd_bus_message_append(reply, "u", static_cast<const Device*>(userdata)->type);
}

int power_supply(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                 sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(static_cast<const Device*>(userdata)->power_supply));
}

const sd_bus_vtable DAEMON_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("EnumerateDevices", "", "ao", enumerate_devices, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable DEVICE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("NativePath", "s", native_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Type", "u", device_type, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("PowerSupply", "b", power_supply, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetHistory", "suu", "a(udu)", get_history, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !load(argv[1])) {
        std::fprintf(stderr, "usage: fake_upower FIXTURE [--hang]\n");
        return 2;
    }
    hang = argc > 2 && std::strcmp(argv[2], "--hang") == 0;
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        std::fprintf(stderr, "fake_upower: no bus: %s\n", std::strerror(-r));
        return 1;
    }
    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/UPower", "org.freedesktop.UPower", DAEMON_VTABLE,
                             nullptr);
    for (Device& device : devices) {
        sd_bus_add_object_vtable(bus, nullptr, device.path.c_str(), "org.freedesktop.UPower.Device", DEVICE_VTABLE,
                                 &device);
    }
    r = sd_bus_request_name(bus, "org.freedesktop.UPower", 0);
    if (r < 0) {
        std::fprintf(stderr, "fake_upower: cannot own the name: %s\n", std::strerror(-r));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return 1;
        if (r == 0) sd_bus_wait(bus, UINT64_MAX);
    }
}
