// SPDX-License-Identifier: MIT
// Output to both displays: the caller's terminal through the port, the local screen through the
// emulator (ANSI) or as plain console output.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/text.h"

// ESC sequences the caller receives for the 16 foreground and 8 background colours.
constexpr std::string_view fore_sequences[16] = {
    "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
    "\x1b[0;33m", "\x1b[0;37m", "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m",
};
constexpr std::string_view back_sequences[8] = {
    "\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m", "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m",
};
constexpr std::string_view clear_screen_sequence = "\x1b[2J";
// What door_clear_screen sends: 2J homes the cursor on an ANSI-BBS terminal, not on a VT-style one.
constexpr std::string_view clear_home_sequence = "\x1b[2J\x1b[H";
constexpr std::string_view clear_eol_sequence = "\x1b[K";

void door_write(const Text& s);
void door_writeln(const Text& s);
void door_newline();
void door_clear_screen();
void door_clear_eol();
void set_fore(std::uint8_t c);
void set_back(std::uint8_t c);
void set_colors(std::uint8_t fore, std::uint8_t back);
void write_rainbow(const Text& s);
