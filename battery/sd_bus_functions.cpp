#include "battery/sd_bus_functions.h"

#include "log/libsystemd.h"

namespace {

struct Loaded {
    SdBusFunctions functions;
    std::string error;  // empty: all of them are there
};

Loaded load() {
    Loaded loaded;
    void* library = libsystemd(loaded.error);
    if (!library) return loaded;
#define DOZETRACK_SD_BUS_LOOKUP(name) \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(libsystemd_symbol(library, #name, loaded.error));
    DOZETRACK_SD_BUS_FUNCTIONS(DOZETRACK_SD_BUS_LOOKUP)
#undef DOZETRACK_SD_BUS_LOOKUP
    return loaded;
}

const Loaded& loaded() {
    static const Loaded once = load();  // the first caller loads, the others wait for it
    return once;
}

}  // namespace

bool load_sd_bus(std::string& message) {
    const std::string& error = loaded().error;
    if (error.empty()) return true;
    message = "no sd-bus: " + error;
    return false;
}

const SdBusFunctions& sd_bus_functions() {
    return loaded().functions;
}
