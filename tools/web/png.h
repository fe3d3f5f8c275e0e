// SPDX-License-Identifier: MIT
// A canvas as a PNG picture: each cell its glyph of the VGA font in its foreground and background
// colour of the VGA palette, 8 or 9 pixels wide (the ninth column as a VGA draws it).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/web/canvas.h"
#include "tools/web/font.h"

struct Rgb {
    std::uint8_t r, g, b;
};

// The 16 colours of the VGA text mode, by PC colour number.
constexpr std::array<Rgb, 16> vga_palette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

struct PngStyle {
    int cell_width = 9;  // 9 as a VGA draws text, or 8
    bool ice = false;    // the blink bit gives a bright background; else it is not drawn
};

// A cell's colours as the pictures and pages draw them.
struct CellColours {
    int fore, back;
};
constexpr CellColours cell_colours(std::uint8_t attr, bool ice) {
    return {attr & 0x0F, ((attr >> 4) & 0x07) | (ice && (attr & 0x80) ? 8 : 0)};
}

// Whether the ninth pixel column repeats the eighth: the line-drawing characters C0h-DFh.
constexpr bool ninth_column_repeats(std::uint8_t ch) { return ch >= 0xC0 && ch <= 0xDF; }

// The PNG file's bytes (16-colour palette). False with `error` set when libpng fails.
bool png_canvas(const Canvas& canvas, const VgaFont& font, PngStyle style, std::string& png, std::string& error);
// A picture `1/scale` the size, each pixel the average of the square it stands for (true colour).
bool png_thumbnail(const Canvas& canvas, const VgaFont& font, PngStyle style, int scale, std::string& png,
                   std::string& error);
