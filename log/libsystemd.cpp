#include "log/libsystemd.h"

#include <dlfcn.h>

namespace {

constexpr const char* LIBRARY = "libsystemd.so.0";

struct Loaded {
    void* library = nullptr;
    std::string error;
};

Loaded load() {
    Loaded loaded;
    loaded.library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!loaded.library) {
        const char* why = dlerror();
        loaded.error = why ? why : std::string("cannot load ") + LIBRARY;
    }
    return loaded;
}

}  // namespace

void* libsystemd(std::string& error_out) {
    static const Loaded once = load();  // the first caller loads, the others wait for it
    if (!once.library) error_out = once.error;
    return once.library;
}

void* libsystemd_symbol(void* library, const char* name, std::string& error_out) {
    void* symbol = dlsym(library, name);
    if (!symbol && error_out.empty()) error_out = std::string(LIBRARY) + " has no " + name;
    return symbol;
}
