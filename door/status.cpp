// SPDX-License-Identifier: MIT
#include "door/status.h"

#include <algorithm>
#include <string_view>

#include "door/console.h"
#include "door/limits.h"
#include "door/output.h"
#include "door/session.h"

namespace {

constexpr std::uint8_t status_row = 25;
constexpr std::uint8_t minutes_column = 73;
constexpr std::uint8_t dot_color = 3;  // cyan

// The pieces of the full bar, drawn in this order; later pieces overwrite earlier ones.
enum class Piece : std::uint8_t { fixed, node, name };
struct BarPiece {
    std::uint8_t column;
    Piece piece;
    std::string_view text;
    bool dot_colored;
};
constexpr std::string_view blank_line =
    "                                                                                ";
static_assert(blank_line.size() == screen_cols);
constexpr BarPiece bar_pieces[] = {
    {1, Piece::fixed, blank_line, false},
    {1, Piece::node, " Node #", false},
    {10, Piece::fixed, "\xFA", true},  // a centred dot
    {12, Piece::name, "", false},
    {43, Piece::fixed, " \xFA ", true},
    {46, Piece::fixed, "ALT-C to Chat", false},
    {59, Piece::fixed, " \xFA ", true},
    {62, Piece::fixed, "Time Left:", false},
};
constexpr std::size_t chat_hint_piece = 5;
// Stands where the chat hint stands while the caller has been warned of inactivity.
constexpr std::string_view idle_warning_text = "Idle warning!";
constexpr std::uint8_t idle_warning_color = 15;  // white
static_assert(idle_warning_text.size() == 13);

// Past any time limit (999 minutes), and inside the one day that elapsed_time counts.
constexpr std::uint64_t longest_elapsed_s = 24 * 3600 - 1;

void draw_bar() {
    for (const BarPiece& p : bar_pieces) {
        Text t(p.text);
        if (p.piece == Piece::node) t += number_text(session.node);
        if (p.piece == Piece::name) t = session.user_name;
        put_status_text(p.column, status_row, t, p.dot_colored ? dot_color : session.status_fore,
                        session.status_back);
    }
}

}  // namespace

void elapsed_time(std::int32_t hour, std::int32_t minute, std::int32_t second,
                  std::int32_t start_hour, std::int32_t start_minute, std::int32_t start_second,
                  std::uint16_t& hours, std::uint16_t& minutes, std::uint16_t& seconds) {
    if (hour < start_hour) hour += 24;
    std::int32_t diff = (hour * 3600 + minute * 60 + second) -
                        (start_hour * 3600 + start_minute * 60 + start_second);
    hours = static_cast<std::uint16_t>(diff >= 3600 ? diff / 3600 : 0);
    diff %= 3600;
    minutes = static_cast<std::uint16_t>(diff >= 60 ? diff / 60 : 0);
    diff %= 60;
    // A clock set back leaves a negative remainder; nothing has elapsed then.
    seconds = static_cast<std::uint16_t>(diff > 0 ? diff : 0);
}

std::int16_t minutes_left() {
    // Now is the start time plus the seconds elapsed on the monotonic clock: the wall-clock rule,
    // on a clock that midnight, daylight saving and clock corrections do not move.
    const std::uint64_t elapsed_s = std::min(door_elapsed_ms() / 1000, longest_elapsed_s);
    const std::int32_t now_s = session.start_hour * 3600 + session.start_minute * 60 +
                               session.start_second + static_cast<std::int32_t>(elapsed_s);
    std::uint16_t hours = 0, minutes = 0, seconds = 0;
    elapsed_time(now_s / 3600, now_s / 60 % 60, now_s % 60, session.start_hour, session.start_minute,
                 session.start_second, hours, minutes, seconds);
    return static_cast<std::int16_t>(session.time_limit - (60 * hours + minutes));
}

void update_status_line() {
    if (session.status_redraw) {
        draw_bar();
        session.status_redraw = false;
    }

    const std::int16_t left = minutes_left();
    Text shown = signed_text(left);
    shown += std::string_view(left <= 99 ? " mins" : "mins");
    // Blank what a longer earlier text left behind, up to the last column.
    while (shown.size() < screen_cols - minutes_column + 1) shown += ' ';
    put_status_text(minutes_column, status_row, shown, session.status_fore, session.status_back);
    // The minutes shown change next at the next full minute since the start.
    door_limits.status_due_ms = door_limits.start_ms + (door_elapsed_ms() / 60'000 + 1) * 60'000;

    if (minutes_left() < 1) door_end_in_time(TimeEnd::time_out);
}

void status_idle_warning(bool shown) {
    const BarPiece& hint = bar_pieces[chat_hint_piece];
    put_status_text(hint.column, status_row, Text(shown ? idle_warning_text : hint.text),
                    shown ? idle_warning_color : session.status_fore, session.status_back);
}

void put_status_text(std::uint8_t column, std::uint8_t row, const Text& s, std::uint8_t fore,
                     std::uint8_t back) {
    const auto attr = static_cast<std::uint8_t>(fore + 16 * back);
    int cell = (row - 1) * screen_cols + (column - 1);
    for (char c : s) {
        // Runs on into the next row; nothing is written past the last cell of the screen.
        if (cell >= screen_cols * screen_rows) break;
        if (cell >= 0)
            console_write_cell(cell % screen_cols + 1, cell / screen_cols + 1,
                               static_cast<std::uint8_t>(c), attr);
        ++cell;
    }
}

void normal_cursor() { console_cursor_shape(6, 7); }
