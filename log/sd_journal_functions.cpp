#include "log/sd_journal_functions.h"

#include <dlfcn.h>

namespace {

constexpr const char* LIBRARY = "libsystemd.so.0";

struct Loaded {
    SdJournalFunctions functions;
    std::string error;  // empty: all of them are there
};

Loaded load() {
    Loaded loaded;
    // Never unloaded: the functions are used until the program ends.
    void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loaded.error = why ? why : std::string("cannot load ") + LIBRARY;
        return loaded;
    }
#define DOZETRACK_SD_JOURNAL_LOOKUP(name)                                                                \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                  \
    if (!loaded.functions.name && loaded.error.empty()) loaded.error = std::string(LIBRARY) + " has no " #name;
    DOZETRACK_SD_JOURNAL_FUNCTIONS(DOZETRACK_SD_JOURNAL_LOOKUP)
#undef DOZETRACK_SD_JOURNAL_LOOKUP
    return loaded;
}

const Loaded& loaded() {
    static const Loaded once = load();  // the first caller loads, the others wait for it
    return once;
}

}  // namespace

bool load_sd_journal(std::string& message) {
    const std::string& error = loaded().error;
    if (error.empty()) return true;
    message = "no sd-journal: " + error;
    return false;
}

const SdJournalFunctions& sd_journal_functions() {
    return loaded().functions;
}
