// SPDX-License-Identifier: MIT
// The sysop terminal's view read back by libvterm: after every paint the emulator we did not write
// must show exactly the console model (glyph, colours, blink, cursor), for random screens changing
// a little or a lot, in both ways of asking for bright colours, and for real ANSI art run through
// the door's own emulator in pieces.
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "door/ansi.h"
#include "door/cp437.h"
#include "platform/terminal.h"
#include "support/corpus.h"
#include "support/fakes.h"

namespace {

// PC colour numbers in ANSI order: PC blue (1) is ANSI 4, PC red (4) is ANSI 1.
constexpr int ansi_of_pc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

struct Terminal {
    VTerm* vt;
    VTermScreen* screen;
    explicit Terminal(BrightStyle style) : vt(vterm_new(screen_rows, screen_cols)) {
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, [](const char*, size_t, void*) {}, nullptr);
        screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        // The linux console's way: bold turns the eight colours bright.
        vterm_state_set_bold_highbright(vterm_obtain_state(vt), style == BrightStyle::bold);
    }
    ~Terminal() { vterm_free(vt); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    void feed(const std::string& s) { vterm_input_write(vt, s.data(), s.size()); }
};

int colour_index(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }

void expect_same(const Terminal& t, const ConsoleModel& m, const std::string& where) {
    for (int y = 0; y < screen_rows; ++y)
        for (int x = 0; x < screen_cols; ++x) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(t.screen, VTermPos{y, x}, &cell);
            const Cell c = m.cells[y][x];
            const char32_t shown = cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
            int fg = colour_index(cell.fg);
            if (cell.attrs.bold && fg >= 0 && fg < 8) fg += 8;
            const auto at = [&] { return where + " cell " + std::to_string(x + 1) + "," + std::to_string(y + 1); };
            ASSERT_EQ(shown, cp437_unicode[c.ch]) << at();
            ASSERT_EQ(fg, ansi_of_pc[c.attr & 15]) << at();
            ASSERT_EQ(colour_index(cell.bg), ansi_of_pc[(c.attr >> 4) & 7]) << at();
            ASSERT_EQ(cell.attrs.blink != 0, (c.attr & 0x80) != 0) << at();
        }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(t.vt), &cursor);
    ASSERT_EQ(cursor.row + 1, m.cur_y) << where;
    ASSERT_EQ(cursor.col + 1, m.cur_x) << where;
}

TEST(TerminalViewVterm, RandomScreensChangingALittleAndALot) {
    for (BrightStyle style : {BrightStyle::aixterm, BrightStyle::bold}) {
        Terminal t(style);
        TerminalView view(TerminalTraits{style, true});
        std::string out;
        view.enter_sequence(out);
        t.feed(out);
        std::mt19937 rng(437);
        ConsoleModel m;
        for (int step = 0; step < 300; ++step) {
            // Mostly a few cells, sometimes a whole new screen, now and then one attribute for all.
            const int kind = static_cast<int>(rng() % 10);
            const int changes = kind == 0 ? screen_rows * screen_cols : static_cast<int>(rng() % 40);
            const std::uint8_t attr = static_cast<std::uint8_t>(rng());
            for (int i = 0; i < changes; ++i) {
                Cell& c = kind == 0 ? m.cells[i / screen_cols][i % screen_cols]
                                    : m.cells[rng() % screen_rows][rng() % screen_cols];
                c.ch = static_cast<std::uint8_t>(rng());
                c.attr = kind == 1 ? attr : static_cast<std::uint8_t>(rng());
            }
            m.cur_x = static_cast<std::uint8_t>(1 + rng() % screen_cols);
            m.cur_y = static_cast<std::uint8_t>(1 + rng() % screen_rows);
            out.clear();
            view.paint(m, out);
            t.feed(out);
            expect_same(t, m, "step " + std::to_string(step));
            if (HasFatalFailure()) return;
        }
    }
}

class TerminalViewArt : public DoorTest {};

TEST_F(TerminalViewArt, CorpusArtThroughTheEmulatorShowsAsTheModel) {
    std::vector<std::filesystem::path> files = corpus_files();
    CORPUS_OR_SKIP(files);
    if (files.size() > 12) files.resize(12);
    for (const auto& path : files) {
        console_reset();
        ansi = AnsiState{};
        Terminal t(BrightStyle::aixterm);
        TerminalView view;
        std::string out;
        view.enter_sequence(out);
        t.feed(out);
        std::ifstream in(path, std::ios::binary);
        const std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Pieces of the size the door paints between during long output.
        for (std::size_t at = 0; at < art.size(); at += 4096) {
            ansi_write(std::string_view(art).substr(at, 4096));
            out.clear();
            view.paint(console_screen(), out);
            t.feed(out);
            expect_same(t, console_screen(), path.filename().string() + " at " + std::to_string(at));
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
