// SPDX-License-Identifier: MIT
// What file display is checked against: the local screen as a value, and the caller's stream of
// a file written a Text at a time through door_write, each Text's position answers after it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "door/console.h"
#include "door/output.h"
#include "door/text.h"

struct Screen {
    std::vector<Cell> cells;
    int column, row;
    std::uint8_t attr;
    friend bool operator==(const Screen&, const Screen&) = default;
};

inline std::ostream& operator<<(std::ostream& o, const Screen& s) {
    return o << "cursor " << s.column << "," << s.row << " attr " << int(s.attr);
}

// Where two screens first differ, for a failure message.
inline std::string first_difference(const Screen& a, const Screen& b) {
    for (std::size_t i = 0; i < a.cells.size(); ++i)
        if (!(a.cells[i] == b.cells[i]))
            return "cell " + std::to_string(i % screen_cols + 1) + "," + std::to_string(i / screen_cols + 1) + ": " +
                   std::to_string(a.cells[i].ch) + "/" + std::to_string(a.cells[i].attr) + " vs " +
                   std::to_string(b.cells[i].ch) + "/" + std::to_string(b.cells[i].attr);
    return "cells equal";
}

#define EXPECT_SAME_SCREEN(a, b)                                                        \
    do {                                                                                \
        const Screen sa = (a), sb = (b);                                                \
        EXPECT_TRUE(sa == sb) << sa << " / " << sb << "; " << first_difference(sa, sb); \
    } while (0)

// The local screen once all it owes is drawn.
inline Screen screen_now() {
    const ConsoleModel& m = console_screen();
    return {std::vector<Cell>(&m.cells[0][0], &m.cells[0][0] + screen_rows * screen_cols), console_column(m),
            console_row(m), m.attr};
}

// The file as the caller got it when each 64 KiB block was drawn and sent a Text at a time, then
// the colours put back as show_file does.
inline void stream_as_texts(const std::string& art) {
    constexpr std::size_t block = 64 * 1024;
    const std::string shown = art.substr(0, art.find('\x1a'));
    for (std::size_t b = 0; b < shown.size(); b += block) {
        const std::string_view part = std::string_view(shown).substr(b, block);
        for (std::size_t at = 0; at < part.size(); at += text_max) door_write(Text(part.substr(at, text_max)));
    }
    set_colors(7, 0);
}
