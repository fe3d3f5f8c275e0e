// SPDX-License-Identifier: MIT
// The cursor tracker: the machine of door/ansi_machine.h over a sink that draws nothing, keeping
// only what decides where the emulator's cursor goes and what it answers to a position query
// (parse state, parameters, cursor, text window, saved position), so that a sender can run ahead
// of a screen that is drawn later. Colours and cells are not kept.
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
    // Where the emulator's answers go (whether one is given is asked when a query comes, as the
    // emulator does); nullptr: never answered.
    const AnsiAnswerSink* answer = &ansi_port_answers;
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

// How the tracker reads long runs of text. The processor's variant is chosen at start; tests force
// each in turn.
enum class AnsiCursorWalk : std::uint8_t {
    automatic,  // the fastest this processor has
    blocks_avx2,  // 64 bytes at a time, with popcnt, BMI and AVX2
    blocks,       // 64 bytes at a time, SSE2 only
    bytes,        // runs and control bytes one at a time
};
// Forces a variant (for tests); false when this processor or build does not have it.
bool ansi_cursor_force_walk(AnsiCursorWalk w);
