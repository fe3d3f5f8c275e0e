// SPDX-License-Identifier: MIT
#include "door/status.h"

#include <string_view>

#include "door/console.h"
#include "door/log.h"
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
    const ClockTime now = door_clock();
    std::uint16_t hours = 0, minutes = 0, seconds = 0;
    elapsed_time(now.hour, now.minute, now.second, session.start_hour, session.start_minute,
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

    if (minutes_left() < 1) {
        constexpr std::string_view message = "Your ran outta time!";
        normal_cursor();
        console_write(message);
        console_line_end();
        door_log_line(message);
        door_end_reason(EndReason::time_out);
        door_newline();
        door_halt(exit_normal);
    }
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
