// SPDX-License-Identifier: MIT
// The local screen may trail the caller's. A file on display goes to the link first and is drawn on
// the local screen afterwards: while the link is full, and at the latest when anything reads or draws
// the local screen. Behind the file's bytes the door's own output for the local screen waits in a
// short queue, in order, so that a prompt after an ad reaches the caller without waiting for the ad
// to be drawn locally. Every other use of the local screen settles it first (console.cpp, ansi.cpp),
// so no one sees it out of date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/ansi.h"
#include "door/text.h"

namespace ansi_lag_detail {
extern bool waiting;  // file bytes or queued output not drawn yet
void settle();
}  // namespace ansi_lag_detail

// Draws everything still waiting, in order. Cheap when nothing waits.
inline void ansi_settle() {
    if (ansi_lag_detail::waiting) ansi_lag_detail::settle();
}
bool ansi_lagging();

// The door's own output to the local screen, as door/output.cpp draws it.
enum class LocalOutput : std::uint8_t {
    ansi_text,        // through the emulator
    plain_text,       // straight to the console
    plain_line_end,   // CR LF, straight to the console
    text_color,       // `value`: colour 0-15
    text_background,  // `value`: colour 0-7
    clear_window,
    kinds,  // how many there are: stays last
};
// Draws it, or queues it behind what waits. Text whose drawing would answer the caller (it ends a
// control sequence with 'n') is never queued: what waits is drawn first, then the text.
void ansi_local_output(LocalOutput what, const Text& text = Text(), std::uint8_t value = 0);

// File display. The bytes of the open file `fd` (a regular file) from its start wait to be drawn;
// each ansi_lag_extend lets them run to a further offset, where the emulator's parse state will be
// `parse`. The descriptor is duplicated, so the file may be closed before its bytes are drawn.
// False (nothing waits) when the file cannot be read again by offset: then it must be drawn as it
// goes.
bool ansi_lag_file(int fd);
void ansi_lag_extend(std::uint64_t to, AnsiParse parse);
// Draws up to `most` of the file bytes waiting; false when none were waiting.
bool ansi_catch_up_some(std::size_t most);
// The answer to the position query that ends at file offset `end`, not yet sent (empty if none
// came): found by following the file ahead of the local screen, which draws those bytes later
// without answering. `near`, the file's bytes from offset `near_at`, saves reading them again.
Text ansi_lag_answer(std::uint64_t end, std::string_view near = {}, std::uint64_t near_at = 0);
// Drops whatever waits (the local screen was reset).
void ansi_lag_drop();
