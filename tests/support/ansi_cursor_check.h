// SPDX-License-Identifier: MIT
// The cursor tracker against the emulator itself, for the unit tests and the fuzz target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/text.h"
#include "support/ansi_scan_check.h"

// Everything the tracker follows, as one line, from the emulator and from a tracker.
inline std::string ansi_cursor_line(AnsiParse parse, int col, int row, int left, int top, int right, int bottom,
                                    int saved_col, int saved_row, std::string_view params) {
    return std::string("parse ") + ansi_parse_name(parse) + ", cursor " + std::to_string(col) + "," +
           std::to_string(row) + ", window " + std::to_string(left) + "," + std::to_string(top) + "-" +
           std::to_string(right) + "," + std::to_string(bottom) + ", saved " + std::to_string(saved_col) + "," +
           std::to_string(saved_row) + ", parameters " + std::to_string(params.size()) + " bytes '" +
           std::string(params.substr(0, 40)) + "'";
}

inline std::string ansi_cursor_line(const AnsiState& st) {
    const ConsoleModel& m = *st.screen;
    return ansi_cursor_line(ansi_parse_state(st), console_column(m), console_row(m), m.win_left, m.win_top,
                            m.win_right, m.win_bottom, st.saved_col, st.saved_row, st.param_text.view());
}

inline std::string ansi_cursor_line(const AnsiCursor& c) {
    return ansi_cursor_line(ansi_cursor_parse(c), ansi_cursor_column(c), ansi_cursor_row(c), c.win_left, c.win_top,
                            c.win_right, c.win_bottom, c.saved_col, c.saved_row, c.param_text.view());
}

// An answer for a message, its ESC spelled out.
inline std::string ansi_cursor_shown(const Text& t) {
    std::string s;
    for (char ch : t.view()) s += ch == '\x1b' ? std::string("ESC") : std::string(1, ch);
    return s;
}

// Feeds `bytes` in pieces of the sizes given (0 taken as 1; the rest in one piece when they run
// out) both to the local emulator `ansi` through ansi_write_upto_answer and to a tracker made
// from it at the start, each stopping at every answer. Empty when both take the same bytes, give
// the same answers, and stand in the same place after every answer and every piece; otherwise
// what differs first.
inline std::string ansi_cursor_mismatch(std::string_view bytes, const std::vector<std::size_t>& pieces) {
    AnsiCursor c = ansi_cursor_of(ansi);
    if (ansi_cursor_line(c) != ansi_cursor_line(ansi))
        return "at the start: emulator " + ansi_cursor_line(ansi) + "; tracker " + ansi_cursor_line(c);
    std::size_t at = 0;
    for (std::size_t k = 0; at < bytes.size(); ++k) {
        const std::size_t len =
            k < pieces.size() ? std::min(std::max<std::size_t>(pieces[k], 1), bytes.size() - at) : bytes.size() - at;
        const std::string_view piece = bytes.substr(at, len);
        for (std::size_t done = 0;;) {
            Text drawn_answer, tracked_answer;
            const std::size_t drawn = ansi_write_upto_answer(ansi, piece.substr(done), drawn_answer);
            const std::size_t tracked = ansi_cursor_upto_answer(c, piece.substr(done), tracked_answer);
            const std::string where = "piece at " + std::to_string(at) + ", from byte " + std::to_string(at + done);
            if (drawn != tracked || drawn_answer != tracked_answer) {
                return where + ": emulator takes " + std::to_string(drawn) + " bytes answering '" +
                       ansi_cursor_shown(drawn_answer) + "', tracker " + std::to_string(tracked) + " answering '" +
                       ansi_cursor_shown(tracked_answer) + "'";
            }
            done += drawn;
            if (ansi_cursor_line(c) != ansi_cursor_line(ansi))
                return where + ", after byte " + std::to_string(at + done - 1) + ": emulator " +
                       ansi_cursor_line(ansi) + "; tracker " + ansi_cursor_line(c);
            if (drawn_answer.empty()) break;
        }
        at += len;
    }
    return {};
}
