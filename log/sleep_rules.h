#pragma once
// Sleeps read from the kernel log: one record per attempt, from the lines
// that begin it to the wake, with its state, result, reason and time asleep.
// Fed one piece at a time by the log readers (the lines that hold a text of
// the kernel text table, and the line a rule asked for); pure otherwise.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/kernel_log_records.h"
#include "log/wall_clock.h"

// A record while its lines are still read.
struct SleepDraft {
    SleepRecord record;
    bool result_known = false;           // failed, aborted or restore failed
    bool kind_known = false;             // else a text printed before either kind
    double begin_kernel_time = -1.0;
    std::optional<YearedStamp> start_stamp;  // journal stamps; years known at the end
    std::optional<YearedStamp> end_stamp;
    std::optional<double> utc_entry;     // Android's stamps, seconds since 1970
    std::optional<double> utc_exit;
    std::optional<double> iso_start;     // RFC 3339 stamps, seconds since 1970
    std::optional<double> iso_end;
    // The first line came once the way down was under way: a journal or
    // syslog stamps such lines when the machine is awake again, so their
    // wall clock gives no length.
    bool start_stamped_late = false;
    double kernel_asleep = 0.0;          // the kernel's figures, added up
    bool kernel_asleep_known = false;
    std::string acpi_state;              // "S3" from the ACPI line
    SleepReason wake_source;
    bool waking = false;                 // a line printed only once awake was seen
    bool end_provisional = false;        // the end is such a line's; a wake line's replaces it
    bool resumed = false;                // the resume finished: no new boot cuts it short
    bool began_settled = false;          // the log was settled where this draft began
    bool image_loaded = false;           // a restore that loaded its image
    // systemd-sleep's begin when the record starts at the kernel's line
    // after it; 0: the record's own line is its first.
    uint64_t lead_line = 0;
    uint64_t woke_line = 0;              // the last line that moved the wake on
    // logind's words pending where this record's first line came.
    SleepTrigger cause_before = SleepTrigger::none;
    SleepTrigger trigger_before = SleepTrigger::none;
    bool service_only = false;           // systemd-sleep began it; no kernel line yet
    bool service_open = false;           // ... and has not said how it ended
};

enum class SleepPhase : uint8_t {
    idle,     // no attempt, or one whose wake was seen and no line can change it
    attempt,  // begun, not woken
    woken,    // woken; a later line may still give its UTC exit stamp, or
              // a new boot cut its resume short
    restore,  // a boot looking for a hibernation image
    settled,  // after a wake that finished, a new boot or a restored image:
              // the wake lines that may still follow are no new sleep's
};

// What the sleep rules carry from line to line; one per parse.
struct SleepLog {
    size_t keep_newest = 1000;  // finished records kept; the counts cover all
    SleepPhase phase = SleepPhase::idle;
    SleepDraft open;
    std::deque<SleepDraft> kept;
    uint64_t sleep_count = 0;
    uint64_t failed_count = 0;  // failed, aborted or restore failed
    YearCount years;            // over the journal stamps the rules read
    bool want_next_line = false;  // the old task dump follows a freeze failure
    // What logind said before the next attempt: a cause it saw (the lid, a
    // key, the idle timer) and the trigger once it acted on it.
    SleepTrigger cause = SleepTrigger::none;
    SleepTrigger trigger = SleepTrigger::none;
};

// The log goes on from one whose last wake finished (SleepTally::settled).
void start_settled(SleepLog& log);

// Takes one piece (no NUL inside) that begins line `line` (1-based).
void track_piece(SleepLog& log, std::string_view piece, uint64_t line);

// Whether the texts that matter only inside an attempt must be looked for.
bool sleep_attempt_open(const SleepLog& log);

// The first line of the attempt (or restore) still open, where a read of
// what follows must begin again; 0: none is open. `lines`: the lines read
// so far (a wake stays open for systemd-sleep's word a few lines on).
uint64_t open_attempt_line(const SleepLog& log, uint64_t lines);

// The attempt still open (not yet woken) has failed or was aborted. The
// marker notes ask this, so that both views call the same attempts failed.
bool sleep_attempt_failed(const SleepLog& log);

// The next piece must be handed over whatever it holds.
bool wants_next_line(const SleepLog& log);

struct SleepTally {
    std::vector<SleepRecord> sleeps;  // the kept records, oldest first
    uint64_t sleep_count = 0;
    uint64_t failed_count = 0;
    // The first line of an attempt (or a restore) the log left open; 0:
    // none. Its record, when it made one, is the last of `sleeps`.
    uint64_t open_line = 0;
    bool open_recorded = false;
    // The phase a read of what follows must begin in (the open attempt's
    // first line when there is one): settled or not, and logind's words.
    bool settled = false;
    SleepTrigger cause = SleepTrigger::none;
    SleepTrigger trigger = SleepTrigger::none;
};

// The log's end, after `lines` lines: the open attempt ends as the log
// leaves it; the journal stamps get their years from the log's last line
// (see wall_clock.h).
SleepTally end_sleeps(SleepLog& log, std::string_view last_line, int32_t newest_year, uint64_t lines);
