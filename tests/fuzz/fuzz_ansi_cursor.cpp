// SPDX-License-Identifier: MIT
// Arbitrary bytes, cut into pieces, to the cursor tracker and to the emulator: the same answers at
// the same bytes, and the same parse state, cursor, window, saved position and parameters after
// every answer and piece, or abort; and the same for the skipping follower against the full walk,
// also with its scan carried from piece to piece, and for the follower that jumps back from each
// query. The first byte picks the start state and the
// piece sizes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi.h"
#include "door/console.h"
#include "door/session.h"
#include "support/ansi_cursor_check.h"
#include "support/fuzz_pieces.h"
#include "tools/preview_screen.h"

namespace {

struct Start {
    std::string_view prefix;
    int left, top, right, bottom;  // left 0: the window the prefix leaves
};

constexpr Start starts[] = {
    {"", 0, 0, 0, 0},
    {"\x1b", 0, 0, 0, 0},
    {"\x1b[1", 0, 0, 0, 0},
    {"\x1b[5;9r", 0, 0, 0, 0},
    {"\x1b[24;80H", 0, 0, 0, 0},
    {"\x1b[25;80H", 1, 1, 80, 25},
    {"", 70, 3, 75, 8},
    {"\x1b[2", 5, 10, 24, 20},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool bound = (preview_bind(), true);
    (void)bound;
    if (size == 0) return 0;
    const std::uint8_t seed = data[0];
    ++data;
    --size;

    preview_start_screen();
    session.local_mode = false;  // the emulator answers (held, never sent)
    const Start& start = starts[seed % std::size(starts)];
    if (start.left) console_set_window(start.left, start.top, start.right, start.bottom);
    ansi_write(start.prefix);

    // Small pieces for half the seeds, up to 4 KiB for the others.
    const std::vector<std::size_t> pieces = fuzz_pieces(seed, size, seed & 16 ? 4096 : 16);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const AnsiCursor start_cursor = ansi_cursor_of(ansi);
    std::string mismatch = ansi_cursor_mismatch(bytes, pieces);
    if (mismatch.empty()) mismatch = ansi_skip_mismatch(start_cursor, bytes, pieces);
    if (mismatch.empty()) mismatch = ansi_skip_runs_mismatch(start_cursor, bytes, pieces);
    // The follower that jumps back from each query, through views of all the bytes and of those
    // after the first piece.
    if (mismatch.empty()) mismatch = ansi_jump_mismatch(start_cursor, bytes);
    if (mismatch.empty() && !pieces.empty()) mismatch = ansi_jump_mismatch(start_cursor, bytes, std::min(pieces[0], size));
    if (mismatch.empty()) mismatch = ansi_saved_use_mismatch(start_cursor.parse, bytes);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "fuzz_ansi_cursor: %s\n", mismatch.c_str());
        std::abort();
    }
    return 0;
}
