#pragma once
// The parts of one kernel log line (a piece of at most 1023 characters, as
// fgets cuts it) that every reader needs: its kernel time, its stamp, and
// where the kernel's message begins.
#include <string>
#include <string_view>

// A log level before the line ("<6>") is passed over by each.

// The number after a leading "[" as atof reads it; -1.0 without the "[".
double read_kernel_time(std::string_view piece);

// The text between a leading "[" and a "]" at 23 or before (up to a comma
// before the CPU some kernels add); else a leading RFC 3339 stamp; else the
// first 15 characters when they can be a wall clock ("Jan 12 10:11:12");
// else "?".
std::string read_timestamp(std::string_view piece);

// The kernel's message: after "] " for dmesg, after "kernel: " for the
// journal and syslog (and after a kernel time that rsyslog kept there); the
// whole piece otherwise.
std::string_view message_of(std::string_view piece);
