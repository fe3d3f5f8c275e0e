// SPDX-License-Identifier: MIT
// Arbitrary bytes into the emulator. After every byte the window is a valid one and the cursor lies
// inside it, and no byte but the one ending an erase ("J", which clears through windows of its own)
// changes a cell outside the window that was in force. Then the same bytes go in again through
// ansi_write in pieces of varying size (the run fast path), through a second emulator on a model of
// its own, and through ansi_write_upto_answer: the result must be identical each time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "door/ansi.h"
#include "door/console.h"
#include "door/session.h"
#include "tools/preview_screen.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t at) {
    std::fprintf(stderr, "fuzz_ansi: %s after byte %zu\n", what, at);
    std::abort();
}

void check_valid(std::size_t at) {
    const ConsoleModel& m = console_screen();
    if (m.win_left < 1 || m.win_left > m.win_right || m.win_right > screen_cols || m.win_top < 1 ||
        m.win_top > m.win_bottom || m.win_bottom > screen_rows)
        fail("invalid window", at);
    if (m.cur_x < m.win_left || m.cur_x > m.win_right || m.cur_y < m.win_top || m.cur_y > m.win_bottom)
        fail("cursor outside the window", at);
    if (ansi.ansi_fore > 15 || ansi.ansi_back > 7) fail("colour out of range", at);
    if (ansi.csi_seen && !ansi.esc_seen) fail("control state without escape", at);
}

bool outside_unchanged(const ConsoleModel& before) {
    for (int r = 1; r <= screen_rows; ++r) {
        const Cell* now = console_screen().cells[r - 1];
        const Cell* was = before.cells[r - 1];
        if (r < before.win_top || r > before.win_bottom) {
            if (std::memcmp(now, was, sizeof console_screen().cells[0]) != 0) return false;
            continue;
        }
        const std::size_t left = before.win_left - 1, right = before.win_right;
        if (std::memcmp(now, was, left * sizeof(Cell)) != 0) return false;
        if (std::memcmp(now + right, was + right, (screen_cols - right) * sizeof(Cell)) != 0) return false;
    }
    return true;
}

bool same(const ConsoleModel& a, const AnsiState& sa, const ConsoleModel& b, const AnsiState& sb) {
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.win_left == b.win_left &&
           a.win_top == b.win_top && a.win_right == b.win_right && a.win_bottom == b.win_bottom &&
           a.cur_x == b.cur_x && a.cur_y == b.cur_y && a.attr == b.attr && a.bells == b.bells &&
           sa.esc_seen == sb.esc_seen && sa.csi_seen == sb.csi_seen && sa.param_text == sb.param_text &&
           sa.bold == sb.bold && sa.ansi_fore == sb.ansi_fore && sa.ansi_back == sb.ansi_back &&
           sa.saved_col == sb.saved_col && sa.saved_row == sb.saved_row && sa.saved_attr == sb.saved_attr;
}

void start(bool local) {
    preview_start_screen();
    session.local_mode = local;  // not local: the position answer goes to a port with no driver
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool bound = (preview_bind(), true);
    (void)bound;
    if (size == 0) return 0;
    const bool local = data[0] & 1;
    const std::uint8_t seed = data[0];
    ++data;
    --size;

    static ConsoleModel before;
    start(local);
    for (std::size_t i = 0; i < size; ++i) {
        before = console_screen();
        const bool ends_erase = ansi.csi_seen && data[i] == 'J';
        ansi_put_char(data[i]);
        check_valid(i);
        if (!ends_erase && !outside_unchanged(before)) fail("cell outside the window changed", i);
    }
    static ConsoleModel bytewise;
    bytewise = console_screen();
    const AnsiState bytewise_ansi = ansi;

    start(local);
    std::uint32_t rng = seed * 2654435761u + 1;
    std::size_t at = 0;
    while (at < size) {
        rng = rng * 1103515245u + 12345u;
        const std::size_t n = 1 + (rng >> 16) % 300;
        const std::size_t take = n < size - at ? n : size - at;
        ansi_write(std::string_view(reinterpret_cast<const char*>(data + at), take));
        at += take;
        check_valid(at);
    }
    if (!same(bytewise, bytewise_ansi, console_screen(), ansi)) fail("pieces differ from byte by byte", size);

    // A second emulator on a model of its own, all in one piece, beside a local screen that must
    // stay as it was; then the local one again, stopping at every answered query.
    start(local);
    static ConsoleModel other;
    other = console_screen();
    AnsiState second = ansi;
    second.screen = &other;
    second.answer = nullptr;
    static ConsoleModel local_before;
    local_before = console_screen();
    const AnsiState local_ansi = ansi;
    ansi_write(second, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!same(bytewise, bytewise_ansi, other, second)) fail("second instance differs", size);
    if (!same(local_before, local_ansi, console_screen(), ansi)) fail("second instance changed the local screen", size);

    at = 0;
    Text answer;
    while (at < size) {
        const std::size_t used =
            ansi_write_upto_answer(ansi, std::string_view(reinterpret_cast<const char*>(data + at), size - at), answer);
        if (used == 0 || (answer.empty() && at + used != size)) fail("stopped without an answer", at + used);
        if (!answer.empty() && local) fail("answered in local mode", at + used);
        at += used;
    }
    if (!same(bytewise, bytewise_ansi, console_screen(), ansi)) fail("answer pieces differ from byte by byte", size);
    return 0;
}
