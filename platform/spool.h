// SPDX-License-Identifier: MIT
// The spool of bytes sent but not yet drawn on the local screen, outside the door's memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "door/spool.h"

// How many bytes may wait in it.
constexpr std::uint64_t spool_bound = 64ull << 20;

// An anonymous memory file (memfd), or an unnamed file in `tmp_dir` (O_TMPFILE) where there is
// none; none when neither can be had (`why` says so).
std::unique_ptr<ByteSpool> spool_open(const std::string& tmp_dir, std::string& why);
// The same over a descriptor already open for reading and writing, which it then owns.
std::unique_ptr<ByteSpool> spool_on_fd(int fd);
