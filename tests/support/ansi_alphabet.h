// SPDX-License-Identifier: MIT
// Bytes for random streams, from the emulator's own lists: every byte a list names (so a new entry
// is drawn at once), digits, ";", and a few bytes that no list names.
#pragma once

#include <string>

#include "door/ansi_machine.h"

inline std::string ansi_table_alphabet() {
    namespace am = ansi_machine;
    std::string a;
    for (const auto& r : am::byte_rules) a += static_cast<char>(r.byte);
    for (const auto& r : am::esc_rules) a += static_cast<char>(r.byte);
    for (const auto& r : am::csi_rules) a += static_cast<char>(r.final_byte);
    for (const auto& r : am::sgr_rules) a += std::to_string(r.first) + ";" + std::to_string(r.last) + ";";
    a += "0123456789;;;?x \xdb";
    a += std::string(1, '\0');
    return a;
}
