// SPDX-License-Identifier: MIT
// The version and licence text that every program prints for --version.
#pragma once

#include <string>
#include <string_view>

// "PROGRAM VERSION", the copyright line and the licence line, each ended by a line end.
std::string version_text(std::string_view program);
