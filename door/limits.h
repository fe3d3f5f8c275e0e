// SPDX-License-Identifier: MIT
// The door's clock: elapsed time on a clock that never steps, the inactivity limit, the time
// warnings, and the moment the waits' next duty falls due (what a release of the time slice may
// block until).
#pragma once

#include <cstdint>
#include <string_view>

#include "door/text.h"

constexpr std::int16_t default_idle_minutes = 10;

// Times are the Clock's monotonic milliseconds.
struct DoorLimits {
    std::int16_t idle_minutes = default_idle_minutes;  // --idle; 0: no inactivity limit
    std::int16_t max_time = 0;                         // --max-time; 0: only the 999 cap

    std::uint64_t start_ms = 0;       // the session start, moved back to the wall clock's whole second
    std::uint64_t status_due_ms = 0;  // when the status refresh next has a minute to change
    std::uint64_t active_ms = 0;      // the last key, or output of the door: inactivity counts from it
    std::uint64_t warned_ms = 0;      // when the inactivity warning was given
    bool idle_warned = false;         // the inactivity warning is out (and on the status bar)
    std::uint64_t seen_changes = 0;   // the local screen's change count when the door last looked
    std::int16_t warned_minutes = 0;  // minutes left at the last time warning (or at the start)
    bool running = false;             // door_limits_start has run: the session's limits apply
    std::uint32_t warnings = 0;       // warning lines written so far
    const Text* typing = nullptr;     // the line read_line holds while it waits: shown again below a warning
};

extern DoorLimits door_limits;

std::uint64_t door_monotonic_ms();
// Milliseconds since the session start; never less than 0.
std::uint64_t door_elapsed_ms();

// Step 6 of door_start: the wall clock into start_hour/minute/second, and the monotonic start.
void door_mark_start();
// After the 999 cap of door_start: applies --max-time and starts the time warnings from the
// minutes the session has.
void door_limits_start();

// A key from the caller or the sysop: the inactivity clock starts again, its warning goes.
void door_note_key();
// The periodic duty of the waits (at the pass counts of the status refresh): the status line, the
// time warnings and the inactivity limit. May end the program.
void door_wait_duties();
// Whether a duty of the waits is past its moment (the minutes shown, a time warning or the end,
// the inactivity limit); cheap enough to ask on every pass that reads input.
bool door_duties_overdue();
// The earliest moment a duty of the waits falls due. In the past while a duty is waiting for its
// pass count to come round.
std::uint64_t door_next_due_ms();

// How the clock ended the session: the local text, the caller's line, then the time-out's end.
enum class TimeEnd : std::uint8_t { time_out, inactivity };
[[noreturn]] void door_end_in_time(TimeEnd why);

// A value of --idle or --max-time: whole minutes, 0 to 32767, nothing else. False when bad.
bool door_minutes_option(std::string_view value, std::int16_t& minutes);
