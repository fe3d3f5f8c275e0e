// SPDX-License-Identifier: MIT
// The local ANSI emulator: draws what the caller's terminal draws onto the console model.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/text.h"

struct AnsiState {
    bool esc_seen = false;
    bool csi_seen = false;
    Text param_text;
    bool bold = false;
    std::uint8_t ansi_fore = 0;
    std::uint8_t ansi_back = 0;
    std::uint8_t saved_col = 0;
    std::uint8_t saved_row = 0;
    std::uint8_t saved_attr = 0;
};

extern AnsiState ansi;

void ansi_write(const Text& s);
// The same for a run of bytes of any length (file display, previews).
void ansi_write(std::string_view bytes);
void ansi_put_char(std::uint8_t b);
void ansi_csi(std::uint8_t final_byte);
