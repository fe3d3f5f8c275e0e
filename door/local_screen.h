// SPDX-License-Identifier: MIT
// The local screen as one object (door/local_screen.cpp): the console model the sysop sees, the
// local emulator (`ansi`) that draws on it, and what waits to be drawn. The forms of console.h and
// ansi.h that take no model are this object's; each draws what waits first, so that nobody reads
// or draws the local screen out of date.
//
// The local screen may trail the caller's. A file on display goes to the link first and is drawn
// afterwards: while the link is full, when the bytes kept for it would pass their bound, and at the
// latest when anything reads or draws the local screen. What is drawn is what was sent: the file's
// bytes are kept as they were read for the caller, never read again. Behind them the door's own
// output waits in a short queue, in order, so that a prompt after an ad reaches the caller without
// waiting for the ad to be drawn locally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "door/ansi.h"
#include "door/spool.h"
#include "door/text.h"

// Draws everything still waiting, in order. Every read and draw of the local screen does it
// itself; this is for whoever must know that the drawing is done (tests, measurements).
void ansi_settle();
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

// ansi_write_upto_answer on the local emulator, for a file drawn as it is sent.
std::size_t ansi_write_upto_answer(std::string_view bytes, Text& answer);

// At most this many of a file's bytes wait to be drawn in memory; past it the oldest are drawn as
// the next ones are read, as if the file were drawn as it goes. With the platform's spool
// (door_platform.spool) they wait there instead, up to its bound, and the same holds past that;
// when the spool has no more room, what waits in it is drawn and the rest of the file waits in
// memory.
constexpr std::size_t ansi_lag_kept_max = 128 * 1024;

// File display whose drawing waits. ansi_lag_file starts a file (what waited before is drawn
// first) and gives the emulator's parse state, where the scan of the file for position queries
// starts. The file is read straight into the bytes kept: ansi_lag_room gives room for its next
// bytes (at most `most`, never none; the oldest waiting bytes are drawn when the bound needs it),
// and ansi_lag_extend says that the first `n` bytes of that room hold them, to be sent, with the
// emulator's parse state after them `parse`. The room stays valid until the next ansi_lag_room.
// With `held`, the bytes kept wait in the file itself, which the platform holds unchanged: nothing
// is copied, and they are read back from it to be followed and drawn. Before each such read the
// hold is looked at; once it breaks (someone waits to write the file) what waits is copied into
// the platform's spool (or drawn where that cannot keep it) and the file is let go, the rest kept
// as without a hold.
AnsiParse ansi_lag_file(HeldBytes* held = nullptr);
std::span<char> ansi_lag_room(std::size_t most);
void ansi_lag_extend(std::size_t n, AnsiParse parse);
// The answer to the position query whose last byte is the file's byte before offset `end` (empty if
// none came), not yet sent: found by following the kept bytes ahead of the local screen, which
// draws them later without answering. The follower jumps to the last point before the query that
// fixes the cursor (door/ansi_cursor.h) where one lies far enough on, and over the sequences that
// set the window on the way, so that it walks little more than the bytes since that point.
Text ansi_lag_answer(std::uint64_t end);
// The file is read to its end: what waits of it in the spool comes back through the ring, a
// ring's worth at a time, until the next file.
void ansi_lag_read_all();
// Whether the bytes kept still wait in the held file: the hold is looked at first, as above.
bool ansi_lag_held();
// Draws up to `most` of the file's bytes waiting; false when none were waiting.
bool ansi_catch_up_some(std::size_t most);
// While one stands, a read of the local screen (console_screen: the sysop's view painting, a new
// watcher's first screen) draws at most `most` more of what waits instead of all of it, so that a
// wait for the caller's link never draws a long ad's whole rest first. Writing to it still settles.
class AnsiTrailingReads {
public:
    explicit AnsiTrailingReads(std::size_t most);
    ~AnsiTrailingReads();
    AnsiTrailingReads(const AnsiTrailingReads&) = delete;
    AnsiTrailingReads& operator=(const AnsiTrailingReads&) = delete;

private:
    std::uint64_t saved_;
};
// Drops whatever waits (the local screen was reset).
void ansi_lag_drop();
// The caller is gone and the door is ending: what waits to be drawn is dropped, not drawn, so that
// the end does not wait for it. The local screen stays as far as it was drawn.
void ansi_drop_waiting();
