// SPDX-License-Identifier: MIT
// The cursor tracker: follows only what decides where the emulator's cursor goes and what it
// answers to a position query (parse state, parameters, cursor, text window, saved position), so
// that a sender can run ahead of a screen that is drawn later. Colours and cells are not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/ansi.h"
#include "door/console.h"
#include "door/text.h"

struct AnsiCursor {
    AnsiParse parse = AnsiParse::text;
    // The console model's cursor and text window, in screen coordinates as ConsoleModel keeps them.
    std::uint8_t cur_x = 1, cur_y = 1;
    std::uint8_t win_left = 1, win_top = 1, win_right = screen_cols, win_bottom = screen_rows;
    // AnsiState's saved position (ESC 7, CSI s, CSI J), within the window it was taken in.
    std::uint8_t saved_col = 0, saved_row = 0;
    // Whether the emulator answers queries at all (AnsiAnswer::to_caller); local mode is looked at
    // when a query comes, as the emulator does.
    bool answers = true;
    // The parameter bytes of the control sequence under way, as AnsiState collects them.
    Text param_text;
};

// A tracker standing where emulator `st` stands now, on its screen (*st.screen).
AnsiCursor ansi_cursor_of(const AnsiState& st);
// As ansi_write_upto_answer for `st`: the bytes up to and including the first position query that
// gets an answer, the answer (exactly the emulator's text) left in `answer` (empty when none
// came); returns how many bytes it took.
std::size_t ansi_cursor_upto_answer(AnsiCursor& c, std::string_view bytes, Text& answer);
// Column and row within the window (as console_column/console_row give them), and the parse state.
int ansi_cursor_column(const AnsiCursor& c);
int ansi_cursor_row(const AnsiCursor& c);
AnsiParse ansi_cursor_parse(const AnsiCursor& c);
