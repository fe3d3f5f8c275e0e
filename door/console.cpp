// SPDX-License-Identifier: MIT
#include "door/console.h"

#include <cstring>

#include "door/session.h"

ConsoleModel console;

namespace {

// Bytes of output after which a long run gives the device a chance to show progress.
constexpr std::size_t progress_bytes = 4096;
std::size_t unpainted = 0;

// Bytes that console output treats as commands rather than characters.
enum : std::uint8_t { ordinary = 0, bell, backspace, line_feed, carriage_return };
constexpr auto byte_classes = [] {
    struct Table { std::uint8_t of[256] = {}; } t;
    t.of[7] = bell;
    t.of[8] = backspace;
    t.of[10] = line_feed;
    t.of[13] = carriage_return;
    return t;
}();

ConsoleDevice* device() { return door_platform.console; }

inline void check_break() {
    if (door_break_pending) door_check_break();
}

void fill(int row, int left, int right, std::uint8_t attr) {
    Cell* line = console.cells[row - 1];
    for (int x = left; x <= right; ++x) line[x - 1] = Cell{' ', attr};
}

void scroll_window_up() {
    const int top = console.win_top, bottom = console.win_bottom;
    if (console.win_left == 1 && console.win_right == screen_cols) {
        // Full-width rows are contiguous: one move for the whole window.
        std::memmove(console.cells[top - 1], console.cells[top],
                     sizeof(console.cells[0]) * static_cast<std::size_t>(bottom - top));
    } else {
        const std::size_t width = static_cast<std::size_t>(console.win_right - console.win_left + 1);
        for (int row = top; row < bottom; ++row)
            std::memmove(&console.cells[row - 1][console.win_left - 1], &console.cells[row][console.win_left - 1],
                         sizeof(Cell) * width);
    }
    fill(bottom, console.win_left, console.win_right, console.attr);
}

void next_line() {
    if (console.cur_y < console.win_bottom)
        ++console.cur_y;
    else
        scroll_window_up();
}

void note_output(std::size_t n) {
    ++console.changes;
    unpainted += n;
    if (unpainted >= progress_bytes) {
        unpainted = 0;
        if (device()) device()->refresh(console, false);
    }
}

// Writes the bytes without the break check or the progress accounting.
void put_bytes(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t attr = console.attr;
    std::size_t i = 0;
    while (i < n) {
        switch (byte_classes.of[p[i]]) {
        case bell:
            ++console.bells;
            ++i;
            continue;
        case backspace:
            if (console.cur_x > console.win_left) --console.cur_x;
            ++i;
            continue;
        case line_feed:
            next_line();
            ++i;
            continue;
        case carriage_return:
            console.cur_x = console.win_left;
            ++i;
            continue;
        default:
            break;
        }
        // A run of characters up to the right edge of the window, straight into the row.
        Cell* cell = &console.cells[console.cur_y - 1][console.cur_x - 1];
        const std::size_t room = static_cast<std::size_t>(console.win_right - console.cur_x + 1);
        std::size_t k = 0;
        while (k < room && i < n && byte_classes.of[p[i]] == ordinary) cell[k++] = Cell{p[i++], attr};
        if (k == room) {
            // The character in the last column sends the cursor to the next row at once.
            console.cur_x = console.win_left;
            next_line();
        } else {
            console.cur_x = static_cast<std::uint8_t>(console.cur_x + k);
        }
    }
}

}  // namespace

void console_reset() {
    const std::uint64_t changes = console.changes;
    console = ConsoleModel{};
    console.changes = changes + 1;
    unpainted = 0;
}

bool console_set_window(int left, int top, int right, int bottom) {
    if (left < 1 || left > right || right > screen_cols) return false;
    if (top < 1 || top > bottom || bottom > screen_rows) return false;
    console.win_left = static_cast<std::uint8_t>(left);
    console.win_top = static_cast<std::uint8_t>(top);
    console.win_right = static_cast<std::uint8_t>(right);
    console.win_bottom = static_cast<std::uint8_t>(bottom);
    console.cur_x = console.win_left;
    console.cur_y = console.win_top;
    ++console.changes;
    return true;
}

int console_column() { return console.cur_x - console.win_left + 1; }
int console_row() { return console.cur_y - console.win_top + 1; }

void console_move(int column, int row) {
    if (column < 1 || row < 1) return;
    if (column > console.win_right - console.win_left + 1) return;
    if (row > console.win_bottom - console.win_top + 1) return;
    console.cur_x = static_cast<std::uint8_t>(console.win_left + column - 1);
    console.cur_y = static_cast<std::uint8_t>(console.win_top + row - 1);
    ++console.changes;
}

void console_write(std::string_view bytes) {
    check_break();
    if (bytes.empty()) return;
    put_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    note_output(bytes.size());
}

void console_write_byte(std::uint8_t b) {
    check_break();
    put_bytes(&b, 1);
    note_output(1);
}

void console_line_end() { console_write("\r\n"); }

void console_clear_window() {
    for (int row = console.win_top; row <= console.win_bottom; ++row)
        fill(row, console.win_left, console.win_right, console.attr);
    console.cur_x = console.win_left;
    console.cur_y = console.win_top;
    ++console.changes;
}

void console_clear_eol() {
    fill(console.cur_y, console.cur_x, console.win_right, console.attr);
    ++console.changes;
}

void console_text_color(std::uint8_t c) {
    console.attr = static_cast<std::uint8_t>((console.attr & 0x70) | (c & 0x0F));
    ++console.changes;
}

void console_text_background(std::uint8_t c) {
    console.attr = static_cast<std::uint8_t>((console.attr & 0x8F) | ((c & 0x07) << 4));
    ++console.changes;
}

std::uint8_t console_attr() { return console.attr; }

void console_set_attr(std::uint8_t a) {
    console.attr = a;
    ++console.changes;
}

void console_write_cell(int column, int row, std::uint8_t ch, std::uint8_t attr) {
    if (column < 1 || column > screen_cols || row < 1 || row > screen_rows) return;
    console.cells[row - 1][column - 1] = Cell{ch, attr};
    ++console.changes;
}

void console_cursor_shape(int start, int end) {
    console.cursor_start = static_cast<std::uint8_t>(start);
    console.cursor_end = static_cast<std::uint8_t>(end);
    ++console.changes;
    if (device()) device()->cursor_shape(start, end);
}

// Without a device (tools) there is no keyboard: nothing is ever waiting, and a read that would
// wait for ever gives Enter instead, so line input ends at once.
bool console_has_keyboard() { return device() && device()->has_keyboard(); }

bool console_key_waiting() {
    check_break();
    return device() && device()->key_waiting();
}

std::uint8_t console_read_key() {
    check_break();
    if (!device()) return 13;
    device()->refresh(console, true);
    const std::uint8_t key = device()->read_key();
    check_break();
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
    if (device()) device()->tone(hz);
}

void console_no_tone() {
    if (device()) device()->no_tone();
}

void console_delay(unsigned ms) {
    if (!device()) return;
    device()->refresh(console, true);  // what is shown during the wait must be on the screen
    device()->delay(ms);
}

void console_refresh() {
    unpainted = 0;
    if (device()) device()->refresh(console, true);
}
