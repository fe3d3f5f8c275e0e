// SPDX-License-Identifier: MIT
// The 8x16 VGA text font the pictures are drawn with, read at run time from a Linux console font
// (PSF 1 or 2, gzip-compressed or not), each code page 437 byte found by its Unicode glyph.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int glyph_width = 8;
constexpr int glyph_height = 16;

struct VgaFont {
    // Row y of byte b's glyph, bit 7 the leftmost pixel.
    std::array<std::array<std::uint8_t, glyph_height>, 256> rows{};
    std::string path;
};

// Where the font is looked for when none is named: Debian's kbd, then console-data.
constexpr std::string_view font_paths[] = {
    "/usr/share/consolefonts/default8x16.psfu.gz",
    "/usr/share/consolefonts/default8x16.psf.gz",
    "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
};

// Reads the font from the bytes of a PSF file (already uncompressed). False with `error` set
// when it is not an 8x16 font of at least 256 glyphs.
bool font_parse(std::string_view psf, VgaFont& font, std::string& error);

// Reads `path` (empty: the first of font_paths that exists). False with `error` set, naming the
// package to install when no font is there.
bool font_load(const std::string& path, VgaFont& font, std::string& error);
