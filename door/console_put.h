// SPDX-License-Identifier: MIT
// Console output's inner loop, inline so that the emulator's text runs pay no call for it. Used by
// door/console.cpp and door/ansi.cpp only; everyone else writes through door/console.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/console.h"
#include "door/session.h"

namespace console_put {

// Bytes that output treats as commands rather than characters; `stop` ends the emulator's text run
// (ESC, TAB and FF, which it takes itself). Every byte from 20h up is a character.
constexpr std::uint8_t ordinary = 0, bell = 1, backspace = 2, line_feed = 3, carriage_return = 4, stop = 5;
struct Classes {
    std::uint8_t of[32] = {};
};
constexpr Classes plain_classes = [] {
    Classes t;
    t.of[7] = bell;
    t.of[8] = backspace;
    t.of[10] = line_feed;
    t.of[13] = carriage_return;
    return t;
}();
constexpr Classes text_classes = [] {
    Classes t = plain_classes;
    for (int b : {0x1B, 9, 12}) t.of[b] = stop;
    return t;
}();

constexpr std::uint8_t class_of(const Classes& t, std::uint8_t b) { return b < 0x20 ? t.of[b] : ordinary; }

// Bytes of output after which a long run gives the device a chance to show progress.
constexpr std::size_t progress_bytes = 4096;
extern std::size_t unpainted;  // the local screen's output since its last paint

void next_line(ConsoleModel& m);      // down a row, scrolling the window at its bottom
void progress_paint(ConsoleModel& m);  // the local screen's paint during long output

inline bool is_local(const ConsoleModel& m) { return &m == &console_detail::local_model; }

// The break check belongs to the local screen.
inline void check_break(const ConsoleModel& m) {
    if (door_break_pending && is_local(m)) door_check_break();
}

// Every change is counted; the local screen's output also moves towards a progress paint.
inline void note_output(ConsoleModel& m, std::size_t n) {
    ++m.changes;
    if (!is_local(m)) return;
    unpainted += n;
    if (unpainted >= progress_bytes) progress_paint(m);
}

// Writes bytes up to the end or the first byte of class `stop`, without the break check or the
// progress accounting; returns where it stopped.
inline const std::uint8_t* put(const Classes& classes, ConsoleModel& m, const std::uint8_t* p,
                               const std::uint8_t* end) {
    const std::uint8_t attr = m.attr;
    while (p < end) {
        if (const std::uint8_t c = class_of(classes, *p); c != ordinary) {
            switch (c) {
            case bell:
                ++m.bells;
                break;
            case backspace:
                if (m.cur_x > m.win_left) --m.cur_x;
                break;
            case line_feed:
                next_line(m);
                break;
            case carriage_return:
                m.cur_x = m.win_left;
                break;
            default:  // stop
                return p;
            }
            ++p;
            continue;
        }
        // A run of characters up to the right edge of the window, straight into the row. Bytes
        // below 20h that are characters end the inner loop and come back through the test above.
        Cell* cell = &m.cells[m.cur_y - 1][m.cur_x - 1];
        const std::size_t room = static_cast<std::size_t>(m.win_right - m.cur_x + 1);
        const std::size_t left = static_cast<std::size_t>(end - p);
        const std::size_t most = left < room ? left : room;
        cell[0] = Cell{*p, attr};
        std::size_t k = 1;
        while (k < most && p[k] >= 0x20) {
            cell[k] = Cell{p[k], attr};
            ++k;
        }
        p += k;
        if (k == room) {
            // The character in the last column sends the cursor to the next row at once.
            m.cur_x = m.win_left;
            next_line(m);
        } else {
            m.cur_x = static_cast<std::uint8_t>(m.cur_x + k);
        }
    }
    return p;
}

}  // namespace console_put

// The emulator's text run: plain output as console_write, up to the first ESC, TAB or FF (which
// the emulator takes itself) or the end; returns where it stopped.
inline const std::uint8_t* console_write_text(ConsoleModel& m, const std::uint8_t* p, const std::uint8_t* end) {
    using namespace console_put;
    if (p == end || class_of(text_classes, *p) == stop) return p;
    check_break(m);
    const std::uint8_t* stopped = put(text_classes, m, p, end);
    note_output(m, static_cast<std::size_t>(stopped - p));
    return stopped;
}
