#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/xvfb.h"

Xvfb& shared_xvfb(int depth) {
    // Lives until static destruction, which stops the servers even after a failed test.
    static std::map<int, std::unique_ptr<Xvfb>> servers;
    std::unique_ptr<Xvfb>& server = servers[depth];
    if (!server) {
        server = std::make_unique<Xvfb>();
        std::string error;
        if (!server->start(XvfbConfig{depth, 1280, 1024}, error)) {
            ADD_FAILURE() << "cannot start Xvfb: " << error;
        }
    }
    return *server;
}
