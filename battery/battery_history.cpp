#include "battery/battery_history.h"

#include "battery/sd_bus_functions.h"
#include "frame/fail_with.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <time.h>
#include <unistd.h>

// --- History ---------------------------------------------------------------

void tidy_charge_history(std::vector<ChargePoint>& history) {
    std::erase_if(history, [](const ChargePoint& p) { return p.state == ChargeState::unknown && p.percent == 0.0; });
    std::stable_sort(history.begin(), history.end(),
                     [](const ChargePoint& a, const ChargePoint& b) { return a.time < b.time; });
}

// --- Matching ----------------------------------------------------------------

namespace {

bool on_mains(ChargeState state) {
    return state == ChargeState::charging || state == ChargeState::fully_charged ||
           state == ChargeState::pending_charge;
}

}  // namespace

SleepCharge charge_around(const std::vector<ChargePoint>& history, const std::optional<double>& start_time,
                          const std::optional<double>& end_time) {
    SleepCharge charge;
    if (!start_time || !end_time || *end_time < *start_time) return charge;
    const auto later_than = [](double time, const ChargePoint& p) { return time < p.time; };
    const auto earlier_than = [](const ChargePoint& p, double time) { return p.time < time; };
    const auto first_after_start = std::upper_bound(history.begin(), history.end(), *start_time, later_than);
    const auto first_from_end = std::lower_bound(history.begin(), history.end(), *end_time, earlier_than);
    const bool before_known =
        first_after_start != history.begin() && *start_time - first_after_start[-1].time <= CHARGE_POINT_REACH_SECONDS;
    const bool after_known =
        first_from_end != history.end() && first_from_end->time - *end_time <= CHARGE_POINT_REACH_SECONDS;
    if (before_known) charge.before = first_after_start[-1].percent;
    if (after_known) charge.after = first_from_end->percent;
    if (!before_known || !after_known) return charge;

    const auto from = first_after_start - 1;
    charge.on_ac = std::all_of(from, first_from_end + 1, [](const ChargePoint& p) { return on_mains(p.state); });
    const double hours = (first_from_end->time - from->time) / 3600.0;
    if (!charge.on_ac && hours > 0.0) charge.drain_per_hour = (*charge.before - *charge.after) / hours;
    return charge;
}

std::vector<SleepCharge> charges_of_sleeps(const std::vector<ChargePoint>& history,
                                           const std::vector<SleepRecord>& sleeps) {
    std::vector<SleepCharge> charges;
    charges.reserve(sleeps.size());
    for (const SleepRecord& sleep : sleeps) charges.push_back(charge_around(history, sleep.start_time, sleep.end_time));
    return charges;
}

std::string charge_text(const SleepCharge& charge) {
    if (charge.on_ac) return "on AC";
    if (!charge.drain_per_hour) return "";
    const long points = std::lround(*charge.after - *charge.before);
    char text[64];
    std::snprintf(text, sizeof text, "%s%ld%% (%.1f%%/h)", points > 0 ? "+" : "", points,
                  std::fabs(*charge.drain_per_hour));
    return text;
}

std::string charge_cell(const SleepCharge& charge) {
    std::string text = charge_text(charge);
    return text.empty() ? std::string("-") : text;
}

// --- Fetching ----------------------------------------------------------------

namespace {

constexpr const char* UPOWER_NAME = "org.freedesktop.UPower";
constexpr const char* UPOWER_PATH = "/org/freedesktop/UPower";
constexpr const char* DEVICE_INTERFACE = "org.freedesktop.UPower.Device";
constexpr uint32_t BATTERY_TYPE = 2;

const SdBusFunctions& sd() {
    return sd_bus_functions();
}

uint64_t now_usec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

struct BusCloser {
    void operator()(sd_bus* bus) const { sd().sd_bus_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd().sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// One conversation: the bus and the deadline every call shares.
struct Conversation {
    Bus bus;
    uint64_t deadline = 0;  // CLOCK_MONOTONIC microseconds
    int stop_fd = -1;       // readable: give up now
};

struct PendingReply {
    Message reply;
    bool arrived = false;
};

int take_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<PendingReply*>(userdata);
    pending->reply.reset(sd().sd_bus_message_ref(m));
    pending->arrived = true;
    return 1;
}

std::string errno_text(int negative_errno) {
    return std::strerror(-negative_errno);
}

// Sends `call` and runs the bus until its reply arrives or the deadline
// passes; the bus is driven by hand so that nothing waits past the deadline,
// not even the connection's authentication.
bool call(Conversation& talk, sd_bus_message* call, Message& reply, std::string& message) {
    PendingReply pending;
    sd_bus_slot* slot = nullptr;
    const uint64_t now = now_usec();
    if (now >= talk.deadline) return fail_with(message, "no answer in time");
    int r = sd().sd_bus_call_async(talk.bus.get(), &slot, call, take_reply, &pending, talk.deadline - now);
    if (r < 0) {
        return fail_with(message, "cannot call " + std::string(sd().sd_bus_message_get_member(call)) + ": " + errno_text(r));
    }
    while (!pending.arrived) {
        r = sd().sd_bus_process(talk.bus.get(), nullptr);
        if (r < 0) break;
        if (r > 0) continue;
        const uint64_t at = now_usec();
        if (at >= talk.deadline) break;
        uint64_t wake = talk.deadline;
        uint64_t bus_wake = 0;
        if (sd().sd_bus_get_timeout(talk.bus.get(), &bus_wake) >= 0 && bus_wake < wake) wake = bus_wake;
        pollfd fds[] = {{sd().sd_bus_get_fd(talk.bus.get()), static_cast<short>(sd().sd_bus_get_events(talk.bus.get())), 0},
                        {talk.stop_fd, POLLIN, 0}};
        const uint64_t wait_usec = wake > at ? wake - at : 0;
        if (poll(fds, talk.stop_fd >= 0 ? 2 : 1, static_cast<int>((wait_usec + 999) / 1000)) < 0 && errno != EINTR) break;
        if (talk.stop_fd >= 0 && fds[1].revents != 0) {
            sd().sd_bus_slot_unref(slot);
            return fail_with(message, "stopped");
        }
    }
    sd().sd_bus_slot_unref(slot);
    if (!pending.arrived) {
        message = r < 0 ? "bus: " + errno_text(r) : "no answer in time";
        return false;
    }
    if (const sd_bus_error* error = sd().sd_bus_message_get_error(pending.reply.get())) {
        const std::string detail = error->message ? ": " + std::string(error->message) : "";
        return fail_with(message, std::string(error->name ? error->name : "error") + detail);
    }
    reply = std::move(pending.reply);
    return true;
}

bool method_call(Conversation& talk, const char* path, const char* interface, const char* member, Message& call_out,
                 std::string& message) {
    sd_bus_message* m = nullptr;
    const int r = sd().sd_bus_message_new_method_call(talk.bus.get(), &m, UPOWER_NAME, path, interface, member);
    if (r < 0) return fail_with(message, "cannot build " + std::string(member) + ": " + errno_text(r));
    call_out.reset(m);
    return true;
}

bool enumerate_devices(Conversation& talk, std::vector<std::string>& paths, std::string& message) {
    Message request, reply;
    if (!method_call(talk, UPOWER_PATH, UPOWER_NAME, "EnumerateDevices", request, message)) return false;
    if (!call(talk, request.get(), reply, message)) return false;
    if (sd().sd_bus_message_enter_container(reply.get(), 'a', "o") < 0) return fail_with(message, "EnumerateDevices: not ao");
    const char* path = nullptr;
    int r;
    while ((r = sd().sd_bus_message_read_basic(reply.get(), 'o', &path)) > 0) paths.emplace_back(path);
    return r < 0 ? fail_with(message, "EnumerateDevices: " + errno_text(r)) : true;
}

struct DeviceFacts {
    uint32_t type = 0;
    bool power_supply = false;
};

// Reads the two properties that make a battery out of GetAll's a{sv}, skipping the rest.
bool read_device_facts(sd_bus_message* reply, DeviceFacts& facts) {
    if (sd().sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return false;
    while (sd().sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd().sd_bus_message_read_basic(reply, 's', &name) < 0) return false;
        int r;
        if (std::strcmp(name, "Type") == 0) {
            r = sd().sd_bus_message_read(reply, "v", "u", &facts.type);
        } else if (std::strcmp(name, "PowerSupply") == 0) {
            int value = 0;
            r = sd().sd_bus_message_read(reply, "v", "b", &value);
            facts.power_supply = value != 0;
        } else {
            r = sd().sd_bus_message_skip(reply, "v");
        }
        if (r < 0 || sd().sd_bus_message_exit_container(reply) < 0) return false;
    }
    return sd().sd_bus_message_exit_container(reply) >= 0;
}

bool is_battery(Conversation& talk, const std::string& path, bool& battery, std::string& message) {
    Message request, reply;
    if (!method_call(talk, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll", request, message)) return false;
    if (sd().sd_bus_message_append(request.get(), "s", DEVICE_INTERFACE) < 0) return fail_with(message, "GetAll: no memory");
    if (!call(talk, request.get(), reply, message)) return false;
    DeviceFacts facts;
    if (!read_device_facts(reply.get(), facts)) return fail_with(message, "GetAll of " + path + ": unexpected reply");
    battery = facts.type == BATTERY_TYPE && facts.power_supply;
    return true;
}

bool charge_history(Conversation& talk, const std::string& path, std::vector<ChargePoint>& history,
                    std::string& message) {
    Message request, reply;
    if (!method_call(talk, path.c_str(), DEVICE_INTERFACE, "GetHistory", request, message)) return false;
    if (sd().sd_bus_message_append(request.get(), "suu", "charge", 0u, 0u) < 0) {
        return fail_with(message, "GetHistory: no memory");
    }
    if (!call(talk, request.get(), reply, message)) return false;
    if (sd().sd_bus_message_enter_container(reply.get(), 'a', "(udu)") < 0) return fail_with(message, "GetHistory: not a(udu)");
    uint32_t time = 0, state = 0;
    double percent = 0.0;
    int r;
    while ((r = sd().sd_bus_message_read(reply.get(), "(udu)", &time, &percent, &state)) > 0) {
        // A charge upowerd cannot mean is no point at all; an unknown state is unknown.
        if (!(percent >= 0.0 && percent <= 100.0)) continue;
        if (state > static_cast<uint32_t>(ChargeState::pending_discharge)) state = 0;
        history.push_back({static_cast<double>(time), percent, static_cast<ChargeState>(state)});
    }
    return r < 0 ? fail_with(message, "GetHistory: " + errno_text(r)) : true;
}

}  // namespace

bool fetch_battery_history(double timeout_seconds, std::vector<ChargePoint>& history, std::string& message,
                           int stop_fd) {
    history.clear();
    const uint64_t deadline = now_usec() + static_cast<uint64_t>(std::max(0.0, timeout_seconds) * 1e6);
    if (!load_sd_bus(message)) return false;
    Conversation talk;
    talk.deadline = deadline;
    talk.stop_fd = stop_fd;
    sd_bus* bus = nullptr;
    const int r = sd().sd_bus_open_system(&bus);
    if (r < 0) return fail_with(message, "no system bus: " + errno_text(r));
    talk.bus.reset(bus);
    std::vector<std::string> devices;
    if (!enumerate_devices(talk, devices, message)) return false;
    // A device that cannot be read is passed over: the next may be the battery.
    std::string skipped;
    for (const std::string& path : devices) {
        bool battery = false;
        std::string why;
        std::vector<ChargePoint> points;
        if (is_battery(talk, path, battery, why) && battery && charge_history(talk, path, points, why)) {
            tidy_charge_history(points);
            if (!points.empty()) {
                history = std::move(points);
                message = skipped;
                return true;
            }
        }
        if (!why.empty()) skipped += (skipped.empty() ? "skipped " : "; skipped ") + path + ": " + why;
    }
    message = "no battery with a charge history" + (skipped.empty() ? "" : " (" + skipped + ")");
    return false;
}

// --- The fetch thread ----------------------------------------------------------

BatteryFetch::~BatteryFetch() {
    if (task.worker.joinable() && stop_fds[1] >= 0) {
        const char stop = 1;
        while (write(stop_fds[1], &stop, 1) < 0 && errno == EINTR) {
        }
    }
    finish_background_task(task);
    for (int fd : stop_fds) {
        if (fd >= 0) close(fd);
    }
}

bool start_battery_fetch(BatteryFetch& fetch, double timeout_seconds) {
    if (fetch.stop_fds[0] < 0 && pipe2(fetch.stop_fds, O_CLOEXEC) != 0) return false;
    return start_background_task(fetch.task, [&fetch, timeout_seconds] {
        fetch.ok = fetch_battery_history(timeout_seconds, fetch.history, fetch.message, fetch.stop_fds[0]);
    });
}

bool finish_battery_fetch(BatteryFetch& fetch, std::vector<ChargePoint>& history, std::string& message) {
    if (!finish_background_task(fetch.task)) return fail_with(message, "no fetch started");
    history = std::move(fetch.history);
    message = std::move(fetch.message);
    return fetch.ok;
}
