// SPDX-License-Identifier: MIT
// Keys from both sides, the carrier watch and the periodic duties driven by pass counters.
#pragma once

#include <cstdint>

#include "door/text.h"

bool key_waiting();
void wait_key(std::uint8_t& key);
void read_local_key(std::uint8_t& key);
bool read_remote_key(std::uint8_t& key);
void read_printable_key(std::uint8_t& key);
void read_line(Text& line);
// The carrier is gone: the hang-up message, then the end with exit code 0.
[[noreturn]] void caller_hung_up();
