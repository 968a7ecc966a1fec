#include "app/record_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "battery/sd_bus_functions.h"
#include "recorder/record_command.h"
#include "recorder/sleep_merge.h"

namespace {

constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER = "org.freedesktop.login1.Manager";

struct Watch {
    sd_bus* bus = nullptr;
    int lock = -1;  // the delay lock; closing it lets the sleep go on
    FILE* err = nullptr;
    int failed = 0;
};

bool take_lock(Watch& watch) {
    const SdBusFunctions& bus = sd_bus_functions();
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C99 compound literal
    sd_bus_message* reply = nullptr;
    int r = bus.sd_bus_call_method(watch.bus, LOGIND, LOGIND_PATH, MANAGER, "Inhibit", &error, &reply, "ssss",
                                   "sleep", "dozetrack", "noting the sleep's facts", "delay");
    int fd = -1;
    if (r >= 0) r = bus.sd_bus_message_read(reply, "h", &fd);
    // The reply owns its descriptor: keep a copy of our own.
    if (r >= 0) watch.lock = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (r < 0 || watch.lock < 0)
        std::fprintf(watch.err, "dozetrack: record watch: cannot take logind's sleep lock: %s\n",
                     error.message ? error.message : std::strerror(r < 0 ? -r : errno));
    if (reply) bus.sd_bus_message_unref(reply);
    bus.sd_bus_error_free(&error);
    return watch.lock >= 0;
}

void let_go(Watch& watch) {
    if (watch.lock >= 0) close(watch.lock);
    watch.lock = -1;
}

int prepare_for_sleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Watch& watch = *static_cast<Watch*>(userdata);
    int sleeping = 0;
    if (sd_bus_functions().sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping) {
        record_sleep_step("pre", WATCHED_OPERATION, "", watch.err);
        let_go(watch);
    } else {
        record_sleep_step("post", WATCHED_OPERATION, "", watch.err);
        if (!take_lock(watch)) watch.failed = 1;
    }
    return 0;
}

}  // namespace

int watch_sleeps(FILE* err) {
    std::string message;
    if (!load_sd_bus(message)) {
        std::fprintf(err, "dozetrack: record watch: %s\n", message.c_str());
        return 1;
    }
    const SdBusFunctions& bus = sd_bus_functions();
    Watch watch{.err = err};
    int r = bus.sd_bus_open_system(&watch.bus);
    if (r < 0) {
        std::fprintf(err, "dozetrack: record watch: no system bus: %s\n", std::strerror(-r));
        return 1;
    }
    r = bus.sd_bus_match_signal(watch.bus, nullptr, LOGIND, LOGIND_PATH, MANAGER, "PrepareForSleep",
                                prepare_for_sleep, &watch);
    if (r < 0 || !take_lock(watch)) {
        if (r < 0) std::fprintf(err, "dozetrack: record watch: cannot follow logind: %s\n", std::strerror(-r));
        bus.sd_bus_close_unref(watch.bus);
        return 1;
    }
    while (!watch.failed) {
        r = bus.sd_bus_process(watch.bus, nullptr);
        if (r == 0) r = bus.sd_bus_wait(watch.bus, UINT64_MAX);
        if (r < 0) {
            std::fprintf(err, "dozetrack: record watch: the bus went: %s\n", std::strerror(-r));
            watch.failed = 1;
        }
    }
    let_go(watch);
    bus.sd_bus_close_unref(watch.bus);
    return 1;
}
