// SPDX-License-Identifier: MIT
// The emulator against libvterm, a terminal emulator we did not write: on every corpus file that
// uses only what both agree on, the characters of rows 1-24 must match.
//
// Where the two are meant to differ, the file is left out, decided by a scan of its bytes that
// follows the cursor as our emulator moves it (window rows 1-24, as an ANSI session has it):
//   wrap at column 80   we wrap as soon as column 80 is written (a CR LF after a full line gives a
//                       blank row); libvterm waits at column 80 until the next character comes.
//                       Left out only when something other than a character or a colour follows.
//   move leaves window  we ignore a move that would leave the window; libvterm stops at the edge.
//   2J not at home      our 2J puts the cursor at the top-left; libvterm's leaves it where it was.
//   erase J 0/1         ours clears through a window and leaves the window at rows 2-25.
//   K with a parameter  ours always clears to the end of the line; 1K and 2K differ in libvterm.
//   unrecognised sequence   a control sequence whose final byte is not one of our thirteen (?7h,
//                       ?33h, 7h, 24-bit colour "t") runs on into the next one here.
//   other escape        ESC followed by something other than "[" swallows bytes here.
//   scroll region, tab, form feed, save/restore   our own rules (tab stops at 8, 16, ...; FF
//                       clears the window; s/u and ESC 7/8 share one saved place).
#include <gtest/gtest.h>

#include <vterm.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/console.h"
#include "door/cp437.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "tools/preview_screen.h"

namespace {

constexpr int window_rows = 24;


bool is_final(char c) { return std::string_view("ABCDHJKfmnrsu").find(c) != std::string_view::npos; }

int field(std::string_view p, int def) {
    if (p.empty()) return def;
    int v = 0;
    for (char c : p) v = std::min(v * 10 + (c - '0'), 100000);
    return v;
}

// Follows the cursor through the bytes as our emulator moves it and names every feature on which
// the two emulators are meant to differ.
std::set<std::string> differences(std::string_view s) {
    std::set<std::string> why;
    int col = 1, row = 1;
    bool pending = false;  // column 80 was just written: libvterm still sits on the row before
    bool pending_scrolled = false;
    auto not_pending = [&] {
        if (pending) why.insert("wrap at column 80");
        pending = false;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x1B) {
            if (i + 1 >= s.size() || s[i + 1] != '[') {
                why.insert("other escape");
                ++i;
                continue;
            }
            std::size_t j = i + 2;
            while (j < s.size() && !is_final(s[j])) ++j;
            if (j >= s.size()) {
                why.insert("unrecognised sequence");
                break;
            }
            const std::string_view p = s.substr(i + 2, j - i - 2);
            const char f = s[j];
            i = j;
            if (p.find_first_not_of("0123456789;") != std::string_view::npos) {
                why.insert("unrecognised sequence");
                continue;
            }
            if (f == 'm' || f == 'n') continue;  // colours and the answer move nothing
            not_pending();
            const auto semi = p.find(';');
            const bool two_fields = semi != std::string_view::npos;
            const int n = std::max(1, field(p, 1));
            auto move = [&](int c, int r) {
                if (c < 1 || c > 80 || r < 1 || r > window_rows) {
                    why.insert("move leaves window");
                } else {
                    col = c;
                    row = r;
                }
            };
            if (std::string_view("ABCD").find(f) != std::string_view::npos && two_fields) {
                why.insert("move with two fields");  // unreadable here, so a move by 1
                continue;
            }
            switch (f) {
            case 'A': move(col, row - n); break;
            case 'B': move(col, row + n); break;
            case 'C': move(col + n, row); break;
            case 'D': move(col - n, row); break;
            case 'H':
            case 'f':
                if (two_fields && p.find(';', semi + 1) != std::string_view::npos) {
                    why.insert("H with three fields");
                } else {
                    move(two_fields ? std::max(1, field(p.substr(semi + 1), 1)) : 1,
                         std::max(1, field(p.substr(0, semi), 1)));
                }
                break;
            case 'J':
                if (field(p, 0) == 2) {
                    if (col != 1 || row != 1) why.insert("2J not at home");
                    col = row = 1;
                } else {
                    why.insert("erase J 0/1");
                }
                break;
            case 'K':
                if (field(p, 0) != 0) why.insert("K with a parameter");
                break;
            case 'r': why.insert("scroll region"); break;
            default: why.insert("save/restore"); break;  // s, u
            }
            continue;
        }
        switch (b) {
        case 7: break;
        case 9: why.insert("tab"); break;
        case 12: why.insert("form feed"); break;
        case 13: not_pending(); col = 1; break;
        case 10: not_pending(); row = std::min(row + 1, window_rows); break;
        case 8: not_pending(); col = std::max(col - 1, 1); break;
        default:
            pending = false;
            if (col == 80) {
                pending = true;
                pending_scrolled = row == window_rows;
                col = 1;
                row = std::min(row + 1, window_rows);
            } else {
                ++col;
            }
        }
    }
    if (pending && pending_scrolled) why.insert("wrap at column 80");
    return why;
}


struct Vterm {
    VTerm* vt;
    VTermScreen* screen;
    Vterm() : vt(vterm_new(25, 80)) {
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, [](const char*, size_t, void*) {}, nullptr);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        feed("\x1b[1;24r");  // scrolls rows 1-24, as the session's window does; cursor home
    }
    ~Vterm() { vterm_free(vt); }
    void feed(std::string_view s) { vterm_input_write(vt, s.data(), s.size()); }
    char32_t at(int row, int col) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &cell);
        return cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
    }
};

std::string utf8_of(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

}  // namespace

class VtermCompare : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        preview_start_screen();
    }
};

// A small file of our own first, so that the comparison itself is known to work.
TEST_F(VtermCompare, AgreesOnColoursMovesAndClears) {
    const std::string s =
        "\x1b[2J\x1b[0;1;33;44mHello\x1b[0m world\r\n\xc9\xcd\xbb \xb0\xb1\xb2\xdb\x01\r\n"
        "\x1b[5;10Hat 10,5\x1b[2Aup\x1b[3Cright\x1b[4Dleft\x1b[Bdown\x1b[H!\x1b[20;1Hline\x1b[K";
    ASSERT_TRUE(differences(s).empty());
    ansi_write(s);
    Vterm vt;
    vt.feed(cp437_to_vterm_utf8(s));
    for (int r = 1; r <= window_rows; ++r)
        for (int c = 1; c <= 80; ++c)
            ASSERT_EQ(cp437_unicode[console_screen().cells[r - 1][c - 1].ch], vt.at(r, c)) << c << "," << r;
}

TEST_F(VtermCompare, CorpusFilesMatchOnRowsOneToTwentyFour) {
    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    int compared = 0;
    std::map<std::string, std::vector<std::string>> left_out;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        const std::string file = read_file(path);
        const std::string_view shown = preview_shown_part(file);
        const auto why = differences(shown);
        if (!why.empty()) {
            std::string reasons;
            for (const auto& w : why) reasons += (reasons.empty() ? "" : ", ") + w;
            left_out[reasons].push_back(name);
            continue;
        }
        ++compared;
        SCOPED_TRACE(name);
        preview_start_screen();
        ansi_write(shown);
        Vterm vt;
        vt.feed(cp437_to_vterm_utf8(shown));
        for (int r = 1; r <= window_rows; ++r) {
            std::string ours, theirs;
            for (int c = 1; c <= 80; ++c) {
                ours += utf8_of(cp437_unicode[console_screen().cells[r - 1][c - 1].ch]);
                theirs += utf8_of(vt.at(r, c));
            }
            EXPECT_EQ(ours, theirs) << "row " << r;
        }
    }
    std::cout << "compared with libvterm: " << compared << " files\n";
    for (const auto& [reasons, names] : left_out) {
        std::cout << "left out (" << reasons << "):";
        for (const auto& n : names) std::cout << ' ' << n;
        std::cout << '\n';
    }
    EXPECT_GE(compared, 5) << "too few files left to compare";
}
