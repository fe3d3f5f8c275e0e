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
    std::size_t row_run(const std::uint8_t* p, std::size_t most) {
        Cell* cell = &m.cells[m.cur_y - 1][m.cur_x - 1];
        const std::uint8_t attr = m.attr;
        cell[0] = Cell{p[0], attr};
        std::size_t k = 1;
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
