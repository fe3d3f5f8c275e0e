// SPDX-License-Identifier: MIT
// Who is calling: the drop-file dispatch and its readers.
#pragma once

#include <string>
#include <vector>

#include "door/text.h"

void load_drop_file();
void read_door_sys();
void read_dorinfo();
void read_door32_sys();  // door/door32.cpp

// The names a board may give DORINFO.DEF for a node, in the order they are tried.
std::vector<Text> dorinfo_names(std::uint8_t node);
