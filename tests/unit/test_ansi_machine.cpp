// SPDX-License-Identifier: MIT
// Every colour field 0-107 and every control byte (00h-1Fh, 7Fh), from several colour and cursor
// states, through every way bytes reach the machine: ansi_write (parameters read as numbers),
// ansi_write of a form read as text, byte by byte, ansi_csi, a second emulator on a model of its
// own, the cursor tracker, and plain console output. The expectations are written here from the
// rules, not taken from the machine's tables, so that a rule changed in one place fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/ansi_machine.h"
#include "door/console.h"
#include "support/fakes.h"

namespace {

// ---- Colours ----------------------------------------------------------------------------------

struct Colours {
    int fore, back;
    bool bold;
    friend bool operator==(const Colours&, const Colours&) = default;
};

void PrintTo(const Colours& c, std::ostream* os) {
    *os << "fore " << c.fore << " back " << c.back << (c.bold ? " bold" : "");
}

// ANSI colour digit -> PC colour.
constexpr int pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What one field does, then the bright bit that stays.
Colours expected_field(Colours c, int v) {
    if (v == 0) c = {7, 0, false};
    if (v == 1) c.bold = true;
    if (v == 2) c.bold = false;
    if (v == 4) c.fore = 1, c.bold = false;
    if (v == 7) {
        c.back = 7;
        if (c.fore == 7) c.fore = 0;
    }
    if (v >= 30 && v <= 37) c.fore = pc[v - 30];
    if (v >= 40 && v <= 47) c.back = pc[v - 40];
    if (c.bold) c.fore |= 8;
    return c;
}

const Colours colour_starts[] = {
    {7, 0, false}, {15, 0, true}, {7, 7, false}, {12, 1, true}, {0, 7, false}, {3, 4, false},
};

Colours colours_of(const AnsiState& st) { return {st.ansi_fore, st.ansi_back, st.bold}; }

// The ways a colour sequence "ESC [ P m" reaches an emulator.
struct Path {
    const char* name;
    std::function<void(AnsiState&, const std::string& p)> feed;
};

const std::vector<Path>& colour_paths() {
    static const std::vector<Path> paths = {
        {"ansi_write", [](AnsiState& st, const std::string& p) { ansi_write(st, "\x1b[" + p + "m"); }},
        // A leading blank reads the same number, by the shared reading rather than the digit loop.
        {"ansi_write, read as text",
         [](AnsiState& st, const std::string& p) {
             std::string spaced;
             for (char c : "\x1b[ " + p) spaced += c == ';' ? std::string("; ") : std::string(1, c);
             ansi_write(st, spaced + "m");
         }},
        {"byte by byte",
         [](AnsiState& st, const std::string& p) {
             for (char c : "\x1b[" + p + "m") ansi_put_char(st, static_cast<std::uint8_t>(c));
         }},
        {"ansi_csi",
         [](AnsiState& st, const std::string& p) {
             st.param_text = Text(p + "m");
             ansi_csi(st, 'm');
             st.param_text.clear();
         }},
        {"in a longer buffer",
         [](AnsiState& st, const std::string& p) {
             std::string after;
             for (int i = 0; i < 30; ++i) after += "\x1b[s";
             ansi_write(st, "\x1b[" + p + "m" + after);
         }},
    };
    return paths;
}

class AnsiMachineTest : public DoorTest {};

// A second emulator on model `m`, never answering, in colours `c`.
AnsiState emulator_on(ConsoleModel& m, const Colours& c) {
    AnsiState st;
    st.screen = &m;
    st.answer = nullptr;
    st.ansi_fore = static_cast<std::uint8_t>(c.fore);
    st.ansi_back = static_cast<std::uint8_t>(c.back);
    st.bold = c.bold;
    return st;
}

TEST_F(AnsiMachineTest, EveryColourFieldFromEveryStateThroughEveryPath) {
    for (const Path& path : colour_paths()) {
        for (const Colours& from : colour_starts) {
            for (int v = 0; v <= 107; ++v) {
                ConsoleModel m;
                AnsiState st = emulator_on(m, from);
                m.attr = 0x80 | 0x25;  // blink set: a colour field clears it
                console_move(m, 10, 5);
                path.feed(st, std::to_string(v));
                const Colours want = expected_field(from, v);
                SCOPED_TRACE(std::string(path.name) + ", field " + std::to_string(v));
                EXPECT_EQ(colours_of(st), want);
                EXPECT_EQ(m.attr, want.back << 4 | want.fore);
                EXPECT_EQ(console_column(m), 10);
                EXPECT_EQ(console_row(m), 5);
                EXPECT_FALSE(st.esc_seen);
                EXPECT_TRUE(st.param_text.empty());
                for (const auto& row : m.cells)
                    for (const Cell& c : row) ASSERT_EQ(c, Cell{}) << "a colour field drew";
            }
        }
    }
}

TEST_F(AnsiMachineTest, FieldsApplyInOrderWhateverTheirNumber) {
    // Two fields, every pair of a few that interact (bold, reset, reverse, colours), as one
    // sequence and as two.
    const int fields[] = {0, 1, 2, 4, 5, 7, 22, 31, 37, 39, 41, 47, 90, 107, 1000000000};
    for (const Path& path : colour_paths()) {
        for (const Colours& from : colour_starts) {
            for (int a : fields) {
                for (int b : fields) {
                    ConsoleModel m1, m2;
                    AnsiState one = emulator_on(m1, from), two = emulator_on(m2, from);
                    path.feed(one, std::to_string(a) + ";" + std::to_string(b));
                    path.feed(two, std::to_string(a));
                    path.feed(two, std::to_string(b));
                    const Colours want = expected_field(expected_field(from, a), b);
                    SCOPED_TRACE(std::string(path.name) + ": " + std::to_string(a) + ";" + std::to_string(b));
                    EXPECT_EQ(colours_of(one), want);
                    EXPECT_EQ(colours_of(two), want);
                    EXPECT_EQ(m1.attr, m2.attr);
                }
            }
        }
    }
}

// ---- Control bytes ------------------------------------------------------------------------------

// A start: the window (screen coordinates) and the cursor within it.
struct Start {
    const char* name;
    int left, top, right, bottom;
    int col, row;
};

const Start cursor_starts[] = {
    {"top left", 1, 1, 80, 25, 1, 1},
    {"middle", 1, 1, 80, 25, 40, 12},
    {"column 8", 1, 1, 80, 25, 8, 3},
    {"last column", 1, 1, 80, 25, 80, 7},
    {"bottom row", 1, 1, 80, 25, 17, 25},
    {"bottom right", 1, 1, 80, 25, 80, 25},
    {"window, left edge", 11, 5, 30, 9, 1, 3},
    {"window, bottom right", 11, 5, 30, 9, 20, 5},
    {"narrow window", 40, 2, 44, 4, 5, 3},
};

// A recognisable screen: every cell its own character and attribute.
void paint(ConsoleModel& m, const Start& s) {
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c)
            m.cells[r][c] = Cell{static_cast<std::uint8_t>('!' + (r * 7 + c) % 90), static_cast<std::uint8_t>(0x10 + r)};
    console_set_window(m, s.left, s.top, s.right, s.bottom);
    console_move(m, s.col, s.row);
    m.attr = 0x1E;
}

// What one byte of the Text state does to a model, from the rules: `plain` as plain console
// output (TAB, FF and ESC are characters there). Returns the model expected and the parse state.
struct Expected {
    ConsoleModel m;
    AnsiParse parse = AnsiParse::text;
};

void scroll_up(ConsoleModel& m) {
    for (int r = m.win_top; r < m.win_bottom; ++r)
        for (int c = m.win_left; c <= m.win_right; ++c) m.cells[r - 1][c - 1] = m.cells[r][c - 1];
    for (int c = m.win_left; c <= m.win_right; ++c) m.cells[m.win_bottom - 1][c - 1] = Cell{' ', m.attr};
}

void down(ConsoleModel& m) {
    if (m.cur_y < m.win_bottom)
        ++m.cur_y;
    else
        scroll_up(m);
}

void show(ConsoleModel& m, std::uint8_t b) {
    m.cells[m.cur_y - 1][m.cur_x - 1] = Cell{b, m.attr};
    if (m.cur_x < m.win_right) {
        ++m.cur_x;
    } else {
        m.cur_x = m.win_left;
        down(m);
    }
}

Expected expected_byte(const ConsoleModel& from, std::uint8_t b, bool plain) {
    Expected e{from};
    ConsoleModel& m = e.m;
    switch (b) {
    case 7: ++m.bells; break;
    case 8:
        if (m.cur_x > m.win_left) --m.cur_x;
        break;
    case 10: down(m); break;
    case 13: m.cur_x = m.win_left; break;
    case 9:
        if (plain) {
            show(m, b);
            break;
        }
        for (int n = 0; n < 88; ++n) {
            show(m, ' ');
            if ((m.cur_x - m.win_left + 1) % 8 == 0) break;
        }
        break;
    case 12:
        if (plain) {
            show(m, b);
            break;
        }
        for (int r = m.win_top; r <= m.win_bottom; ++r)
            for (int c = m.win_left; c <= m.win_right; ++c) m.cells[r - 1][c - 1] = Cell{' ', m.attr};
        m.cur_x = m.win_left;
        m.cur_y = m.win_top;
        break;
    case 0x1B:
        if (plain) {
            show(m, b);
            break;
        }
        e.parse = AnsiParse::escape;
        break;
    default: show(m, b); break;
    }
    return e;
}

std::vector<std::uint8_t> control_bytes() {
    std::vector<std::uint8_t> v;
    for (int b = 0; b < 0x20; ++b) v.push_back(static_cast<std::uint8_t>(b));
    v.push_back(0x7F);
    return v;
}

bool same_model(const ConsoleModel& a, const ConsoleModel& b) {
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cur_x == b.cur_x && a.cur_y == b.cur_y &&
           a.win_left == b.win_left && a.win_top == b.win_top && a.win_right == b.win_right &&
           a.win_bottom == b.win_bottom && a.attr == b.attr && a.bells == b.bells;
}

std::string where(const ConsoleModel& m) {
    return "cursor " + std::to_string(m.cur_x) + "," + std::to_string(m.cur_y) + " bells " + std::to_string(m.bells);
}

struct BytePath {
    const char* name;
    bool plain;
    std::function<AnsiParse(ConsoleModel&, std::uint8_t)> feed;
};

AnsiParse through_emulator(ConsoleModel& m, const std::string& bytes, bool bytewise) {
    AnsiState st;
    st.screen = &m;
    st.answer = nullptr;
    if (bytewise) {
        for (char c : bytes) ansi_put_char(st, static_cast<std::uint8_t>(c));
    } else {
        ansi_write(st, bytes);
    }
    return ansi_parse_state(st);
}

TEST_F(AnsiMachineTest, EveryControlByteFromEveryCursorStateThroughEveryPath) {
    const std::vector<BytePath> paths = {
        {"ansi_write", false, [](ConsoleModel& m, std::uint8_t b) { return through_emulator(m, std::string(1, char(b)), false); }},
        {"ansi_put_char", false, [](ConsoleModel& m, std::uint8_t b) { return through_emulator(m, std::string(1, char(b)), true); }},
        {"console_write", true,
         [](ConsoleModel& m, std::uint8_t b) {
             console_write(m, std::string(1, char(b)));
             return AnsiParse::text;
         }},
        {"console_write_byte", true,
         [](ConsoleModel& m, std::uint8_t b) {
             console_write_byte(m, b);
             return AnsiParse::text;
         }},
    };
    for (const Start& s : cursor_starts) {
        for (std::uint8_t b : control_bytes()) {
            ConsoleModel from;
            paint(from, s);
            const Expected want = expected_byte(from, b, false);
            const Expected want_plain = expected_byte(from, b, true);
            for (const BytePath& path : paths) {
                ConsoleModel m = from;
                const AnsiParse parse = path.feed(m, b);
                const Expected& w = path.plain ? want_plain : want;
                SCOPED_TRACE(std::string(path.name) + ", from " + s.name + ", byte " + std::to_string(b));
                EXPECT_TRUE(same_model(m, w.m)) << where(m) << " expected " << where(w.m);
                EXPECT_EQ(parse, w.parse);
            }
            // In runs: "x" + byte + "y" as one write equals the three written one by one.
            {
                ConsoleModel run = from, one_by_one = from;
                const std::string bytes = std::string("x") + char(b) + "y";
                through_emulator(run, bytes, false);
                AnsiState st;
                st.screen = &one_by_one;
                st.answer = nullptr;
                for (char c : bytes) ansi_put_char(st, static_cast<std::uint8_t>(c));
                SCOPED_TRACE(std::string("run, from ") + s.name + ", byte " + std::to_string(b));
                EXPECT_TRUE(same_model(run, one_by_one)) << where(run) << " vs " << where(one_by_one);
            }
            // The tracker lands where the emulator does.
            {
                ConsoleModel m = from;
                AnsiState st;
                st.screen = &m;
                AnsiCursor c = ansi_cursor_of(st);
                Text answer;
                ansi_cursor_upto_answer(c, std::string(1, char(b)), answer);
                SCOPED_TRACE(std::string("tracker, from ") + s.name + ", byte " + std::to_string(b));
                EXPECT_EQ(c.cur_x, want.m.cur_x);
                EXPECT_EQ(c.cur_y, want.m.cur_y);
                EXPECT_EQ(ansi_cursor_parse(c), want.parse);
            }
        }
    }
}

TEST_F(AnsiMachineTest, ControlBytesAfterColoursDrawInTheColoursSet) {
    // From several colour states, a control byte that draws (a character, TAB) uses the attribute
    // the colour sequence left, and one that does not leaves the colours alone.
    for (const Colours& from : colour_starts) {
        for (std::uint8_t b : control_bytes()) {
            ConsoleModel m;
            AnsiState st = emulator_on(m, from);
            console_move(m, 5, 5);
            ansi_write(st, std::string("\x1b[1m") + char(b));
            const Colours want = expected_field(from, 1);
            const std::uint8_t attr = static_cast<std::uint8_t>(want.back << 4 | want.fore);
            SCOPED_TRACE(std::to_string(b));
            EXPECT_EQ(colours_of(st), want);
            EXPECT_EQ(m.attr, attr);
            if (b != 7 && b != 8 && b != 10 && b != 13 && b != 0x1B && b != 12) {
                EXPECT_EQ(m.cells[4][4].attr, attr);
            }
            if (b == 12) {
                EXPECT_EQ(m.cells[24][79], (Cell{' ', attr}));
            }
        }
    }
}

// ---- The tables that must agree ------------------------------------------------------------------

TEST(AnsiMachineTables, EachListNamesEachByteOnce) {
    namespace am = ansi_machine;
    std::vector<int> seen(256, 0);
    for (const auto& r : am::byte_rules) ++seen[r.byte];
    for (const auto& r : am::byte_rules) EXPECT_EQ(seen[r.byte], 1) << int(r.byte);
    std::fill(seen.begin(), seen.end(), 0);
    for (const auto& r : am::esc_rules) ++seen[r.byte];
    for (const auto& r : am::esc_rules) EXPECT_EQ(seen[r.byte], 1) << r.byte;
    std::fill(seen.begin(), seen.end(), 0);
    for (const auto& r : am::csi_rules) ++seen[r.final_byte];
    for (const auto& r : am::csi_rules) EXPECT_EQ(seen[r.final_byte], 1) << r.final_byte;
    // Every kind of Text-state byte has its byte; every action of the escape and control lists
    // has a byte that leads to it.
    for (int k = 1; k < am::byte_kinds; ++k) {
        bool found = false;
        for (const auto& r : am::byte_rules) found = found || static_cast<int>(r.kind) == k;
        EXPECT_TRUE(found) << "byte kind " << k;
    }
    for (int b = 0; b < 256; ++b) {
        // The grammar alone and the machine agree on every state and byte.
        for (AnsiParse s : {AnsiParse::text, AnsiParse::escape, AnsiParse::control}) {
            ConsoleModel m;
            AnsiState st;
            st.screen = &m;
            st.answer = nullptr;
            st.esc_seen = s != AnsiParse::text;
            st.csi_seen = s == AnsiParse::control;
            ansi_put_char(st, static_cast<std::uint8_t>(b));
            EXPECT_EQ(ansi_parse_state(st), ansi_parse_step(s, static_cast<std::uint8_t>(b))) << b;
        }
    }
}

TEST(AnsiMachineTables, TheAnswerTextIsOneTextAndItsShapeIsKnown) {
    EXPECT_EQ(ansi_position_answer(5, 10).str(), "\x1b[5;10R");
    EXPECT_TRUE(ansi_is_position_answer(ansi_position_answer(25, 80).view()));
    EXPECT_TRUE(ansi_is_position_answer(ansi_position_answer(1, 1).view()));
    for (const char* not_one : {"\x1b[5;10", "\x1b[;10R", "\x1b[5;R", "\x1b[5R", "\x1b[5;1;0R", "\x1b[5;x0R", "[5;10R"})
        EXPECT_FALSE(ansi_is_position_answer(not_one)) << not_one + 1;
}

}  // namespace

namespace {

TEST(AnsiMachineTables, TheColourTransitionTableIsTheRuleList) {
    // Every colour byte, every field up to 300 and some far beyond: one lookup gives what the
    // rules' effects give.
    namespace am = ansi_machine;
    std::vector<std::int32_t> fields;
    for (std::int32_t v = 0; v <= 300; ++v) fields.push_back(v);
    for (std::int32_t v : {-1, 1000, 65535, 999999999, 2147483647}) fields.push_back(v);
    for (int b = 0; b < 256; ++b)
        for (std::int32_t v : fields)
            ASSERT_EQ(am::unpack_byte(am::apply_sgr_byte(static_cast<std::uint8_t>(b), v)),
                      am::apply_sgr(am::unpack_byte(static_cast<std::uint8_t>(b)), v))
                << "colour byte " << b << ", field " << v;
}

}  // namespace
