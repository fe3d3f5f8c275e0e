// SPDX-License-Identifier: MIT
// A display file held unchanged by a read lease while it is shown (door_platform.hold_file).
#pragma once

#include <memory>
#include <string>

#include "door/held_file.h"

// Opens a regular file for reading and takes a read lease on it; none when it is no regular file,
// cannot be opened, or the lease cannot be had (someone has it open for writing, it belongs to
// another user, its filesystem has none).
std::unique_ptr<HeldFile> held_file_open(const std::string& path);
