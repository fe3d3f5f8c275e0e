// SPDX-License-Identifier: MIT
// The door's own folder: where AD.CFG, MAIN.ANS and the ads are read (the drop file has /D).
#pragma once

#include <string>
#include <string_view>

// The folder as the board gave it (--dir); empty for the working directory.
std::string door_dir();
// A DOS-style file name inside that folder, for dos_path and text_open (no 255-byte cut).
std::string door_file(std::string_view name);
