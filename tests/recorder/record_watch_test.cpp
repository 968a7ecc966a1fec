// `dozetrack --record watch` against a stand-in logind on a private bus: it
// takes the "sleep" delay lock, records on PrepareForSleep(true) and lets
// the lock go within logind's delay, records again on PrepareForSleep(false)
// and takes a new lock.
#include <signal.h>

#include "tests/recorder/recorder_support.h"
#include "tests/support/system_bus.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

bool wait_for_count(const ChildProcess& child, const std::string& part, size_t count) {
    for (int i = 0; i < 500; ++i) {
        if (count_of(child.out(), part) >= count) return true;
        usleep(20000);
    }
    return false;
}

TEST(RecordWatch, HoldsTheSleepLockAndRecordsEachSleep) {
    PrivateSystemBus bus;
    std::string message;
    ASSERT_TRUE(bus.start(message)) << message;
    ChildProcess logind;
    ASSERT_TRUE(logind.start({FAKE_LOGIND_BINARY}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}));
    ASSERT_TRUE(logind.wait_for_output("ready\n", 10)) << logind.err();

    Sysroot root("amd_not_reached");
    ChildProcess watch;
    ASSERT_TRUE(watch.start({dozetrack_binary(), "--record", "watch"},
                            {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}, {"DOZETRACK_SYSROOT", root.path()},
                             {"HOME", root.path() + "/home"}}));
    ASSERT_TRUE(wait_for_count(logind, "inhibited sleep dozetrack delay\n", 1)) << logind.out() << watch.err();

    logind.send_signal(SIGUSR1);  // PrepareForSleep(true)
    ASSERT_TRUE(wait_for_count(logind, "released after", 1)) << logind.out() << watch.err();
    EXPECT_EQ(count_of(logind.out(), "not released"), 0u);
    EXPECT_TRUE(file_exists(root.records_dir() + "/" + PENDING_FILE)) << "pre was recorded before the lock went";

    root.lay("post");
    logind.send_signal(SIGUSR2);  // PrepareForSleep(false)
    ASSERT_TRUE(wait_for_count(logind, "inhibited sleep dozetrack delay\n", 2)) << logind.out() << watch.err();
    const std::vector<SleepRecording> recordings = root.recordings();
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_TRUE(recordings[0].woke);
    EXPECT_EQ(recordings[0].operation, "sleep");
    EXPECT_EQ(recordings[0].wake_irq, 1);
    ASSERT_TRUE(recordings[0].asleep_ns);
    EXPECT_EQ(*recordings[0].asleep_ns, int64_t{1800} * 1000000000);

    EXPECT_TRUE(watch.running());
    watch.send_signal(SIGTERM);
    EXPECT_EQ(watch.wait(5), 128 + SIGTERM);
    EXPECT_EQ(watch.err(), "");
}

TEST(RecordWatch, WithoutLogindItSaysSoAndEnds) {
    PrivateSystemBus bus;
    std::string message;
    ASSERT_TRUE(bus.start(message)) << message;
    Sysroot root("amd_not_reached");
    const RunResult run = root.run({"--record", "watch"}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot take logind's sleep lock"), std::string::npos) << run.err;
    const RunResult no_bus = root.run({"--record", "watch"});
    EXPECT_EQ(no_bus.status, 1);
    EXPECT_NE(no_bus.err.find("dozetrack: record watch: "), std::string::npos) << no_bus.err;
}

}  // namespace
