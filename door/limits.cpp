// SPDX-License-Identifier: MIT
#include "door/limits.h"

#include <algorithm>
#include <string>

#include "door/console.h"
#include "door/fossil.h"
#include "door/log.h"
#include "door/output.h"
#include "door/session.h"
#include "door/status.h"

DoorLimits door_limits;

namespace {

// Time warnings at these minutes left (the session must have started with more).
constexpr std::int16_t warning_minutes[] = {5, 2, 1};

// The inactivity warning comes this long before the limit; a limit of a minute warns halfway.
constexpr std::uint64_t idle_warning_before_ms = 60'000;

// What the caller reads: colour, then the text around the one value it holds.
enum class Line : std::uint8_t { time_warning, time_up, idle_warning, idle_goodbye };
struct CallerLine {
    std::uint8_t color;
    std::string_view before;
    std::string_view after;
};
constexpr CallerLine caller_lines[] = {
    {14, "You have ", " left."},                                                 // "5 minutes"
    {12, "Your time is up.  Returning you to the BBS...", ""},
    {12, "Are you there?  Press a key within ", " or you'll be returned to the BBS."},  // "1 minute"
    {12, "No key for ", ".  Returning you to the BBS..."},                       // "10 minutes"
};

// How the clock ends a session: the sysop's text on the local screen (and the board's log), and
// the caller's last line.
struct EndTexts {
    std::string_view local;
    Line caller;
};
constexpr EndTexts end_texts[] = {
    {"Your ran outta time!", Line::time_up},                    // TimeEnd::time_out
    {"User idle too long!  Returning to BBS!", Line::idle_goodbye},  // TimeEnd::inactivity
};

const CallerLine& caller_line(Line l) { return caller_lines[static_cast<std::size_t>(l)]; }

Text counted(std::uint64_t n, std::string_view unit) {
    Text t = number_text(static_cast<std::uint16_t>(n));
    t += ' ';
    t += unit;
    if (n != 1) t += 's';
    return t;
}

Text span_text(std::uint64_t ms) {
    return ms % 60'000 == 0 ? counted(ms / 60'000, "minute") : counted(ms / 1000, "second");
}

Text line_text(Line l, const Text& value) {
    const CallerLine& c = caller_line(l);
    Text t(c.before);
    t += value;
    t += c.after;
    return t;
}

std::uint64_t idle_limit_ms() { return static_cast<std::uint64_t>(door_limits.idle_minutes) * 60'000; }

std::uint64_t idle_warn_after_ms() {
    const std::uint64_t limit = idle_limit_ms();
    return limit > idle_warning_before_ms ? limit - idle_warning_before_ms : limit / 2;
}

bool idle_watched() { return door_limits.idle_minutes > 0 && !session.in_chat; }

// When the inactivity limit next has something to do: the warning, or the end after it.
std::uint64_t idle_due_ms() {
    return door_limits.idle_warned ? door_limits.warned_ms + (idle_limit_ms() - idle_warn_after_ms())
                                   : door_limits.active_ms + idle_warn_after_ms();
}

// A door that has written to its screens since it last looked was not idle: a long ad over a slow
// line is no inactivity of the caller's.
void notice_output(std::uint64_t now) {
    const std::uint64_t changes = console_screen().changes;
    if (changes == door_limits.seen_changes) return;
    door_limits.seen_changes = changes;
    door_limits.active_ms = now;
}

void restart_idle(std::uint64_t now) {
    door_limits.active_ms = now;
    if (!door_limits.idle_warned) return;
    door_limits.idle_warned = false;
    status_idle_warning(false);
}

// A bell, then the line below the cursor's line, in its colour on both displays; the colours in
// use come back after it.
void give_warning(Line l, const Text& value) {
    const std::uint8_t fore = session.fore_color;
    const std::uint8_t back = session.back_color;
    door_write("\a");
    door_newline();
    set_fore(caller_line(l).color);
    door_writeln(line_text(l, value));
    set_colors(fore, back);
    ++door_limits.warnings;
    // What the caller was typing stands again under the warning, so that backspace has something
    // to erase (not in a chat, whose screen is the sysop's and the caller's talk).
    if (door_limits.typing && !session.in_chat) door_write(*door_limits.typing);
}

void time_warning() {
    const std::int16_t left = minutes_left();
    if (left < 1) return;
    const bool crossed = std::any_of(std::begin(warning_minutes), std::end(warning_minutes), [&](std::int16_t m) {
        return left <= m && m < door_limits.warned_minutes;
    });
    if (!crossed) return;
    door_limits.warned_minutes = left;
    door_log_event(log_word(LogEvent::time_warning), {{log_word(LogKey::minutes), std::to_string(left)}});
    give_warning(Line::time_warning, counted(static_cast<std::uint64_t>(left), "minute"));
}

void inactivity_warning(std::uint64_t now) {
    door_log_idle_warning(idle_limit_ms() - idle_warn_after_ms());
    door_limits.idle_warned = true;
    door_limits.warned_ms = now;
    give_warning(Line::idle_warning, span_text(idle_limit_ms() - idle_warn_after_ms()));
    status_idle_warning(true);
}

void inactivity() {
    if (door_limits.idle_minutes <= 0) return;
    const std::uint64_t now = door_monotonic_ms();
    if (session.in_chat) {
        restart_idle(now);  // the sysop is there: nobody is ended in the middle of a chat
        return;
    }
    if (now < idle_due_ms()) return;
    if (!door_limits.idle_warned)
        inactivity_warning(now);
    else
        door_end_in_time(TimeEnd::inactivity);
}

}  // namespace

std::uint64_t door_monotonic_ms() { return door_platform.clock ? door_platform.clock->monotonic_ms() : 0; }

std::uint64_t door_elapsed_ms() {
    const std::uint64_t now = door_monotonic_ms();
    return now > door_limits.start_ms ? now - door_limits.start_ms : 0;
}

void door_mark_start() {
    const ClockTime t = door_clock();
    const std::uint64_t now = door_monotonic_ms();
    session.start_hour = t.hour;
    session.start_minute = t.minute;
    session.start_second = t.second;
    // The wall clock's second began t.hundredths ago; counting from there, minutes drop where the
    // wall-clock rule drops them (at most 10 ms later, never earlier).
    const std::uint64_t into_second = t.hundredths * 10u;
    door_limits.start_ms = now > into_second ? now - into_second : 0;
    door_limits.status_due_ms = door_limits.start_ms;
    door_limits.active_ms = now;
    door_limits.idle_warned = false;
    door_limits.seen_changes = console_screen().changes;
}

void door_limits_start() {
    if (door_limits.max_time > 0 && session.time_limit > door_limits.max_time)
        session.time_limit = door_limits.max_time;
    door_limits.warned_minutes = minutes_left();
    door_limits.running = true;
}

void door_note_key() { restart_idle(door_monotonic_ms()); }

void door_wait_duties() {
    notice_output(door_monotonic_ms());
    update_status_line();
    time_warning();
    inactivity();
    // What the duties wrote themselves is no activity of the door's.
    door_limits.seen_changes = console_screen().changes;
}

bool door_duties_overdue() {
    if (!door_limits.running) return false;
    const std::uint64_t now = door_monotonic_ms();
    return now >= door_limits.status_due_ms || (idle_watched() && now >= idle_due_ms());
}

std::uint64_t door_next_due_ms() {
    notice_output(door_monotonic_ms());
    std::uint64_t due = door_limits.status_due_ms;
    if (idle_watched()) due = std::min(due, idle_due_ms());
    return due;
}

void door_end_in_time(TimeEnd why) {
    door_end_reason(why == TimeEnd::inactivity ? EndReason::inactivity : EndReason::time_out);
    const EndTexts& e = end_texts[static_cast<std::size_t>(why)];
    normal_cursor();
    console_write(e.local);
    console_line_end();
    door_log_line(e.local);
    if (!session.local_mode) {
        // The caller's line reaches the caller only: the local screen keeps the sysop's text.
        const CallerLine& c = caller_line(e.caller);
        Text line("\r\n");
        if (session.ansi_enabled) line += fore_sequences[c.color];
        line += line_text(e.caller, why == TimeEnd::inactivity ? span_text(idle_limit_ms()) : Text());
        port_send_text(line);
    }
    door_newline();
    door_halt(exit_normal);
}

bool door_minutes_option(std::string_view value, std::int16_t& minutes) {
    if (value.empty() || value.size() > 5) return false;
    std::int32_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > 32767) return false;
    minutes = static_cast<std::int16_t>(n);
    return true;
}
