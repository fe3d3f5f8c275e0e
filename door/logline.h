// SPDX-License-Identifier: MIT
// The door log's line format, written by the door and read by adstat:
//
//   2026-12-22T08:31:08+01:00 node=1 pid=4242 ad ad=2 file=2.ANS seconds=12 until=key
//
// The local time with its offset from UTC, the node, the process, the event, then the event's
// fields as key=value. A value is bare when it is printable ASCII without space, '"', '\' or '=';
// otherwise it is quoted, with \" \\ \t \n \r and \xHH for every other byte that is not part of a
// printable UTF-8 character. So a line is one line, and nothing in it is a control sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Wall time as the log writes it (local time and its offset) and a clock that never steps, for
// the durations in the log.
struct LogStamp {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int utc_offset_minutes = 0;  // east of UTC positive
    std::int64_t monotonic_ms = 0;
};

struct LogField {
    std::string_view key;
    std::string_view value;
};

// Appends a value, quoted and escaped when it needs to be.
void log_append_value(std::string& out, std::string_view value);
// "2026-12-22T08:31:08+01:00".
void log_append_time(std::string& out, const LogStamp& t);
// One whole line, without its line end.
std::string log_format_line(const LogStamp& t, unsigned node, std::uint32_t pid, std::string_view event,
                            std::span<const LogField> fields);

// A line read back. Views point into the line or into `storage` (quoted values unescaped), so a
// record is valid while both live and until the next parse into it.
struct LogRecord {
    static constexpr std::size_t max_fields = 24;
    std::string_view time;        // as written
    std::int64_t epoch = 0;       // seconds since 1970-01-01 UTC
    unsigned node = 0;
    std::uint32_t pid = 0;
    std::string_view event;
    LogField fields[max_fields];
    std::size_t field_count = 0;  // fields past max_fields are read and dropped
    std::string storage;

    // The value of a field, or empty (and false from has) when the line has none.
    std::string_view get(std::string_view key) const;
    bool has(std::string_view key) const;
};

// False when the line is not a log line of this format (cut, foreign, damaged). No line end.
bool log_parse_line(std::string_view line, LogRecord& out);
// A time as the log writes it, to seconds since the epoch (UTC); false when malformed.
bool log_parse_time(std::string_view text, std::int64_t& epoch);
// Whether the day exists in the Gregorian calendar (month 1 to 12, day 1 to its month's last).
bool log_valid_date(int year, int month, int day);
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t log_days_from_civil(int year, int month, int day);
