// SPDX-License-Identifier: MIT
// The cursor tracker: the machine of door/ansi_machine.h over a sink that draws nothing, keeping
// only what decides where the emulator's cursor goes and what it answers to a position query
// (parse state, parameters, cursor, text window, saved position), so that a sender can run ahead
// of a screen that is drawn later. Colours and cells are not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/ansi.h"
#include "door/console.h"
#include "door/text.h"

struct AnsiCursor {
    AnsiParse parse = AnsiParse::text;
    // The console model's cursor and text window, in screen coordinates as ConsoleModel keeps them.
    std::uint8_t cur_x = 1, cur_y = 1;
    std::uint8_t win_left = 1, win_top = 1, win_right = screen_cols, win_bottom = screen_rows;
    // AnsiState's saved position (ESC 7, CSI s, CSI J), within the window it was taken in.
    std::uint8_t saved_col = 0, saved_row = 0;
    // Where the emulator's answers go (whether one is given is asked when a query comes, as the
    // emulator does); nullptr: never answered.
    const AnsiAnswerSink* answer = &ansi_port_answers;
    // The parameter bytes of the control sequence under way, as AnsiState collects them.
    Text param_text;
    // Two trackers that stand alike follow any bytes alike.
    friend bool operator==(const AnsiCursor&, const AnsiCursor&) = default;
};

// A tracker standing where emulator `st` stands now, on its screen (*st.screen).
AnsiCursor ansi_cursor_of(const AnsiState& st);
// One with the window, saved position and answers of `base`, in the Text state with no parameters,
// its cursor at screen column `x`, row `y`.
AnsiCursor ansi_cursor_at(const AnsiCursor& base, std::uint8_t x, std::uint8_t y);
// As ansi_write_upto_answer for `st`: the bytes up to and including the first position query that
// gets an answer, the answer (exactly the emulator's text) left in `answer` (empty when none
// came); returns how many bytes it took.
std::size_t ansi_cursor_upto_answer(AnsiCursor& c, std::string_view bytes, Text& answer);
// Column and row within the window (as console_column/console_row give them), and the parse state.
int ansi_cursor_column(const AnsiCursor& c);
int ansi_cursor_row(const AnsiCursor& c);
AnsiParse ansi_cursor_parse(const AnsiCursor& c);

// How the tracker reads long runs of text. The processor's variant is chosen at start; tests force
// each in turn.
enum class AnsiCursorWalk : std::uint8_t {
    automatic,  // the fastest this processor has
    blocks_avx2,  // 64 bytes at a time, with popcnt, BMI and AVX2
    blocks,       // 64 bytes at a time, SSE2 only
    bytes,        // runs and control bytes one at a time (the skip's scan too)
};
// Forces a variant (for tests); false when this processor or build does not have it.
bool ansi_cursor_force_walk(AnsiCursorWalk w);

// --- Following without walking every byte (door/ansi_skip.cpp) --------------------------------
//
// A placement of the cursor (CSI H or f that lands, CSI 2J) leaves the tracker in a state that
// depends only on the window and the saved position, not on where the cursor stood. So the bytes
// up to the last placement need not be walked: a scan finds the sequences that set the window
// (CSI r, a CSI J that does not place) or are answered (CSI n), and the follower is walked up to
// each of them; between them it jumps to the last placement whose saved position is its own (no
// save since the follower) or does not matter (a save after the placement comes before any
// restore), and walks from there. The answers, and the state after them, are the full walk's.
// The local screen does not use it: the scan stops at every placement and save, and costs about
// half the walk (bench/README.md, "The tracker that skips"); it jumps back from each query
// instead (below).

// Whoever owns the follower: walks it, or sets it where a placement leaves it.
struct AnsiSkipFollower {
    virtual ~AnsiSkipFollower() = default;
    // The follower, and the offset of the byte it stands before.
    virtual const AnsiCursor& cursor() const = 0;
    virtual std::uint64_t at() const = 0;
    // Walks it over the bytes from where it stands to offset `to`; false when it stopped at an
    // answer it holds, before `to`.
    virtual bool walk_to(std::uint64_t to) = 0;
    // It stands at offset `to` in state `c` (what the bytes before would have left).
    virtual void jump(const AnsiCursor& c, std::uint64_t to) = 0;
};

// A placement passed since the follower, kept until the follower must move.
struct AnsiSkipPlace {
    std::uint64_t end = 0;      // the offset after it
    bool may_set = false;       // a CSI J (it placed the cursor when it was passed)
    bool saves_before = false;  // a save lies between the follower and it
    std::uint8_t first = 0;     // the first save (1) or restore (2) after it, up to the next one
    std::uint8_t len = 0;
    char bytes[text_max];
};

struct AnsiSkip {
    AnsiParse parse = AnsiParse::text;  // the grammar state after the bytes scanned
    std::uint64_t walked = 0, jumped = 0;  // bytes walked and passed over (for measurements)
    // The last placements since the follower, in a ring from `oldest`. The follower goes to one
    // whose saved position does not matter (a save comes after it before any restore) or is the
    // follower's own (no save before it), and walks from there.
    static constexpr int places_max = 16;
    AnsiSkipPlace places[places_max];
    int oldest = 0, count = 0;
    bool saved_since = false;  // a save since the follower
};

// The scan costs a few times less than the walk it saves, so it pays only where the stretch to
// follow is long and a placement likely; a follower this near its goal is walked.
constexpr std::uint64_t ansi_skip_least = 128 * 1024;

// A scan starting where follower `c` stands.
AnsiSkip ansi_skip_of(const AnsiCursor& c);
// Scans `run`, the bytes at offset `at` that follow those scanned before, walking or moving `f`
// as it goes; the follower ends anywhere up to the run's end. False when a walk stopped at an
// answer.
bool ansi_skip_scan(AnsiSkip& k, std::string_view run, std::uint64_t at, AnsiSkipFollower& f);
// Brings `f` to offset `to` (no further than the bytes scanned), by what the scan left waiting and
// a walk; false when a walk stopped at an answer.
bool ansi_skip_finish(AnsiSkip& k, AnsiSkipFollower& f, std::uint64_t to);
// ansi_cursor_upto_answer by the scan: the same bytes taken, the same answer, the same state.
std::size_t ansi_cursor_skip_upto_answer(AnsiCursor& c, std::string_view bytes, Text& answer,
                                         AnsiSkip* stats = nullptr);
// Walks `f` to offset `to`, counted in k.walked; false when it stopped at an answer.
bool ansi_skip_walk(AnsiSkip& k, AnsiSkipFollower& f, std::uint64_t to);
// The scan's way of finding the bytes it stops at, as ansi_cursor_force_walk's variant (which
// calls it; the check that the processor has it is that function's).
void ansi_skip_force_search(AnsiCursorWalk w);
// Whether `seq` (from its ESC "[", entered from a state other than Control) places the cursor from
// anywhere in the window of `base`, with base's saved position: `after` is the state it leaves
// (`moves_only`: a CSI H or f, which lands or does nothing).
bool ansi_cursor_placed(const AnsiCursor& base, std::string_view seq, bool moves_only, AnsiCursor& after);

// --- Jumping back from a query (door/ansi_jump.cpp) -------------------------------------------
//
// A position query needs only the bytes since the last point that fixes the cursor whatever stood
// before it, given the window: a placement (CSI H or f that lands, CSI 2J, ESC H, FF), or a CR
// reached after as many line feeds as the window has rows less one with nothing that moves the
// cursor up between (the cursor then stands on the window's bottom row). Found by reading back
// from the query, sequence by sequence, as far as such a point; the follower is set there and
// walked on. What it cannot know is whether a save lay between the follower and that point: the
// saved position is then unknown, and a jump whose walk would read it before setting it is refused.

// Bytes at file offset `at`, the grammar's state before them `parse`.
struct AnsiJumpView {
    std::string_view bytes;
    std::uint64_t at = 0;
    AnsiParse parse = AnsiParse::text;
};

// Which of a save and a restore comes first in the bytes walked after the point.
enum class AnsiSavedUse : std::uint8_t { none, save, restore };

struct AnsiJump {
    AnsiCursor cursor;  // the follower's state at `at`, but for its saved position (its own)
    std::uint64_t at = 0;
    AnsiSavedUse first = AnsiSavedUse::none;  // in the bytes from `at` to the query
};

// The last point in the view before offset `end` (at least `least` bytes past `from_at`, where
// follower `from` stands) from which a walk to `end` ends as the walk from `from` would, but for the
// saved position (see AnsiJump::first). The caller vouches that no sequence that may set the window
// (ansi_jump_barrier) lies between `from_at` and `end`; the view must reach `end`. False when none
// was found in the view.
bool ansi_cursor_jump(const AnsiCursor& from, std::uint64_t from_at, const AnsiJumpView& view, std::uint64_t end,
                      std::uint64_t least, AnsiJump& jump);

// The end of the next sequence in `bytes` (fed from state `s`) that may set the window (CSI r, a
// CSI J other than 2J), as an index past its final byte; 0 when there is none, `s` then being the
// state after all of them. A jump never passes one.
std::size_t ansi_jump_barrier(AnsiParse& s, std::string_view bytes);

// The first save or restore in `bytes` fed from state `s`, and the index of its last byte
// (bytes.size() when there is none): whether a walk over them reads the saved position first.
struct AnsiSavedFirst {
    AnsiSavedUse use;
    std::size_t at;
};
AnsiSavedFirst ansi_first_saved_use(AnsiParse s, std::string_view bytes);
