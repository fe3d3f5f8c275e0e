// SPDX-License-Identifier: MIT
// Writing a whole output file so that nobody ever sees half of it: into a new file beside it,
// which then takes its name.
#pragma once

#include <string>
#include <string_view>

// False with `error` set ("path: reason") when it cannot be written; nothing is then left behind
// and an older file of that name is as it was.
bool write_whole_file(const std::string& path, std::string_view data, std::string& error);
