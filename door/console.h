// SPDX-License-Identifier: MIT
// The local console: an 80x25 cell model with a text window, cursor and current attribute, plus
// the device behind it (the sysop's terminal view, keyboard and speaker). The model is the truth;
// the device only paints it and delivers keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/text.h"

constexpr int screen_cols = 80;
constexpr int screen_rows = 25;

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

// Told of the part of a row a scrolling window is about to drop (a preview that keeps the whole
// file); `left` and `right` are the window's columns.
struct ScrollSink {
    virtual ~ScrollSink() = default;
    virtual void dropping(const Cell* row, int left, int right) = 0;
};

struct ConsoleModel {
    Cell cells[screen_rows][screen_cols];  // [row - 1][column - 1], screen coordinates
    std::uint8_t win_left = 1, win_top = 1, win_right = screen_cols, win_bottom = screen_rows;
    std::uint8_t cur_x = 1, cur_y = 1;     // screen coordinates
    std::uint8_t attr = 0x07;
    std::uint8_t cursor_start = 6, cursor_end = 7;
    std::uint32_t bells = 0;               // BEL bytes written since start
    std::uint64_t changes = 0;             // bumped on every change, for views
    ScrollSink* scroll_sink = nullptr;     // none but in previews; console_reset keeps it
};

// What stands behind the model: paints it, reads keys, sounds the speaker.
struct ConsoleDevice {
    virtual ~ConsoleDevice() = default;
    // Paint the model. `urgent`: the door is about to wait (paint now); otherwise the device may
    // skip it when it painted recently (long output).
    virtual void refresh(const ConsoleModel& model, bool urgent) = 0;
    virtual bool key_waiting() = 0;
    // Waits for a key; an extended key gives 0, then its scan code on the next read.
    virtual std::uint8_t read_key() = 0;
    virtual void tone(unsigned hz) = 0;
    virtual void no_tone() = 0;
    virtual void delay(unsigned ms) = 0;
    virtual void cursor_shape(int start, int end) = 0;
    // Whether anyone can type at the local keyboard (false: no sysop's terminal at all).
    virtual bool has_keyboard() { return true; }
};

// The local screen (door/local_screen.cpp). console_local gives it for drawing and
// console_screen for reading, each once what waits to be drawn is drawn; take them anew for each
// operation, as the forms below without a model do. The cells themselves (local_model) are the
// emulator's default model and the inner loop's test for the local screen, and are touched by no
// one else: they may trail what was sent.
ConsoleModel& console_local();
const ConsoleModel& console_screen();
namespace console_detail {
extern ConsoleModel local_model;
}

// Back to the start-of-program state (blank screen in attribute 07h, full window, cursor 1,1); the
// local screen's form also drops what waits to be drawn.
void console_reset(ConsoleModel& m);
void console_reset();

// Refused, with no change, unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25; a window
// that is set puts the cursor at its top-left corner.
bool console_set_window(ConsoleModel& m, int left, int top, int right, int bottom);
int console_column(const ConsoleModel& m);  // within the window, from 1
int console_row(const ConsoleModel& m);
void console_move(ConsoleModel& m, int column, int row);  // no effect outside the window
// Plain output: BEL beeps, BS moves left (no erase), LF down (scrolling), CR to the left edge, every
// other byte shown as its character, wrapping after the right edge.
void console_write(ConsoleModel& m, std::string_view bytes);
void console_write_byte(ConsoleModel& m, std::uint8_t b);
void console_line_end(ConsoleModel& m);  // CR LF
void console_clear_window(ConsoleModel& m);
void console_clear_eol(ConsoleModel& m);
void console_text_color(ConsoleModel& m, std::uint8_t c);       // bits 0-3, blink cleared
void console_text_background(ConsoleModel& m, std::uint8_t c);  // bits 4-6
std::uint8_t console_attr(const ConsoleModel& m);
void console_set_attr(ConsoleModel& m, std::uint8_t a);
// Ignores the window.
void console_write_cell(ConsoleModel& m, int column, int row, std::uint8_t ch, std::uint8_t attr);

// The same on the local screen.
inline bool console_set_window(int left, int top, int right, int bottom) {
    return console_set_window(console_local(), left, top, right, bottom);
}
inline int console_column() { return console_column(console_screen()); }
inline int console_row() { return console_row(console_screen()); }
inline void console_move(int column, int row) { console_move(console_local(), column, row); }
inline void console_write(std::string_view bytes) { console_write(console_local(), bytes); }
inline void console_write_byte(std::uint8_t b) { console_write_byte(console_local(), b); }
inline void console_line_end() { console_line_end(console_local()); }
inline void console_clear_window() { console_clear_window(console_local()); }
inline void console_clear_eol() { console_clear_eol(console_local()); }
inline void console_text_color(std::uint8_t c) { console_text_color(console_local(), c); }
inline void console_text_background(std::uint8_t c) { console_text_background(console_local(), c); }
inline std::uint8_t console_attr() { return console_attr(console_screen()); }
inline void console_set_attr(std::uint8_t a) { console_set_attr(console_local(), a); }
inline void console_write_cell(int column, int row, std::uint8_t ch, std::uint8_t attr) {
    console_write_cell(console_local(), column, row, ch, attr);
}

// The device's operations: the local screen only.
void console_cursor_shape(int start, int end);
bool console_key_waiting();
bool console_has_keyboard();
std::uint8_t console_read_key();
// Echoes, backspace removes, Enter ends; at most 126 characters.
void console_read_line(Text& line);
void console_tone(unsigned hz);
void console_no_tone();
void console_delay(unsigned ms);
// Paint the model on the device now (before a wait, at exit).
void console_refresh();
