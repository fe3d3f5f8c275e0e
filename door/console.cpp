// SPDX-License-Identifier: MIT
#include "door/console.h"

#include <cstring>

#include "door/ansi_lag.h"
#include "door/console_put.h"
#include "door/session.h"

ConsoleModel console;

std::size_t console_put::unpainted = 0;

namespace {

using namespace console_put;

ConsoleDevice* device() { return door_platform.console; }

}  // namespace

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
    if (m.win_left == 1 && m.win_right == screen_cols) {
        // Full-width rows are contiguous: one move for the whole window.
        std::memmove(m.cells[top - 1], m.cells[top], sizeof(m.cells[0]) * static_cast<std::size_t>(bottom - top));
    } else {
        const std::size_t width = static_cast<std::size_t>(m.win_right - m.win_left + 1);
        for (int row = top; row < bottom; ++row)
            std::memmove(&m.cells[row - 1][m.win_left - 1], &m.cells[row][m.win_left - 1], sizeof(Cell) * width);
    }
    fill(m, bottom, m.win_left, m.win_right, m.attr);
}

void console_put::progress_paint(ConsoleModel& m) {
    unpainted = 0;
    if (device()) device()->refresh(m, false);
}

void console_reset(ConsoleModel& m) {
    const std::uint64_t changes = m.changes;
    m = ConsoleModel{};
    m.changes = changes + 1;
    if (is_local(m)) unpainted = 0;
}

// The cursor and window rules are the emulator's (door/ansi_machine.h).
bool console_set_window(ConsoleModel& m, int left, int top, int right, int bottom) {
    return ModelSink{m}.set_window(left, top, right, bottom);
}

int console_column(const ConsoleModel& m) { return ansi_machine::column(m); }
int console_row(const ConsoleModel& m) { return ansi_machine::row(m); }

void console_move(ConsoleModel& m, int column, int row) {
    if (ansi_machine::move_within(m, column, row)) ++m.changes;
}

void console_write(ConsoleModel& m, std::string_view bytes) {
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
    m.attr = static_cast<std::uint8_t>((m.attr & 0x70) | (c & 0x0F));
    ++m.changes;
}

void console_text_background(ConsoleModel& m, std::uint8_t c) {
    m.attr = static_cast<std::uint8_t>((m.attr & 0x8F) | ((c & 0x07) << 4));
    ++m.changes;
}

std::uint8_t console_attr(const ConsoleModel& m) { return m.attr; }

void console_set_attr(ConsoleModel& m, std::uint8_t a) {
    m.attr = a;
    ++m.changes;
}

void console_write_cell(ConsoleModel& m, int column, int row, std::uint8_t ch, std::uint8_t attr) {
    if (column < 1 || column > screen_cols || row < 1 || row > screen_rows) return;
    m.cells[row - 1][column - 1] = Cell{ch, attr};
    ++m.changes;
}

// The local screen's forms. Each first draws what the local screen still owes (ansi_lag.h), so
// nothing reads or draws it out of date.
void console_reset() {
    ansi_lag_drop();
    console_reset(console);
}
bool console_set_window(int left, int top, int right, int bottom) {
    ansi_settle();
    return console_set_window(console, left, top, right, bottom);
}
int console_column() {
    ansi_settle();
    return console_column(console);
}
int console_row() {
    ansi_settle();
    return console_row(console);
}
void console_move(int column, int row) {
    ansi_settle();
    console_move(console, column, row);
}
void console_write(std::string_view bytes) {
    ansi_settle();
    console_write(console, bytes);
}
void console_write_byte(std::uint8_t b) {
    ansi_settle();
    console_write_byte(console, b);
}
void console_line_end() {
    ansi_settle();
    console_line_end(console);
}
void console_clear_window() {
    ansi_settle();
    console_clear_window(console);
}
void console_clear_eol() {
    ansi_settle();
    console_clear_eol(console);
}
void console_text_color(std::uint8_t c) {
    ansi_settle();
    console_text_color(console, c);
}
void console_text_background(std::uint8_t c) {
    ansi_settle();
    console_text_background(console, c);
}
std::uint8_t console_attr() {
    ansi_settle();
    return console_attr(console);
}
void console_set_attr(std::uint8_t a) {
    ansi_settle();
    console_set_attr(console, a);
}
void console_write_cell(int column, int row, std::uint8_t ch, std::uint8_t attr) {
    ansi_settle();
    console_write_cell(console, column, row, ch, attr);
}

void console_cursor_shape(int start, int end) {
    ansi_settle();
    console.cursor_start = static_cast<std::uint8_t>(start);
    console.cursor_end = static_cast<std::uint8_t>(end);
    ++console.changes;
    if (device()) device()->cursor_shape(start, end);
}

// Without a device (tools) there is no keyboard: nothing is ever waiting, and a read that would
// wait for ever gives Enter instead, so line input ends at once.
bool console_has_keyboard() { return device() && device()->has_keyboard(); }

bool console_key_waiting() {
    ansi_settle();
    check_break(console);
    return device() && device()->key_waiting();
}

std::uint8_t console_read_key() {
    ansi_settle();
    check_break(console);
    if (!device()) return 13;
    device()->refresh(console, true);
    const std::uint8_t key = device()->read_key();
    check_break(console);
    return key;
}

void console_read_line(Text& line) {
    constexpr std::size_t line_max = 126;
    line.clear();
    for (;;) {
        const std::uint8_t key = console_read_key();
        if (key == 0) {
            console_read_key();  // the scan code of an extended key: not part of a line
        } else if (key == 13) {
            console_line_end();
            return;
        } else if (key == 8) {
            if (!line.empty()) {
                line.pop_back();
                console_write("\b \b");
            }
        } else if (key >= 32 && line.size() < line_max) {
            line += static_cast<char>(key);
            console_write_byte(key);
        }
    }
}

void console_tone(unsigned hz) {
    ansi_settle();
    if (device()) device()->tone(hz);
}

void console_no_tone() {
    ansi_settle();
    if (device()) device()->no_tone();
}

void console_delay(unsigned ms) {
    ansi_settle();
    if (!device()) return;
    device()->refresh(console, true);  // what is shown during the wait must be on the screen
    device()->delay(ms);
}

void console_refresh() {
    ansi_settle();
    unpainted = 0;
    if (device()) device()->refresh(console, true);
}
