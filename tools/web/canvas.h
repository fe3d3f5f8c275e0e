// SPDX-License-Identifier: MIT
// What a rendering shows of a display file: the cells the door's own emulator leaves, either the
// 80x25 screen when the file ends or the whole file on a screen tall enough that nothing scrolls
// away (every row the window scrolls off is kept above it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "door/console.h"

enum class View : std::uint8_t { screen, full };

// The tallest whole-file rendering; what lies below is cut, and the rendering says so.
constexpr int full_rows_max = 5000;
// The most of a file that is read for a rendering (a link to /dev/zero, an endless pipe).
constexpr std::uint64_t input_bytes_max = std::uint64_t{64} << 20;
// How long a pipe may keep a rendering waiting for its next bytes.
constexpr int input_wait_ms = 5000;

struct Canvas {
    int rows = 0;
    std::vector<Cell> cells;  // rows * screen_cols, row by row
    bool cut = false;         // taller than full_rows_max: only the top is here
    bool input_cut = false;   // longer than input_bytes_max: only its start was drawn
    const Cell* row(int r) const { return cells.data() + static_cast<std::size_t>(r) * screen_cols; }
};

// Streams the file at `path` (up to its first Ctrl-Z) through the emulator onto the screen an
// ANSI session has when the menu shows an ad, as adpreview does. False with `error` set ("name:
// reason") when it cannot be read.
bool canvas_from_file(const std::string& path, View view, Canvas& out, std::string& error);

// The canvas of the screen as it stands.
Canvas canvas_of_screen(const ConsoleModel& m);
