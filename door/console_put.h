// SPDX-License-Identifier: MIT
// Drawing on a console model, inline so that the emulator's text runs pay no call for it: the sink
// of door/ansi_machine.h for a model. Used by door/console.cpp and door/ansi.cpp only; everyone
// else writes through door/console.h.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "door/ansi_machine.h"
#include "door/console.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace console_put {

// Bytes of output after which a long run gives the device a chance to show progress.
constexpr std::size_t progress_bytes = 4096;
extern std::size_t unpainted;  // the local screen's output since its last paint

// What the session does before the local screen's output: acts on a break asked for. Set by the
// session (door/session.cpp); the model only looks at the flag and calls.
struct BreakHook {
    volatile std::sig_atomic_t* pending;
    void (*check)();
};
extern const BreakHook break_hook;

void scroll_window_up(ConsoleModel& m);
void progress_paint(ConsoleModel& m);  // the local screen's paint during long output
void fill(ConsoleModel& m, int row, int left, int right, std::uint8_t attr);

inline bool is_local(const ConsoleModel& m) { return &m == &console_detail::local_model; }

inline void check_break(const ConsoleModel& m) {
    if (*break_hook.pending && is_local(m)) break_hook.check();
}

// The local screen's output moves towards a progress paint.
inline void count_output(ConsoleModel& m, std::size_t n) {
    if (!is_local(m)) return;
    unpainted += n;
    if (unpainted >= progress_bytes) progress_paint(m);
}

// Every change is counted, and the output.
inline void note_output(ConsoleModel& m, std::size_t n) {
    ++m.changes;
    count_output(m, n);
}

// The machine's sink for a model: its cells, cursor and window.
struct ModelSink {
    ConsoleModel& m;

    ConsoleModel& place() { return m; }
    void cells(const std::uint8_t* p, std::size_t k) {
        Cell* cell = &m.cells[m.cur_y - 1][m.cur_x - 1];
        const std::uint8_t attr = m.attr;
        for (std::size_t i = 0; i < k; ++i) cell[i] = Cell{p[i], attr};
    }
    std::size_t row_run(const std::uint8_t* p, std::size_t most, std::size_t readable) {
        Cell* cell = &m.cells[m.cur_y - 1][m.cur_x - 1];
        const std::uint8_t attr = m.attr;
        std::size_t k = 0;
#if defined(__SSE2__)
        // 16 bytes at a time: the run's end found by a mask, its cells merged into the 16 at the
        // cursor, so that neither the end nor the store takes a branch per byte. Cells past the
        // run are written back as they were; none past the model's last cell are touched.
        const std::size_t at = static_cast<std::size_t>(cell - &m.cells[0][0]);
        constexpr std::size_t all_cells = screen_rows * screen_cols;
        static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1,
                      "a cell is its character, then its attribute, as the byte interleave lays them out");
        const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
        const __m128i below = _mm_set1_epi8(0x1F);
        const __m128i first = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i second = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
        while (readable - k >= 16 && at + k + 16 <= all_cells) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
            const unsigned controls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v)));
            const std::size_t run = __builtin_ctz(controls | 0x10000u);
            const std::size_t take = run < most - k ? run : most - k;
            const __m128i n = _mm_set1_epi16(static_cast<short>(take));
            auto* out = reinterpret_cast<__m128i*>(cell + k);
            const __m128i lo_mask = _mm_cmpgt_epi16(n, first), hi_mask = _mm_cmpgt_epi16(n, second);
            const __m128i lo = _mm_unpacklo_epi8(v, attrs), hi = _mm_unpackhi_epi8(v, attrs);
            _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(lo_mask, lo), _mm_andnot_si128(lo_mask, _mm_loadu_si128(out))));
            _mm_storeu_si128(out + 1,
                             _mm_or_si128(_mm_and_si128(hi_mask, hi), _mm_andnot_si128(hi_mask, _mm_loadu_si128(out + 1))));
            k += take;
            if (take < 16 || k == most) return k;
        }
#else
        (void)readable;
#endif
        if (k == 0) {
            cell[0] = Cell{p[0], attr};
            k = 1;
        }
        while (k < most && p[k] >= 0x20) {
            cell[k] = Cell{p[k], attr};
            ++k;
        }
        return k;
    }
    void scroll() { scroll_window_up(m); }
    void bell() { ++m.bells; }
    void changed() { ++m.changes; }
    void clear_window() {
        for (int row = m.win_top; row <= m.win_bottom; ++row) fill(m, row, m.win_left, m.win_right, m.attr);
        ansi_machine::home(m);
        ++m.changes;
    }
    void clear_eol() {
        fill(m, m.cur_y, m.cur_x, m.win_right, m.attr);
        ++m.changes;
    }
    bool set_window(int left, int top, int right, int bottom) {
        if (!ansi_machine::set_window(m, left, top, right, bottom)) return false;
        ++m.changes;
        return true;
    }
    void black_background() {
        m.attr = static_cast<std::uint8_t>(m.attr & 0x8F);
        ++m.changes;
    }
    // Plain output as table `t` reads it, with the break check and the progress accounting.
    const std::uint8_t* write(const ansi_machine::ByteTable& t, const std::uint8_t* p, const std::uint8_t* end) {
        if (p == end || ansi_machine::kind_of(t, *p) == ansi_machine::Byte::escape) return p;
        check_break(m);
        const std::uint8_t* stopped = ansi_machine::text_run(*this, t, p, end);
        note_output(m, static_cast<std::size_t>(stopped - p));
        return stopped;
    }
};

}  // namespace console_put
