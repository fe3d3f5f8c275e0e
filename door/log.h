// SPDX-License-Identifier: MIT
// The door log: what happened in a session, one event per line (format in door/logline.h),
// handed whole to the platform's sink. Every call is a no-op while no sink is bound.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "door/log_words.h"
#include "door/logline.h"
#include "door/text.h"

// Where the lines go. The platform writes them to a file shared by all nodes; tests keep them.
struct LogSink {
    virtual ~LogSink() = default;
    virtual LogStamp stamp() = 0;
    virtual std::uint32_t process_id() = 0;
    // One whole line without its line end. A sink that cannot write drops it; never waits long.
    virtual void write_line(std::string_view line) = 0;
};

// The first reason set counts (a hang-up seen while a time-out flushes stays a time-out).
void door_end_reason(EndReason r);

// Any event with its fields (for areas that add events of their own).
void door_log_event(std::string_view event, std::initializer_list<LogField> fields);

// The session clock for the durations starts (door_start).
void door_log_begin();
// Adds a field to the start event (the platform's link kind, the caller's charset); once the
// start is logged, the value is an event of its own ("charset charset=utf8").
void door_log_note(std::string_view key, std::string_view value);
// start: drop-file type and path, name, minutes, rate, graphics, plus the notes.
void door_log_start();
// menu: the line the caller typed at the menu.
void door_log_menu_choice(const Text& answer);
// ad: between the start of an ad's display and the key that leaves it. An ad still on screen at
// the end is logged by the end with until=end.
void door_log_ad_begin(int ad, const Text& file);
void door_log_ad_end();
// missing: a display file that could not be opened (an ad being shown is then not counted).
void door_log_missing(const Text& file);
// chat-start and chat-end (with its seconds).
void door_log_chat_begin();
void door_log_chat_end();
// idle-warning: the caller was warned of the inactivity limit, this long before it.
void door_log_idle_warning(std::uint64_t ms_left);
// message: a sysop message of the local screen (start-up errors, hang-up, time-out).
void door_log_message(std::string_view text);
// end: reason, exit code, seconds in the door; run once by door_halt.
void door_log_end(int code);

// Forgets the session's log state (tests).
void door_log_reset();
