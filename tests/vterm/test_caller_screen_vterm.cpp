// SPDX-License-Identifier: MIT
// A UTF-8 caller's screen as libvterm (a terminal emulator we did not write) shows it: whenever the
// door takes a key, every cell (glyph, foreground, background) and the cursor must equal the
// caller-side model, through the credits, the menu, each corpus file shown as an ad, and the thanks
// screen; with utf8 set and with utf8 found by the probe, which libvterm itself answers.
#include <vterm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/cp437.h"
#include "door/session.h"
#include "menu/menu.h"
#include "platform/caller_screen.h"
#include "support/corpus.h"
#include "support/fakes.h"

namespace {

// PC colour numbers in ANSI order: PC blue (1) is ANSI 4, PC red (4) is ANSI 1.
constexpr int ansi_of_pc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

int colour_index(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }

// The caller's end of the link: what the door sends goes into libvterm, libvterm's answers come
// back as the caller's bytes, and each key the door takes is a moment to compare.
struct VtermCaller : RecordingFossil {
    VTerm* vt = vterm_new(screen_rows, screen_cols);
    VTermScreen* screen = nullptr;
    const CallerScreen* door_side = nullptr;
    std::string where;
    int checks = 0;

    VtermCaller() {
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(
            vt,
            [](const char* s, size_t n, void* self) {
                for (size_t i = 0; i < n; ++i)
                    static_cast<VtermCaller*>(self)->input.push_back(static_cast<std::uint8_t>(s[i]));
            },
            this);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        vterm_state_set_bold_highbright(vterm_obtain_state(vt), 1);
    }
    ~VtermCaller() override { vterm_free(vt); }
    VtermCaller(const VtermCaller&) = delete;
    VtermCaller& operator=(const VtermCaller&) = delete;

    std::uint16_t transmit(std::int16_t port, std::uint8_t ch) override {
        transmit_run(port, &ch, 1);
        return 0;
    }
    void transmit_run(std::int16_t, const std::uint8_t* bytes, std::size_t n) override {
        sent.append(reinterpret_cast<const char*>(bytes), n);
        vterm_input_write(vt, reinterpret_cast<const char*>(bytes), n);
    }
    // The caller types one key at a time, whenever the door has taken the last (so also during
    // the probe, which must keep it).
    std::string keys;
    std::size_t typed = 0;
    std::uint16_t status(std::int16_t port) override {
        if (input.empty() && typed < keys.size()) input.push_back(static_cast<std::uint8_t>(keys[typed++]));
        return RecordingFossil::status(port);
    }
    std::uint8_t receive(std::int16_t port) override {
        if (door_side && door_side->decided() && door_side->charset() == CallerCharset::utf8) compare();
        return RecordingFossil::receive(port);
    }

    void compare() {
        ++checks;
        const ConsoleModel& m = door_side->model();
        for (int y = 0; y < screen_rows; ++y)
            for (int x = 0; x < screen_cols; ++x) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen, VTermPos{y, x}, &cell);
                const Cell c = m.cells[y][x];
                const char32_t shown = cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
                int fg = colour_index(cell.fg);
                if (cell.attrs.bold && fg >= 0 && fg < 8) fg += 8;
                const auto at = [&] { return where + " cell " + std::to_string(x + 1) + "," + std::to_string(y + 1); };
                ASSERT_EQ(shown, cp437_unicode[c.ch]) << at();
                ASSERT_EQ(fg, ansi_of_pc[c.attr & 15]) << at();
                ASSERT_EQ(colour_index(cell.bg), ansi_of_pc[(c.attr >> 4) & 7]) << at();
            }
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
        ASSERT_EQ(cursor.row + 1, m.cur_y) << where;
        ASSERT_EQ(cursor.col + 1, m.cur_x) << where;
    }
};

// Every look at the clock is 100 ms later: the screen is painted at every chance.
struct BusyWaiter : CallerWaiter {
    std::uint64_t t = 0;
    std::uint64_t now_ms() override { return t += 100; }
    void wait(int) override {}
};

class CallerScreenVterm : public DoorTest, public testing::WithParamInterface<CallerCharset> {};

TEST_P(CallerScreenVterm, CreditsMenuEveryCorpusAdAndThanksAsTheModel) {
    const std::vector<std::filesystem::path> files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " ADSHOW_CORPUS_DIR;
    const std::string menu_art = read_file(std::filesystem::path(ADSHOW_EXAMPLES_DIR) / "MAIN.ANS");
    ASSERT_FALSE(menu_art.empty());

    // One door session per 25 ads.
    for (std::size_t first = 0; first < files.size(); first += 25) {
        DoorTest::TearDown();
        DoorTest::SetUp();
        TempDir dir;
        dir.write("MAIN.ANS", menu_art);
        session.local_mode = false;
        session.ansi_enabled = true;
        session.time_limit = 60;
        session.node = 1;
        session.bbs_name = "Orbax Hall BBS";
        console_set_window(1, 1, 80, 24);

        VtermCaller caller;
        BusyWaiter waiter;
        CallerScreen screen(&caller, GetParam(), &waiter);
        caller.door_side = &screen;
        door_platform.fossil = &screen;

        std::string keys = "x";  // the credits
        for (std::size_t i = first; i < files.size() && i < first + 25; ++i) {
            const int n = static_cast<int>(i - first) + 1;
            dir.write(std::to_string(n) + ".ANS", read_file(files[i]));
            keys += std::to_string(n) + "\rx";
        }
        keys += "Q\rk";
        caller.keys = keys;

        caller.where = "credits";
        show_credits();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(screen.charset(), CallerCharset::utf8) << screen.reason();
        caller.where = "ads from " + files[first].filename().string();
        EXPECT_EQ(run_to_end(ad_menu), -1);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(caller.input.empty());
        EXPECT_EQ(caller.typed, keys.size());
        // The menu and each ad at least (the credits key may come during the probe).
        EXPECT_GE(caller.checks, 2 * static_cast<int>(std::min<std::size_t>(25, files.size() - first)) + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Charset, CallerScreenVterm, testing::Values(CallerCharset::utf8, CallerCharset::automatic),
                         [](const auto& p) { return std::string(caller_charset_name(p.param)); });

}  // namespace
