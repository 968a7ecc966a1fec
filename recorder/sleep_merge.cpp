#include "recorder/sleep_merge.h"

#include <algorithm>
#include <cmath>

#include "recorder/record_store.h"

namespace {

double seconds_of(int64_t ns) { return static_cast<double>(ns) / 1e9; }

bool is_hibernation(const SleepRecording& recording) {
    return (recording.step.empty() ? recording.operation : recording.step) == "hibernate";
}

// How well `recording` fits `sleep`: the distance of its pre from the
// sleep's start; nullopt when it cannot be this sleep's.
std::optional<double> fit(const SleepRecord& sleep, const SleepRecording& recording) {
    if (!sleep.start_time) return std::nullopt;
    const double pre = seconds_of(recording.pre_realtime_ns);
    if (pre < *sleep.start_time - PRE_BEFORE_START_SECONDS || pre > *sleep.start_time + STAMP_SLACK_SECONDS)
        return std::nullopt;
    if (recording.woke && sleep.end_time) {
        const double post = seconds_of(recording.post_realtime_ns);
        if (post < *sleep.end_time - STAMP_SLACK_SECONDS || post > *sleep.end_time + POST_AFTER_END_SECONDS)
            return std::nullopt;
    }
    return std::fabs(pre - *sleep.start_time);
}

// What woke the machine in the result's words: the kernel's wake IRQ, else
// the wakeup source whose wakeup count rose most (a source that only saw
// events did not wake it); "" when neither is known.
std::string waker_of(const SleepRecording& recording) {
    if (recording.wake_irq) return "IRQ " + wake_irq_text(recording);
    for (const WakeSourceRise& source : recording.wake_sources) {  // most first
        if (source.wakeups > 0) return source.name;
    }
    return "";
}

// A woken sleep the log left without a wake source gets the recorder's.
void lend_waker(SleepRecord& sleep, const SleepRecording& recording) {
    if (sleep.result != SleepResult::ok || sleep.reason.kind != ReasonKind::none) return;
    std::string waker = waker_of(recording);
    if (!waker.empty()) sleep.reason = {.kind = ReasonKind::woken_by, .subject = std::move(waker), .error = 0};
}

// The platform's residency counter, read around the sleep, is its exact
// time in the deepest state; none at all is the deepest state missed. The
// log's own word on reaching it stands.
void lend_hardware_sleep(SleepRecord& sleep, const SleepRecording& recording) {
    if (!recording.woke || !recording.hardware_sleep_us) return;
    sleep.hardware_sleep_seconds = static_cast<double>(*recording.hardware_sleep_us) / 1e6;
    if (sleep.hardware_sleep == HardwareSleep::unknown)
        sleep.hardware_sleep = *recording.hardware_sleep_us > 0 ? HardwareSleep::reached : HardwareSleep::not_reached;
}

void lend_recording(SleepRecord& sleep, const SleepRecording& recording) {
    if (recording.woke && recording.asleep_ns) {
        sleep.asleep_seconds = seconds_of(*recording.asleep_ns);
        sleep.asleep_from = AsleepFrom::recorder;
    }
    if (sleep.state.empty() && !is_hibernation(recording)) sleep.state = recording.mem_sleep;
    sleep.hardware_sleep_share = hardware_sleep_share(recording);
    lend_hardware_sleep(sleep, recording);
    lend_waker(sleep, recording);
}

// One sleep seen by two recorders: the same boot, both steps moments apart.
bool same_sleep(const SleepRecording& a, const SleepRecording& b) {
    constexpr double MOMENTS = 60.0;
    return a.boot_id == b.boot_id && a.woke == b.woke &&
           std::fabs(seconds_of(a.pre_realtime_ns - b.pre_realtime_ns)) < MOMENTS &&
           (!a.woke || std::fabs(seconds_of(a.post_realtime_ns - b.post_realtime_ns)) < MOMENTS);
}

}  // namespace

std::string wake_irq_text(const SleepRecording& recording) {
    if (!recording.wake_irq) return "";
    std::string text = std::to_string(*recording.wake_irq);
    if (!recording.wake_irq_name.empty()) text += " " + recording.wake_irq_name;
    return text;
}

SleepRecord sleep_of_recording(const SleepRecording& recording) {
    SleepRecord sleep;
    sleep.kind = is_hibernation(recording) ? SleepKind::hibernate : SleepKind::suspend;
    if (sleep.kind == SleepKind::suspend) sleep.state = recording.mem_sleep;
    sleep.start_time = seconds_of(recording.pre_realtime_ns);
    if (!recording.woke) {
        sleep.result = SleepResult::no_wake_recorded;
        return sleep;
    }
    sleep.end_time = seconds_of(recording.post_realtime_ns);
    // The kernel counted a failed attempt: the sleep never happened.
    if (recording.fail_growth && *recording.fail_growth > 0 && !(recording.success_growth && *recording.success_growth)) {
        sleep.result = SleepResult::failed;
        return sleep;
    }
    lend_recording(sleep, recording);
    return sleep;
}

MergedSleeps merge_recordings(const std::vector<SleepRecord>& log, std::vector<SleepRecording> recorded) {
    std::stable_sort(recorded.begin(), recorded.end(), [](const SleepRecording& a, const SleepRecording& b) {
        return a.pre_realtime_ns < b.pre_realtime_ns;
    });
    // Each recording goes to the log sleep it fits best, each sleep takes one.
    // Only the recordings whose pre lies in the window before a sleep's
    // start are looked at: they are sorted, so a search finds the first.
    std::vector<std::optional<size_t>> match_of_sleep(log.size());
    std::vector<bool> used(recorded.size(), false);
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i].start_time) continue;
        const auto first = std::lower_bound(
            recorded.begin(), recorded.end(), *log[i].start_time - PRE_BEFORE_START_SECONDS,
            [](const SleepRecording& recording, double time) { return seconds_of(recording.pre_realtime_ns) < time; });
        std::optional<double> best;
        for (size_t r = static_cast<size_t>(first - recorded.begin()); r < recorded.size(); ++r) {
            if (seconds_of(recorded[r].pre_realtime_ns) > *log[i].start_time + STAMP_SLACK_SECONDS) break;
            if (used[r]) continue;
            const std::optional<double> distance = fit(log[i], recorded[r]);
            if (distance && (!best || *distance < *best)) best = distance, match_of_sleep[i] = r;
        }
        if (match_of_sleep[i]) used[*match_of_sleep[i]] = true;
    }
    // The log's order stays; a recording the log lost goes before the first
    // log sleep known to begin after it (after every sleep of unknown time).
    MergedSleeps merged;
    size_t next = 0;
    const auto flush_before = [&](const std::optional<double>& time) {
        for (; next < recorded.size(); ++next) {
            if (used[next]) continue;
            if (time && seconds_of(recorded[next].pre_realtime_ns) >= *time) break;
            merged.sleeps.push_back(sleep_of_recording(recorded[next]));
            merged.recordings.push_back(recorded[next]);
        }
    };
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].start_time) flush_before(log[i].start_time);
        SleepRecord sleep = log[i];
        std::optional<SleepRecording> recording;
        if (match_of_sleep[i]) {
            recording = recorded[*match_of_sleep[i]];
            lend_recording(sleep, *recording);
        }
        merged.sleeps.push_back(std::move(sleep));
        merged.recordings.push_back(std::move(recording));
    }
    flush_before(std::nullopt);
    return merged;
}

std::vector<SleepRecording> read_every_recording(const std::string& root) {
    const std::string boot_id = read_boot_id(root);
    std::vector<std::string> directories = {system_records_directory(root)};
    if (const std::string user = user_records_directory(); !user.empty() && user != directories[0])
        directories.push_back(user);
    std::vector<SleepRecording> all;
    for (const std::string& directory : directories) {
        RecordingsRead read = read_recordings(directory);
        all.insert(all.end(), read.recordings.begin(), read.recordings.end());
        // A pre of an earlier boot that no post followed: that boot ended asleep.
        if (read.pending && read.pending->readings.boot_id != boot_id)
            all.push_back(attempt_of(read.pending->readings, read.pending->operation, read.pending->step));
    }
    std::stable_sort(all.begin(), all.end(), [](const SleepRecording& a, const SleepRecording& b) {
        return a.pre_realtime_ns < b.pre_realtime_ns;
    });
    // The hook and a user's watch both saw the same sleep: one stays, the
    // hook's where there is one, as it knows the operation.
    std::vector<SleepRecording> kept;
    for (SleepRecording& recording : all) {
        const auto seen = std::find_if(kept.begin(), kept.end(), [&](const SleepRecording& other) {
            return same_sleep(other, recording);
        });
        if (seen == kept.end()) kept.push_back(std::move(recording));
        else if (seen->operation == WATCHED_OPERATION) *seen = std::move(recording);
    }
    return kept;
}
