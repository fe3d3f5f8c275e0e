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

// The local screen: the one the sysop's view paints and the rest of the door names. Other models
// (a caller-side screen) are drawn with the forms below that take the model; only the local one
// reaches the device (progress paints, the break check).
extern ConsoleModel console;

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

// Back to the start-of-program state (blank screen in attribute 07h, full window, cursor 1,1).
void console_reset(ConsoleModel& m);
void console_reset();

// Refused, with no change, unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25; a window
// that is set puts the cursor at its top-left corner.
bool console_set_window(ConsoleModel& m, int left, int top, int right, int bottom);
bool console_set_window(int left, int top, int right, int bottom);
int console_column(const ConsoleModel& m);  // within the window, from 1
int console_row(const ConsoleModel& m);
int console_column();
int console_row();
void console_move(ConsoleModel& m, int column, int row);  // no effect outside the window
void console_move(int column, int row);
// Plain output: BEL beeps, BS moves left (no erase), LF down (scrolling), CR to the left edge, every
// other byte shown as its character, wrapping after the right edge.
void console_write(ConsoleModel& m, std::string_view bytes);
void console_write_byte(ConsoleModel& m, std::uint8_t b);
void console_write(std::string_view bytes);
void console_write_byte(std::uint8_t b);
void console_line_end(ConsoleModel& m);  // CR LF
void console_line_end();
void console_clear_window(ConsoleModel& m);
void console_clear_eol(ConsoleModel& m);
void console_clear_window();
void console_clear_eol();
void console_text_color(ConsoleModel& m, std::uint8_t c);       // bits 0-3, blink cleared
void console_text_background(ConsoleModel& m, std::uint8_t c);  // bits 4-6
void console_text_color(std::uint8_t c);
void console_text_background(std::uint8_t c);
std::uint8_t console_attr(const ConsoleModel& m);
void console_set_attr(ConsoleModel& m, std::uint8_t a);
std::uint8_t console_attr();
void console_set_attr(std::uint8_t a);
// Ignores the window.
void console_write_cell(ConsoleModel& m, int column, int row, std::uint8_t ch, std::uint8_t attr);
void console_write_cell(int column, int row, std::uint8_t ch, std::uint8_t attr);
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
