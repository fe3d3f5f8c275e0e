// SPDX-License-Identifier: MIT
// Minutes left, the status bar on row 25 and the time limit.
#pragma once

#include <cstdint>

#include "door/text.h"

void elapsed_time(std::int32_t hour, std::int32_t minute, std::int32_t second,
                  std::int32_t start_hour, std::int32_t start_minute, std::int32_t start_second,
                  std::uint16_t& hours, std::uint16_t& minutes, std::uint16_t& seconds);
std::int16_t minutes_left();
void update_status_line();
void put_status_text(std::uint8_t column, std::uint8_t row, const Text& s, std::uint8_t fore,
                     std::uint8_t back);
void normal_cursor();
// The inactivity warning in the chat hint's place on the bar, or the hint back.
void status_idle_warning(bool shown);
