#pragma once
// The sd-bus functions of libsystemd that the battery fetch and the sleep
// recorder's watch call, loaded
// on their first use (on the fetch's thread) rather than at the program's
// start: libsystemd brings six more libraries, about a millisecond of every
// start, that a machine without upowerd would pay for nothing.
#include <systemd/sd-bus.h>

#include <string>

// Each function's name, once: the table's fields and what is looked up.
#define DOZETRACK_SD_BUS_FUNCTIONS(X)                                                               \
    X(sd_bus_open_system)                                                                           \
    X(sd_bus_close_unref)                                                                           \
    X(sd_bus_call_async)                                                                            \
    X(sd_bus_process)                                                                               \
    X(sd_bus_get_timeout)                                                                           \
    X(sd_bus_get_fd)                                                                                \
    X(sd_bus_get_events)                                                                            \
    X(sd_bus_slot_unref)                                                                            \
    X(sd_bus_message_new_method_call)                                                               \
    X(sd_bus_message_append)                                                                        \
    X(sd_bus_message_get_error)                                                                     \
    X(sd_bus_message_get_member)                                                                    \
    X(sd_bus_message_enter_container)                                                               \
    X(sd_bus_message_exit_container)                                                                \
    X(sd_bus_message_read_basic)                                                                    \
    X(sd_bus_message_read)                                                                          \
    X(sd_bus_message_skip)                                                                          \
    X(sd_bus_message_ref)                                                                           \
    X(sd_bus_message_unref)                                                                         \
    X(sd_bus_call_method)                                                                           \
    X(sd_bus_match_signal)                                                                          \
    X(sd_bus_wait)                                                                                  \
    X(sd_bus_error_free)

struct SdBusFunctions {
#define DOZETRACK_SD_BUS_FIELD(name) decltype(&::name) name = nullptr;
    DOZETRACK_SD_BUS_FUNCTIONS(DOZETRACK_SD_BUS_FIELD)
#undef DOZETRACK_SD_BUS_FIELD
};

// Loads the functions at the first call (any thread, once); false with the
// loader's message when libsystemd or one of them is missing.
bool load_sd_bus(std::string& message);

// The loaded functions; only after load_sd_bus has succeeded.
const SdBusFunctions& sd_bus_functions();
