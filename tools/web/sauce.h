// SPDX-License-Identifier: MIT
// The SAUCE record that art editors put at the end of a file: title, author, group, date, the
// art's width and whether its blink bit means a bright background (iCE colours).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Sauce {
    bool present = false;
    // As UTF-8 (the fields are code page 437), trailing blanks and NULs cut. Every byte becomes
    // its glyph, so no field holds a control character.
    std::string title, author, group;
    std::string date;  // YYYY-MM-DD when the field is a date, else its text
    std::uint8_t data_type = 0, file_type = 0;
    std::uint16_t width = 0;  // columns, where the record gives them; 0 when not
    std::uint16_t lines = 0;  // likewise
    bool ice = false;         // the blink bit means a bright background
    std::vector<std::string> comments;
};

// The record's size and the most a file's end can hold of it with its comments.
constexpr std::size_t sauce_record_size = 128;
constexpr std::size_t sauce_tail_max = sauce_record_size + 5 + 64 * 255;

// Reads the record from the last bytes of a file (all of them, or at least its last
// sauce_tail_max). Nothing in it is trusted: a file size or comment count that does not fit
// leaves the part that does.
Sauce sauce_parse(std::string_view tail);

// The record of the file at `path` (present = false when it has none or cannot be read; only a
// regular file's end is read).
Sauce sauce_read(const std::string& path);
