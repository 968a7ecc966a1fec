#include "log/kernel_log_records.h"

EventRow make_event_row(const KernelLogEvent& event, size_t position) {
    return {std::to_string(position), event.timestamp, event.kind == SUSPEND ? "SUSPEND" : "RESUME", event.note};
}
