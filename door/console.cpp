// SPDX-License-Identifier: MIT
#include "door/console.h"

#include <cstring>

#include "door/console_put.h"

using namespace console_put;

// Columns and rows count from 1 and both ends are included, so right must not be less than left -
// 1, or the unsigned count wraps. Columns 1 to 10 make two blocks of four and two single cells.
// The caller counts the change.
void console_put::fill(ConsoleModel& m, int row, int left, int right, std::uint8_t attr) {
    static_assert(sizeof(Cell) == 2);
    Cell* cell = &m.cells[row - 1][left - 1];
    std::size_t n = static_cast<std::size_t>(right - left + 1);
    // Four blank cells at a time.
    Cell four[4];
    for (Cell& c : four) c = Cell{' ', attr};
    for (; n >= 4; n -= 4, cell += 4) std::memcpy(cell, four, sizeof four);
    for (; n > 0; --n) *cell++ = Cell{' ', attr};
}

void console_put::scroll_window_up(ConsoleModel& m) {
    const int top = m.win_top, bottom = m.win_bottom;
    // The sink must see the top row before the move below overwrites it.
    if (m.scroll_sink) m.scroll_sink->dropping(&m.cells[top - 1][m.win_left - 1], m.win_left, m.win_right);
    if (m.win_left == 1 && m.win_right == screen_cols) {
        // Full-width rows are contiguous: one move for the whole window.
        std::memmove(m.cells[top - 1], m.cells[top], sizeof(m.cells[0]) * static_cast<std::size_t>(bottom - top));
    } else {
        const std::size_t width = static_cast<std::size_t>(m.win_right - m.win_left + 1);
        // Going from the top down copies each row before it is overwritten in turn. In a window of
        // one row nothing moves, and the fill alone blanks it.
        for (int row = top; row < bottom; ++row)
            std::memmove(&m.cells[row - 1][m.win_left - 1], &m.cells[row][m.win_left - 1], sizeof(Cell) * width);
    }
    fill(m, bottom, m.win_left, m.win_right, m.attr);
}

// The change count goes on from its old value instead of restarting at 0, so a view comparing
// counts still notices the reset.
void console_reset(ConsoleModel& m) {
    const std::uint64_t changes = m.changes;
    ScrollSink* const sink = m.scroll_sink;
    m = ConsoleModel{};
    m.changes = changes + 1;
    m.scroll_sink = sink;
    // The count towards the next progress paint belongs to the local screen, so resetting another
    // model leaves it alone.
    if (is_local(m)) unpainted = 0;
}

// The cursor and window rules are the emulator's (door/ansi_machine.h).
bool console_set_window(ConsoleModel& m, int left, int top, int right, int bottom) {
    return ModelSink{m}.set_window(left, top, right, bottom);
}

int console_column(const ConsoleModel& m) { return ansi_machine::column(m); }
int console_row(const ConsoleModel& m) { return ansi_machine::row(m); }

void console_move(ConsoleModel& m, int column, int row) {
    // A refused move is not counted as a change.
    if (ansi_machine::move_within(m, column, row)) ++m.changes;
}

void console_write(ConsoleModel& m, std::string_view bytes) {
    // Needed for empty output too, where ModelSink::write returns before its own break check.
    check_break(m);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    ModelSink{m}.write(ansi_machine::console_bytes, p, p + bytes.size());
}

void console_write_byte(ConsoleModel& m, std::uint8_t b) {
    check_break(m);
    ModelSink{m}.write(ansi_machine::console_bytes, &b, &b + 1);
}

void console_line_end(ConsoleModel& m) { console_write(m, "\r\n"); }

void console_clear_window(ConsoleModel& m) { ModelSink{m}.clear_window(); }

void console_clear_eol(ConsoleModel& m) { ModelSink{m}.clear_eol(); }

void console_text_color(ConsoleModel& m, std::uint8_t c) {
    // The mask keeps the background and drops the blink bit: attribute 9Fh with colour 12 becomes
    // 1Ch.
    m.attr = static_cast<std::uint8_t>((m.attr & 0x70) | (c & 0x0F));
    ++m.changes;
}

void console_text_background(ConsoleModel& m, std::uint8_t c) {
    // Blink and foreground stay, and just three bits of the colour are used: on attribute 07h,
    // both 1 and 9 give 17h.
    m.attr = static_cast<std::uint8_t>((m.attr & 0x8F) | ((c & 0x07) << 4));
    ++m.changes;
}

std::uint8_t console_attr(const ConsoleModel& m) { return m.attr; }

void console_set_attr(ConsoleModel& m, std::uint8_t a) {
    // Replaces the whole byte, blink bit included, unlike the two colour setters.
    m.attr = a;
    ++m.changes;
}

void console_write_cell(ConsoleModel& m, int column, int row, std::uint8_t ch, std::uint8_t attr) {
    // Checked against the whole screen, not the window. A position outside it is dropped without
    // counting a change, and the cursor stays put either way.
    if (column < 1 || column > screen_cols || row < 1 || row > screen_rows) return;
    m.cells[row - 1][column - 1] = Cell{ch, attr};
    ++m.changes;
}
