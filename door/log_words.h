// SPDX-License-Identifier: MIT
// The words of the door log (its line format is in door/logline.h): the events, the field keys and
// the values that are words. The door writes them and adstat reads them, both from these tables;
// a new word goes here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Why the session ended; set where the end happens, just before door_halt.
enum class EndReason : std::uint8_t {
    unknown,
    quit,
    hang_up,
    time_out,
    inactivity,
    break_key,    // Ctrl-Break, SIGINT, SIGTERM
    start_error,  // AD.CFG, drop file, driver
    io_error,
    count
};
constexpr std::string_view end_reason_words[] = {
    "unknown", "quit", "hang-up", "time-out", "inactivity", "break", "start-error", "io-error",
};
static_assert(std::size(end_reason_words) == static_cast<std::size_t>(EndReason::count));

enum class LogEvent : std::uint8_t {
    start,
    menu,
    ad,
    missing,
    chat_start,
    chat_end,
    idle_warning,
    time_warning,
    message,
    end,
    count
};
constexpr std::string_view log_event_words[] = {
    "start", "menu", "ad", "missing", "chat-start", "chat-end", "idle-warning", "time-warning", "message", "end",
};
static_assert(std::size(log_event_words) == static_cast<std::size_t>(LogEvent::count));

// Field keys. A note learnt after the start line (door_log_note) is an event named as its key.
enum class LogKey : std::uint8_t {
    drop,
    path,
    name,
    minutes,
    rate,
    graphics,
    local,
    link,
    size,      // the caller's window, columns x rows, as a telnet client told it
    terminal,  // the caller's terminal type, as a telnet client told it
    charset,
    choice,
    ad,
    file,
    seconds,
    until,
    text,
    reason,
    code,
    count
};
constexpr std::string_view log_key_words[] = {
    "drop", "path", "name", "minutes", "rate", "graphics", "local", "link", "size", "terminal", "charset",
    "choice", "ad", "file", "seconds", "until", "text", "reason", "code",
};
static_assert(std::size(log_key_words) == static_cast<std::size_t>(LogKey::count));

// What ended an ad's or a chat's time on screen (until=).
enum class LogUntil : std::uint8_t { key, end, count };
constexpr std::string_view log_until_words[] = {"key", "end"};
static_assert(std::size(log_until_words) == static_cast<std::size_t>(LogUntil::count));

constexpr std::string_view log_word(EndReason r) {
    const auto i = static_cast<std::size_t>(r);
    return i < std::size(end_reason_words) ? end_reason_words[i] : end_reason_words[0];
}
constexpr std::string_view log_word(LogEvent e) { return log_event_words[static_cast<std::size_t>(e)]; }
constexpr std::string_view log_word(LogKey k) { return log_key_words[static_cast<std::size_t>(k)]; }
constexpr std::string_view log_word(LogUntil u) { return log_until_words[static_cast<std::size_t>(u)]; }

// The reason a word names; unknown for a word this build does not know (a later door's).
constexpr EndReason end_reason_of(std::string_view word) {
    for (std::size_t i = 0; i < std::size(end_reason_words); ++i)
        if (end_reason_words[i] == word) return static_cast<EndReason>(i);
    return EndReason::unknown;
}
