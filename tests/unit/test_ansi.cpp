// SPDX-License-Identifier: MIT
// The local ANSI emulator, checked on the console model: characters, attributes, cursor, window.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/console.h"
#include "door/session.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "tools/preview_screen.h"

namespace {

// Column and row count from 1 and are relative to the current window, not the screen. With a
// window that starts on screen row 5, the cursor position (1, 1) lies on screen row 5, while the
// cell indexes count screen rows.
struct Pos {
    int col, row;
    friend bool operator==(const Pos&, const Pos&) = default;
};

void PrintTo(const Pos& p, std::ostream* os) { *os << "(col " << p.col << ", row " << p.row << ")"; }

Pos cursor() { return {console_column(), console_row()}; }

// Inclusive bounds in screen coordinates counted from 1, so 1,1-80,24 is the first 24 rows and
// leaves row 25 outside.
struct Window {
    int left, top, right, bottom;
    friend bool operator==(const Window&, const Window&) = default;
};

void PrintTo(const Window& w, std::ostream* os) {
    *os << "window " << w.left << "," << w.top << "-" << w.right << "," << w.bottom;
}

Window window() { return {console_screen().win_left, console_screen().win_top, console_screen().win_right, console_screen().win_bottom}; }

// Everything the emulator can change, for exact comparisons.
struct Snapshot {
    std::vector<Cell> cells;
    Pos cur;
    Window win;
    std::uint8_t attr;
    std::uint32_t bells;
    // The parse state is part of the comparison, so two runs that look the same on screen still
    // differ if one of them is in the middle of a sequence.
    bool esc_seen, csi_seen, bold;
    std::string param_text;
    std::uint8_t fore, back, saved_col, saved_row, saved_attr;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot take() {
    Snapshot s;
    // Copies the whole 80 by 25 screen as one row-major run, including rows outside the window, so
    // a stray write there shows up too. first_difference relies on this order to turn an index
    // back into a position.
    s.cells.assign(&console_screen().cells[0][0], &console_screen().cells[0][0] + screen_rows * screen_cols);
    s.cur = cursor();
    s.win = window();
    s.attr = console_screen().attr;
    s.bells = console_screen().bells;
    s.esc_seen = ansi.esc_seen;
    s.csi_seen = ansi.csi_seen;
    s.bold = ansi.bold;
    s.param_text = ansi.param_text.str();
    s.fore = ansi.ansi_fore;
    s.back = ansi.ansi_back;
    s.saved_col = ansi.saved_col;
    s.saved_row = ansi.saved_row;
    s.saved_attr = ansi.saved_attr;
    return s;
}

// First differing cell, for readable failures.
std::string first_difference(const Snapshot& a, const Snapshot& b) {
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        if (!(a.cells[i] == b.cells[i])) {
            char m[96];
            // Index 165, for example, is reported as column 165 % 80 + 1 = 6 and row 165 / 80 + 1
            // = 3, both counted from 1 on the screen.
            std::snprintf(m, sizeof m, "cell col %zu row %zu: %02X/%02X vs %02X/%02X", i % 80 + 1,
                          i / 80 + 1, a.cells[i].ch, a.cells[i].attr, b.cells[i].ch, b.cells[i].attr);
            return m;
        }
    }
    // Reached when no cell differs, so the mismatch is in the cursor, window, attribute, bell
    // count, parse state or saved values.
    return "cells equal; state differs";
}

// Adding ESC at run time keeps it apart from the text. In one literal, "\x1bA" or "\x1b7" would be
// read as a single longer hexadecimal escape, because A and 7 are hex digits.
std::string esc(std::string_view s) {
    std::string out(1, '\x1b');
    return out.append(s);
}

void feed(std::string_view s) { ansi_write(s); }

// Goes through ansi_put_char one byte at a time, with no run of text to take at once. This gives
// the reference result that the comparisons below hold ansi_write against.
void feed_bytewise(std::string_view s) {
    for (char c : s) ansi_put_char(static_cast<std::uint8_t>(c));
}

// Fills rows 1-25 with 'X' in attribute 4Ah through write_cell (outside any window rule).
void fill_screen() {
    // The letter and the attribute both differ from a blank in the colours used by the tests, so a
    // cell that was cleared or written can be told from one that was left alone.
    for (int r = 1; r <= screen_rows; ++r)
        for (int c = 1; c <= screen_cols; ++c) console_write_cell(c, r, 'X', 0x4A);
}

// Takes a screen row counted from 1, whatever the window is, and needs both character and
// attribute to match in all 80 columns.
bool row_is(int row, std::uint8_t ch, std::uint8_t attr) {
    for (int c = 0; c < screen_cols; ++c)
        if (console_screen().cells[row - 1][c].ch != ch || console_screen().cells[row - 1][c].attr != attr) return false;
    return true;
}


}  // namespace

// SetUp runs once per test, so tests that loop over cases call preview_start_screen again
// themselves. Otherwise a saved position, a changed window or an open sequence would carry over
// into the next case.
class AnsiTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        preview_start_screen();
    }
};

TEST_F(AnsiTest, StartStateIsTheMenuScreenOfAnAnsiSession) {
    for (int r = 1; r <= 24; ++r) EXPECT_TRUE(row_is(r, ' ', 0x0E)) << "row " << r;
    EXPECT_TRUE(row_is(25, ' ', 0x0F));
    EXPECT_EQ(cursor(), (Pos{1, 1}));
    EXPECT_EQ(window(), (Window{1, 1, 80, 24}));
    EXPECT_EQ(console_screen().attr, 0x0E);
    // The emulator keeps its own colours apart from the console attribute, and here they disagree:
    // attribute 0Eh has foreground 14, the emulator has 15. A colour sequence builds on the
    // emulator's value, so ESC[44m from this state gives 1Fh, not 1Eh.
    EXPECT_EQ(ansi.ansi_fore, 15);
    EXPECT_EQ(ansi.ansi_back, 0);
    EXPECT_FALSE(ansi.bold);
}

// Every byte after ESC "[" either ends the sequence (the thirteen finals) or is collected.
TEST_F(AnsiTest, OnlyTheThirteenFinalBytesEndAControlSequence) {
    const std::string finals = "ABCDHJKfmnrsu";
    for (int b = 0; b < 256; ++b) {
        // A byte that is not a final leaves the sequence open, and the next round's bytes would be
        // collected into it without this reset.
        ansi = AnsiState{};
        feed("\x1b[");
        ansi_put_char(static_cast<std::uint8_t>(b));
        const bool final_byte = finals.find(static_cast<char>(b)) != std::string::npos;
        SCOPED_TRACE(b);
        if (final_byte) {
            EXPECT_FALSE(ansi.esc_seen);
            EXPECT_FALSE(ansi.csi_seen);
            EXPECT_TRUE(ansi.param_text.empty());
        } else {
            // This holds for control bytes too: inside a control sequence CR, LF and even ESC are
            // collected as parameter text and not acted on.
            EXPECT_TRUE(ansi.esc_seen && ansi.csi_seen);
            EXPECT_EQ(ansi.param_text.str(), std::string(1, static_cast<char>(b)));
        }
    }
}

TEST_F(AnsiTest, AfterAPlainEscapeUnlistedBytesAreDroppedAndTheStateStays) {
    const std::string listed = "[ABCHK78";
    for (int b = 0; b < 256; ++b) {
        preview_start_screen();
        console_move(10, 10);
        feed("\x1b");
        // Taken after the ESC, so comparing with it also proves that the escape state is still
        // waiting after a dropped byte.
        const Snapshot before = take();
        ansi_put_char(static_cast<std::uint8_t>(b));
        SCOPED_TRACE(b);
        if (listed.find(static_cast<char>(b)) == std::string::npos) {
            EXPECT_EQ(take(), before);
        } else {
            // Of the listed bytes, "[" keeps the escape open and turns it into a control sequence;
            // the other seven finish it at once.
            EXPECT_TRUE(!ansi.esc_seen || ansi.csi_seen);
        }
    }
}

struct MoveCase {
    const char* name;
    Pos from;
    std::string input;
    Pos expected;
};

TEST_F(AnsiTest, CursorMovesAndPositions) {
    // A number that cannot be read counts as 0, and counts and positions below 1 become 1. In
    // ESC[5;10;7H the column text is "10;7", so the column ends up as 1. Numbers after a dollar
    // sign are hexadecimal: $10 is column 16. A move that would leave the window is dropped whole,
    // not clipped: ten rows up from row 3 stays on row 3, while two rows up reaches row 1.
    const MoveCase cases[] = {
        {"H row and column", {3, 3}, esc("[5;10H"), {10, 5}},
        {"f like H", {3, 3}, esc("[10;5f"), {5, 10}},
        {"H row alone keeps column 1", {3, 3}, esc("[5H"), {1, 5}},
        {"H empty row is row 1", {3, 3}, esc("[;10H"), {10, 1}},
        {"H empty is top-left", {10, 5}, esc("[H"), {1, 1}},
        {"H zeros become 1", {10, 5}, esc("[0;0H"), {1, 1}},
        {"H negative row becomes 1", {10, 5}, esc("[-3;4H"), {4, 1}},
        {"H hex numbers", {10, 5}, esc("[$9;$10H"), {16, 9}},
        {"H third field makes the column unreadable", {10, 5}, esc("[5;10;7H"), {1, 5}},
        {"H row above 25 does not move", {3, 3}, esc("[30;10H"), {3, 3}},
        {"H column above 80 does not move", {3, 3}, esc("[5;90H"), {3, 3}},
        {"H row 25 lies outside the window 1-24", {3, 3}, esc("[25;1H"), {3, 3}},
        {"H huge row", {3, 3}, esc("[2147483647;1H"), {3, 3}},
        {"A by n", {4, 5}, esc("[2A"), {4, 3}},
        {"A empty is 1", {4, 5}, esc("[A"), {4, 4}},
        {"A 0 is 1", {4, 5}, esc("[0A"), {4, 4}},
        {"A unreadable is 1", {4, 5}, esc("[x1A"), {4, 4}},
        {"A past the top does nothing", {4, 3}, esc("[10A"), {4, 3}},
        {"A to the top row", {4, 3}, esc("[2A"), {4, 1}},
        {"A beyond 32 bits reads 0, so 1", {4, 5}, esc("[99999999999A"), {4, 4}},
        {"B by n", {4, 5}, esc("[3B"), {4, 8}},
        {"B past the window bottom does nothing", {4, 20}, esc("[5B"), {4, 20}},
        {"B huge does not overflow", {4, 20}, esc("[2147483647B"), {4, 20}},
        {"C by n", {4, 5}, esc("[6C"), {10, 5}},
        {"C to column 80", {1, 5}, esc("[79C"), {80, 5}},
        {"C past column 80 does nothing", {1, 5}, esc("[80C"), {1, 5}},
        {"C huge does not overflow", {1, 5}, esc("[2147483647C"), {1, 5}},
        {"D by n", {10, 5}, esc("[3D"), {7, 5}},
        {"D to column 1", {3, 5}, esc("[2D"), {1, 5}},
        {"D past column 1 does nothing", {3, 5}, esc("[5D"), {3, 5}},
        {"D negative count is 1", {3, 5}, esc("[-7D"), {2, 5}},
        {"ESC A up one", {4, 5}, esc("A"), {4, 4}},
        {"ESC A on the top row stays", {4, 1}, esc("A"), {4, 1}},
        {"ESC B down one", {4, 5}, esc("B"), {4, 6}},
        {"ESC B on the bottom row does not scroll", {4, 24}, esc("B"), {4, 24}},
        {"ESC C right one", {4, 5}, esc("C"), {5, 5}},
        {"ESC C at column 80 stays", {80, 5}, esc("C"), {80, 5}},
        {"ESC H top-left", {40, 12}, esc("H"), {1, 1}},
        {"ESC D is dropped, as are the bytes up to a listed one", {4, 5}, esc("DxyA"), {4, 4}},
        {"s and u", {10, 5}, esc("[s") + esc("[20;30H") + esc("[u"), {10, 5}},
        {"u before any save goes to 0,0: no move", {10, 5}, esc("[u"), {10, 5}},
        {"ESC 7 and ESC 8", {10, 5}, esc("7") + esc("[20;30H") + esc("8"), {10, 5}},
        {"ESC 8 restores what s saved", {10, 5}, esc("[s") + esc("[1;1H") + esc("8"), {10, 5}},
        {"u restores what ESC 7 saved", {10, 5}, esc("7") + esc("[1;1H") + esc("[u"), {10, 5}},
        {"?7h stays open and the H of Hello ends it", {10, 5}, esc("[?7hH"), {1, 1}},
        {"unknown final collects into the next sequence", {4, 5}, esc("[5h") + esc("[3A"), {4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preview_start_screen();
        console_move(c.from.col, c.from.row);
        // Many cases expect no movement, and these would prove nothing if the cursor had not
        // reached its starting place.
        ASSERT_EQ(cursor(), c.from);
        feed(c.input);
        EXPECT_EQ(cursor(), c.expected);
        EXPECT_FALSE(ansi.esc_seen);
        EXPECT_EQ(window(), (Window{1, 1, 80, 24}));
    }
}

TEST_F(AnsiTest, QuestionSevenHThenHelloWritesEllo) {
    console_move(10, 5);
    // The "h" is not a final, so "?7h" is collected and the following "H" ends the sequence as a
    // cursor position. Its row is unreadable and becomes 1, so the cursor goes home and the four
    // letters left over are drawn from column 1, ending at column 5.
    feed(esc("[?7hHello"));
    EXPECT_EQ(row_text(1).substr(0, 6), "ello  ");
    EXPECT_EQ(cursor(), (Pos{5, 1}));
}

TEST_F(AnsiTest, EscapeSaveRestoreCarriesTheAttributeButNotTheEmulatorColours) {
    feed(esc("[1;31;44m"));
    // Bold red is 4 + 8 = 12 and blue background is 1, which gives 1Ch.
    ASSERT_EQ(console_screen().attr, 0x1C);
    console_move(10, 5);
    // ESC 7 saves the position together with 1Ch. The colour change after it moves the emulator to
    // green on black, and ESC 8 brings back the console attribute but not those emulator colours.
    feed(esc("7") + esc("[0;32m") + esc("[1;1H") + esc("8"));
    EXPECT_EQ(cursor(), (Pos{10, 5}));
    EXPECT_EQ(console_screen().attr, 0x1C);
    EXPECT_EQ(ansi.ansi_fore, 2);  // untouched by ESC 8
    EXPECT_EQ(ansi.ansi_back, 0);

    // u leaves the attribute alone.
    feed(esc("[0;32m") + esc("[s") + esc("[u"));
    // The saved attribute is still 1Ch from the ESC 7 above, since ESC[s stores the position
    // alone. If ESC[u restored attributes, 1Ch would appear here and not 02h.
    EXPECT_EQ(console_screen().attr, 0x02);
}

TEST_F(AnsiTest, EscapeEightBeforeAnySaveGivesBlackOnBlackAndStays) {
    console_move(10, 5);
    // The saved position starts as 0,0, which is outside the window, so the move is refused. The
    // saved attribute also starts as 0 but is applied all the same.
    feed(esc("8"));
    EXPECT_EQ(cursor(), (Pos{10, 5}));
    EXPECT_EQ(console_screen().attr, 0x00);
    preview_start_screen();
    console_move(10, 5);
    feed(esc("[s") + esc("[1;1H") + esc("8"));  // position from s, attribute still the initial 0
    EXPECT_EQ(cursor(), (Pos{10, 5}));
    EXPECT_EQ(console_screen().attr, 0x00);
}

TEST_F(AnsiTest, EraseWholeWindowLeavesTheStatusRow) {
    fill_screen();
    feed(esc("[44m"));  // emulator foreground 15 from door_defaults: 1Fh
    console_move(10, 5);
    // Erasing uses the attribute in force, so the colour has to be set first. Unlike ESC[J and
    // ESC[1J, this form keeps the window at rows 1-24, which is why row 25 survives.
    feed(esc("[2J"));
    for (int r = 1; r <= 24; ++r) EXPECT_TRUE(row_is(r, ' ', 0x1F)) << r;
    EXPECT_TRUE(row_is(25, 'X', 0x4A));
    EXPECT_EQ(cursor(), (Pos{1, 1}));
    EXPECT_EQ(window(), (Window{1, 1, 80, 24}));
}

struct EraseCase {
    const char* name;
    Window start_window;  // set before the cursor is placed
    Pos from;             // within that window
    std::string input;
    int first_cleared, last_cleared;  // screen rows; 0 for none
    Window after;
    Pos cursor_after;
    // ESC[J and ESC[1J store the cursor in the same place as ESC[s. A value of 0 means that the
    // sequence saved nothing.
    std::uint8_t saved_row;
};

TEST_F(AnsiTest, EraseBelowAndAboveChangeTheWindow) {
    // ESC[J on row 5 clears from 5 + 1 = 6 down to row 25 and leaves the window at rows 2-25. The
    // cursor keeps window row 5, which is now screen row 6. ESC[1J clears rows 2 to 5. On row 25
    // the range to clear would be 26-25, and on row 1 it would be 2-1; both are refused, so the
    // window in force is cleared instead. The saved row 25 does not fit the new window of 24 rows,
    // so that cursor stays at the top left.
    const EraseCase cases[] = {
        {"J below row 5", {1, 1, 80, 24}, {7, 5}, esc("[J"), 6, 25, {1, 2, 80, 25}, {7, 5}, 5},
        {"0J like J", {1, 1, 80, 24}, {7, 5}, esc("[0J"), 6, 25, {1, 2, 80, 25}, {7, 5}, 5},
        {"J's window row taken as a screen row", {1, 2, 80, 25}, {7, 5}, esc("[J"), 6, 25,
         {1, 2, 80, 25}, {7, 5}, 5},
        {"J on row 25 of a full window: refused, whole window cleared", {1, 1, 80, 25}, {3, 25},
         esc("[J"), 1, 25, {1, 2, 80, 25}, {1, 1}, 25},
        {"1J above row 5", {1, 1, 80, 24}, {7, 5}, esc("[1J"), 2, 5, {1, 2, 80, 25}, {7, 5}, 5},
        {"1J on the window's first row: whole window cleared", {1, 1, 80, 24}, {7, 1}, esc("[1J"),
         1, 24, {1, 2, 80, 25}, {7, 1}, 1},
        {"3J does nothing", {1, 1, 80, 24}, {7, 5}, esc("[3J"), 0, 0, {1, 1, 80, 24}, {7, 5}, 0},
        {"J with unreadable parameter is 0", {1, 1, 80, 24}, {7, 5}, esc("[?J"), 6, 25,
         {1, 2, 80, 25}, {7, 5}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preview_start_screen();
        fill_screen();
        // The order matters: setting a window moves the cursor to its top left corner, so the
        // cursor is placed afterwards, and the screen is filled before so that rows outside the
        // window are covered too.
        ASSERT_TRUE(console_set_window(c.start_window.left, c.start_window.top,
                                       c.start_window.right, c.start_window.bottom));
        feed(esc("[1;33;44m"));  // 1Eh: yellow on blue; the cleared cells become yellow on black
        console_move(c.from.col, c.from.row);
        feed(c.input);
        for (int r = 1; r <= 25; ++r) {
            // A first row of 0 marks a case that clears nothing, so all 25 rows must still hold
            // the fill.
            const bool cleared = c.first_cleared && r >= c.first_cleared && r <= c.last_cleared;
            EXPECT_TRUE(cleared ? row_is(r, ' ', 0x0E) : row_is(r, 'X', 0x4A)) << "row " << r;
        }
        EXPECT_EQ(window(), c.after);
        EXPECT_EQ(cursor(), c.cursor_after);
        EXPECT_EQ(ansi.saved_row, c.saved_row);
        if (c.first_cleared) {
            // The black background stays in force after the erase: the attribute was 1Eh before it
            // and is 0Eh now.
            EXPECT_EQ(console_screen().attr, 0x0E);
        }
    }
}

TEST_F(AnsiTest, EraseBelowOverwritesTheSavedPosition) {
    console_move(3, 4);
    feed(esc("[s"));
    console_move(7, 9);
    // ESC[J stores (7, 9) over the (3, 4) saved before. The move home in between makes sure that
    // ESC[u, and not a cursor that never moved, produces the result.
    feed(esc("[J") + esc("[1;1H") + esc("[u"));
    EXPECT_EQ(cursor(), (Pos{7, 9}));
}

TEST_F(AnsiTest, ClearToEndOfLineIgnoresItsParameter) {
    // In the ANSI standard, parameters 1 and 2 select the start of the line and the whole line.
    // Here each form clears from the cursor to the right edge, as does the short ESC K.
    for (const std::string& seq : {esc("[K"), esc("[1K"), esc("[2K"), esc("K")}) {
        SCOPED_TRACE(seq.substr(1));
        preview_start_screen();
        fill_screen();
        console_move(75, 3);
        feed(seq);
        EXPECT_EQ(cursor(), (Pos{75, 3}));
        EXPECT_EQ(char_at(74, 3), 'X');
        for (int c = 75; c <= 80; ++c) EXPECT_EQ(char_at(c, 3), ' ');
        EXPECT_EQ(attr_at(80, 3), 0x0E);
        EXPECT_EQ(char_at(75, 4), 'X');
    }
}

struct ColourCase {
    std::string input;  // after the start state
    std::uint8_t fore, back;
    // Kept apart from the bright bit in the foreground. After ESC[1;31m and ESC[2m the flag is off
    // but the foreground is still 12; the next colour, 34, then gives plain 1.
    bool bold;
    std::uint8_t attr;
};

TEST_F(AnsiTest, Colours) {
    // The attribute is the background times 16 plus the foreground. Parameter 7 after a 0 swaps 7
    // on 0 into 0 on 7, giving 70h; a following 1 adds the bright bit and gives 78h. With bold
    // first, the foreground stays 15 and the result is 7Fh. In the longest cases, 252 semicolons
    // plus "31" make 254 bytes and leave room for the final "m". One semicolon more fills all 255,
    // and "3" is what remains of the colour, so just the zeros from the empty fields count.
    const ColourCase cases[] = {
        {esc("[0;1;33;44m"), 14, 1, true, 0x1E},
        {esc("[0;1;5;33;44m"), 14, 1, true, 0x1E},  // 5 is ignored
        {esc("[0m") + esc("[7m"), 0, 7, false, 0x70},
        {esc("[m"), 7, 0, false, 0x07},
        {esc("[41m") + esc("[4m"), 1, 4, false, 0x41},
        {esc("[1;31m") + esc("[2m"), 12, 0, false, 0x0C},  // the bright bit stays
        {esc("[1;31m") + esc("[2m") + esc("[34m"), 1, 0, false, 0x01},
        {esc("[0;32m") + esc("[1m"), 10, 0, true, 0x0A},
        {esc("[0;1;7m"), 15, 7, true, 0x7F},  // bright already: 7 leaves the foreground
        {esc("[0;7;1m"), 8, 7, true, 0x78},
        {esc("[5m"), 15, 0, false, 0x0F},     // the emulator's own foreground 15, not the 0Eh
        {esc("[38;5;200m"), 15, 0, false, 0x0F},
        {esc("[1;;31m"), 4, 0, false, 0x04},  // the empty field is a 0
        {esc("[;1m"), 15, 0, true, 0x0F},
        {esc("[031m"), 4, 0, false, 0x04},
        {esc("[ 31m"), 4, 0, false, 0x04},    // leading spaces are skipped
        {esc("[31 m"), 7, 0, false, 0x07},    // a trailing space makes it unreadable: 0
        {esc("[$1Fm"), 4, 0, false, 0x04},    // hexadecimal 31
        {esc("[") + std::string(252, ';') + "31m", 4, 0, false, 0x04},
        // 255 parameter bytes: the "m" is dropped, and removing the final takes the "1".
        {esc("[") + std::string(253, ';') + "31m", 7, 0, false, 0x07},
    };
    for (const auto& c : cases) {
        // Skips the ESC and shortens the text, so that the cases with some 250 semicolons stay
        // readable in a failure message.
        SCOPED_TRACE(c.input.substr(1, 40));
        preview_start_screen();
        feed(c.input);
        EXPECT_EQ(ansi.ansi_fore, c.fore);
        EXPECT_EQ(ansi.ansi_back, c.back);
        EXPECT_EQ(ansi.bold, c.bold);
        EXPECT_EQ(console_screen().attr, c.attr);
        EXPECT_FALSE(ansi.esc_seen);
    }
}

TEST_F(AnsiTest, ColourMappingForEveryDigit) {
    // ANSI numbers colours with red as bit 1 and blue as bit 4, while the PC attribute has them
    // the other way round. So 1 becomes 4, 3 (red and green) becomes 6, and 0, 2, 5 and 7 stay as
    // they are.
    const std::uint8_t pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int d = 0; d < 8; ++d) {
        feed(esc("[0;3" + std::to_string(d) + ";4" + std::to_string(d) + "m"));
        EXPECT_EQ(ansi.ansi_fore, pc[d]) << d;
        EXPECT_EQ(ansi.ansi_back, pc[d]) << d;
        EXPECT_EQ(console_screen().attr, pc[d] << 4 | pc[d]) << d;
    }
}

TEST_F(AnsiTest, ColourFieldClearsTheBlinkBit) {
    // Blink is bit 80h of the console attribute. A colour sequence builds the attribute anew from
    // the emulator's own colours, here 4 on 0, so neither blink nor the old yellow survives.
    console_set_attr(0x8E);
    feed(esc("[31m"));
    EXPECT_EQ(console_screen().attr, 0x04);
}

TEST_F(AnsiTest, PositionAnswerGoesToTheCallerOnlyWhenNotLocal) {
    session.local_mode = false;
    console_move(10, 5);
    feed(esc("[6n"));
    // The answer gives the row first: the cursor at column 10, row 5 is reported as 5;10.
    EXPECT_EQ(fossil.sent, "\x1b[5;10R");
    fossil.sent.clear();
    feed(esc("[?6n"));  // whatever P holds
    EXPECT_EQ(fossil.sent, "\x1b[5;10R");
    fossil.sent.clear();
    // The region moves the window to screen rows 2-25 and the cursor to its corner. The answer is
    // 1;1 although the cursor is on screen row 2.
    feed(esc("[1;24r") + esc("[6n"));  // within the current window
    EXPECT_EQ(fossil.sent, "\x1b[1;1R");
    EXPECT_EQ(cursor(), (Pos{1, 1}));

    session.local_mode = true;
    fossil.sent.clear();
    feed(esc("[6n"));
    EXPECT_EQ(fossil.sent, "");
}

struct RegionCase {
    std::string input;
    Window after;
    bool moved;  // a set window puts the cursor at its top-left corner
};

TEST_F(AnsiTest, ScrollRegion) {
    // Both numbers are raised by one to give screen rows: 1;24 becomes rows 2-25 and 3;3 becomes
    // row 4 alone. A single number is the bottom, with 0 as the top, so ESC[5r gives rows 1-6. A
    // region that would end on row 26, start on row 0 or have its top below its bottom is refused,
    // and then window and cursor stay as they were.
    const RegionCase cases[] = {
        {esc("[1;24r"), {1, 2, 80, 25}, true},
        {esc("[r"), {1, 1, 80, 1}, true},
        {esc("[5r"), {1, 1, 80, 6}, true},
        {esc("[3;3r"), {1, 4, 80, 4}, true},
        {esc("[0;24r"), {1, 1, 80, 25}, true},
        {esc("[0;25r"), {1, 1, 80, 24}, false},
        {esc("[10;5r"), {1, 1, 80, 24}, false},
        {esc("[-1;5r"), {1, 1, 80, 24}, false},
        {esc("[2147483647r"), {1, 1, 80, 24}, false},
        {esc("[2147483647;2147483647r"), {1, 1, 80, 24}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(1));
        preview_start_screen();
        console_move(10, 5);
        feed(c.input);
        EXPECT_EQ(window(), c.after);
        EXPECT_EQ(cursor(), (c.moved ? Pos{1, 1} : Pos{10, 5}));
    }
}

TEST_F(AnsiTest, LineFeedScrollsOnlyTheRegion) {
    fill_screen();
    feed(esc("[4;5r"));  // screen rows 5-6
    // The second line feed comes on the region's bottom row, so "b" moves up to row 5 and takes
    // the rest of its filled row with it. The new bottom row is blank, so "c" is followed by a
    // space and not by the fill.
    feed("a\r\nb\r\nc");
    EXPECT_TRUE(row_is(4, 'X', 0x4A));
    EXPECT_TRUE(row_is(7, 'X', 0x4A));
    EXPECT_EQ(row_text(5).substr(0, 2), "bX");
    EXPECT_EQ(row_text(6).substr(0, 2), "c ");
}

struct TabCase {
    Pos from;
    Pos expected;
    int spaces;
};

TEST_F(AnsiTest, TabStopsAtMultiplesOfEight) {
    // A tab writes spaces until the column is a multiple of 8, and at least one: column 8 goes on
    // to 16. From column 80 the first space wraps to column 1 of the next row and seven more reach
    // column 8, eight in total.
    const TabCase cases[] = {
        {{1, 3}, {8, 3}, 7},  {{7, 3}, {8, 3}, 1},   {{8, 3}, {16, 3}, 8},
        {{9, 3}, {16, 3}, 7}, {{72, 3}, {80, 3}, 8}, {{79, 3}, {80, 3}, 1},
        {{80, 3}, {8, 4}, 8},  // the first space wraps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.col);
        preview_start_screen();
        fill_screen();
        console_move(c.from.col, c.from.row);
        feed("\t");
        EXPECT_EQ(cursor(), c.expected);
        // Blanks are counted over the whole screen, so spaces written in a wrong place are noticed
        // as well as a wrong number.
        int blanks = 0;
        for (int r = 1; r <= 25; ++r)
            for (int col = 1; col <= 80; ++col) blanks += char_at(col, r) == ' ';
        EXPECT_EQ(blanks, c.spaces);
    }
}

TEST_F(AnsiTest, TabInAWindowNarrowerThanEightColumnsEnds) {
    // Columns 3 to 7 make a window five columns wide, in which no column is a multiple of 8. The
    // tab has to stop by some other limit, or the call below would not return.
    ASSERT_TRUE(console_set_window(3, 3, 7, 8));
    feed("\t");
    EXPECT_GE(cursor().col, 1);
    EXPECT_LE(cursor().col, 5);
}

TEST_F(AnsiTest, FormFeedClearsTheWindow) {
    fill_screen();
    feed(esc("[32;41m"));
    console_move(10, 5);
    // A form feed works like ESC[2J here: it clears the window in the current attribute, green on
    // red or 42h, and sends the cursor home.
    feed("\x0c");
    for (int r = 1; r <= 24; ++r) EXPECT_TRUE(row_is(r, ' ', 0x42)) << r;
    EXPECT_TRUE(row_is(25, 'X', 0x4A));
    EXPECT_EQ(cursor(), (Pos{1, 1}));
}

TEST_F(AnsiTest, TextBytesGoToTheConsole) {
    // The explicit length keeps the NUL in the string. The literals are split after \x07 and \x08
    // because the "b" and "d" that follow would otherwise be read as more hex digits.
    feed(std::string("a\x01\x00", 3) + "\x7f\xdb\x07" + "bc\x08" + "d\r\ne");
    // Bytes 00h, 01h and 7Fh are drawn like any character. The bell, 07h, takes no cell, so "b"
    // comes directly after DBh.
    EXPECT_EQ(row_text(1).substr(0, 6), std::string("a\x01\x00\x7f\xdb" "b", 6));
    EXPECT_EQ(row_text(1).substr(6, 2), "d ");  // BS moved back over c without erasing, d on it
    EXPECT_EQ(char_at(1, 2), 'e');
    EXPECT_EQ(console_screen().bells, 1u);
    EXPECT_EQ(attr_at(1, 1), 0x0E);
}

TEST_F(AnsiTest, WrapAtColumnEightyThenLineEndLeavesABlankRow) {
    // The 80th character wraps the cursor to row 2 at once. The line end that follows therefore
    // moves on from row 2 to row 3, and row 2 stays blank.
    feed(std::string(80, '=') + "\r\nnext");
    EXPECT_EQ(row_text(1), std::string(80, '='));
    EXPECT_EQ(row_text(2), std::string(80, ' '));
    EXPECT_EQ(row_text(3).substr(0, 4), "next");
}

TEST_F(AnsiTest, StrayEscapeSwallowsUntilAListedByte) {
    // The "x" is dropped while the escape stays pending, so the "[" after it still opens a control
    // sequence and ESC[0m takes effect.
    feed(esc("x[0m"));
    EXPECT_EQ(console_screen().attr, 0x07);
    feed(esc("\x1b[31m"));  // a second ESC is dropped too
    EXPECT_EQ(console_screen().attr, 0x04);
    EXPECT_EQ(row_text(1).substr(0, 3), "   ");
}

TEST_F(AnsiTest, SequencesSplitAtEveryPointWorkAsInOne) {
    // Mixes text, tab, form feed, colours, saves, erases and a region, so the cuts fall inside
    // parameters, between ESC and its next byte, and within runs of text.
    const std::string s = "ab" + esc("[1;33;44mcd") + esc("[3;7H") + "\tx" + esc("[s") +
                          esc("[2A") + esc("7") + esc("[0;31m") + "yz" + esc("8") + esc("[u") +
                          esc("[K") + esc("[J") + esc("[1;20r") + "\f" + esc("[5D") + "end";
    feed(s);
    const Snapshot whole = take();
    // Both ends are included, so an empty write before or after the stream must change nothing.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        preview_start_screen();
        feed(std::string_view(s).substr(0, i));
        feed(std::string_view(s).substr(i));
        EXPECT_EQ(take(), whole) << "split at " << i;
    }
    preview_start_screen();
    feed_bytewise(s);
    EXPECT_EQ(take(), whole);
    preview_start_screen();
    // The Text overload is compared as well. The stream is well under 255 bytes, so it fits in one
    // Text.
    ansi_write(Text(s));
    EXPECT_EQ(take(), whole);
}

// The run fast path must leave exactly what byte-by-byte feeding leaves, on real art.
TEST_F(AnsiTest, FastPathEqualsByteByByteOnTheCorpus) {
    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    // A fixed seed makes the cuts the same on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::string file = read_file(path);
        const std::string_view shown = preview_shown_part(file);

        preview_start_screen();
        feed_bytewise(shown);
        const Snapshot bytewise = take();

        preview_start_screen();
        feed(shown);
        const Snapshot whole = take();
        EXPECT_TRUE(whole == bytewise) << first_difference(whole, bytewise);

        // Runs cut at random places: up to 255 bytes (a Text), up to 8 KiB (about the read
        // pieces of the previews and benchmarks).
        for (const std::size_t most : {std::size_t{255}, std::size_t{8192}}) {
            preview_start_screen();
            std::size_t at = 0;
            while (at < shown.size()) {
                // The length may go past the end. substr cuts it to what is left, and the loop
                // then ends because the position has reached or passed the size.
                const std::size_t n = std::uniform_int_distribution<std::size_t>(1, most)(rng);
                feed(shown.substr(at, n));
                at += n;
            }
            const Snapshot pieces = take();
            EXPECT_TRUE(pieces == bytewise) << "pieces up to " << most << ": " << first_difference(pieces, bytewise);
        }
    }
}

// A caller-side model beside the local one: each emulator draws on its own model only, and the
// second never answers a position query nor touches the sysop's device.
TEST_F(AnsiTest, TwoInstancesDrawIndependentlyAndOnlyTheLocalOneAnswers) {
    // Outside local mode the local emulator does answer queries, so the silence of the second one
    // must come from its null answer hook and not from the session.
    session.local_mode = false;
    ConsoleModel other;
    AnsiState second;
    second.screen = &other;
    second.answer = nullptr;
    const Snapshot local_before = take();
    const int refreshes = keyboard.refreshes;

    ansi_write(second, esc("[1;33;44m") + esc("[5;10H") + "seen" + esc("[6n") + "\a");
    EXPECT_EQ(other.cells[4][9].ch, 's');
    EXPECT_EQ(other.cells[4][9].attr, 0x1E);
    EXPECT_EQ(other.bells, 1u);
    EXPECT_EQ(second.ansi_fore, 14);
    // This is more than the 2000 cells of the screen, so the other model has to wrap and scroll,
    // and any use of the local cells or cursor would show in the snapshot.
    ansi_write(second, std::string(5000, 'x'));
    EXPECT_EQ(take(), local_before);
    EXPECT_EQ(fossil.sent, "");
    EXPECT_EQ(keyboard.refreshes, refreshes);  // no progress paint for another model

    ansi_write(esc("[3;4H") + esc("[6n") + "L");
    EXPECT_EQ(fossil.sent, "\x1b[3;4R");
    EXPECT_EQ(console_screen().cells[2][3].ch, 'L');
    EXPECT_EQ(other.cells[2][3].ch, 'x');  // untouched by the local emulator's output
    EXPECT_EQ(second.ansi_fore, 14);
}

// The answer is held back where it came in the stream: bytes before it are consumed, the rest not.
TEST_F(AnsiTest, WriteUpToAnswerStopsAfterTheFirstAnsweredQuery) {
    session.local_mode = false;
    const std::string s = "ab" + esc("[2;3H") + esc("[6n") + "cd" + esc("[6n") + "e";
    Text answer;
    std::size_t at = ansi_write_upto_answer(ansi, s, answer);
    // Two bytes of text, six for the cursor position and four for the query. The count includes
    // the final byte of the query, so the caller can go on from exactly there.
    EXPECT_EQ(at, 2 + 6 + 4u);
    EXPECT_EQ(answer, "\x1b[2;3R");
    // The answer is handed back to the caller and not sent, so the caller decides when it goes
    // out.
    EXPECT_EQ(fossil.sent, "");
    at += ansi_write_upto_answer(ansi, std::string_view(s).substr(at), answer);
    EXPECT_EQ(at, s.size() - 1);
    // The first query was at column 3; "cd" has since been drawn in columns 3 and 4, so this one
    // reports column 5.
    EXPECT_EQ(answer, "\x1b[2;5R");
    EXPECT_EQ(ansi_write_upto_answer(ansi, std::string_view(s).substr(at), answer), 1u);
    // A call that meets no query leaves the answer empty, even though the previous call had filled
    // the same object.
    EXPECT_EQ(answer, "");
    EXPECT_EQ(row_text(2).substr(0, 5), "  cde");

    // A query split across calls is answered at its final byte; in local mode nothing is held.
    EXPECT_EQ(ansi_write_upto_answer(ansi, "\x1b[6", answer), 3u);
    EXPECT_EQ(ansi_write_upto_answer(ansi, "nz", answer), 1u);
    EXPECT_EQ(answer, "\x1b[2;6R");
    session.local_mode = true;
    // In local mode the query gets no answer and so does not stop the writing: its four bytes and
    // the "q" are taken in one call.
    EXPECT_EQ(ansi_write_upto_answer(ansi, esc("[6n") + "q", answer), 5u);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(fossil.sent, "");
}

// Sequences at the edges of the one-pass reading of plain parameters: each, after some colour and
// cursor state, must leave what byte-by-byte feeding leaves, whole and cut at every point.
TEST_F(AnsiTest, PlainParameterEdgesEqualByteByByte) {
    // Covers numbers of 9 and 10 digits, with and without leading zeros, and lists of 16, 17 and
    // 18 fields. 4294967297 is 2 to the 32nd plus 1 and would read as 1 if it wrapped. Empty
    // fields, signs, spaces and an ESC within the parameters are among the rest.
    const std::string cases[] = {
        esc("[123456789C"), esc("[1234567890C"), esc("[000000003C"), esc("[0000000003C"),
        esc("[1;2C"), esc("[;5A"), esc("[3;B"), esc("[2;2D"), esc("[2;2;2D"),
        esc("[5;10;3H"), esc("[5;;3f"), esc("[;H"), esc("[;;H"), esc("[99999999999;5H"),
        esc("[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;31m"),
        esc("[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;31m"),
        esc("[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;32m"),
        esc("[;m"), esc("[;;1m"), esc("[1;31m") + esc("[2m"), esc("[1m") + esc("[7m"),
        esc("[0;7m"), esc("[7;37m"), esc("[37;7;1m"), esc("[4;1;44m"), esc("[48m") + esc("[49;39m"),
        esc("[4294967297m"), esc("[1000000031m"), esc("[031m"), esc("[0000000031m"),
        esc("[0;J"), esc("[1;2J"), esc("[2J"), esc("[1;24r"), esc("[5r"), esc("[3;2r"),
        esc("[5;6n"), esc("[s") + esc("[9;9H") + esc("[;u"), esc("[1;2K"),
        esc("[?25h") + "x", esc("[ 5C"), esc("[-5C"), esc("[+5C"), esc("[$Fm"), esc("[1:2m"),
        esc("[5") + esc("[6C"), esc("[31") + "\x1b" + "x[32m",
    };
    // Leaves the cursor at column 22 of row 10 in yellow on blue, so moves in any direction and
    // colour changes have a visible effect.
    const std::string before = esc("[1;33;44m") + esc("[10;20H") + "ab";
    session.local_mode = false;
    for (const std::string& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        // The closing "z" shows where the sequence left the cursor and in which colour; if the
        // sequence is still open, it becomes part of its parameters.
        const std::string s = before + c + "z";
        preview_start_screen();
        session.local_mode = false;
        fossil.sent.clear();
        feed_bytewise(s);
        const Snapshot bytewise = take();
        const std::string answers = fossil.sent;
        // Starts at the end of the common part, so the first cut lies just before the sequence
        // under test. The last one, at the full length, feeds everything in one write.
        for (std::size_t cut = before.size(); cut <= s.size(); ++cut) {
            preview_start_screen();
            session.local_mode = false;
            fossil.sent.clear();
            feed(std::string_view(s).substr(0, cut));
            feed(std::string_view(s).substr(cut));
            const Snapshot pieces = take();
            ASSERT_TRUE(pieces == bytewise) << "cut at " << cut << ": " << first_difference(pieces, bytewise);
            ASSERT_EQ(fossil.sent, answers) << "cut at " << cut;
        }
    }
}

// Runs of characters at the edges of the 16-byte stores: every length up to 40, ended by a
// control byte, a sequence or the buffer, from places where the run wraps, meets a narrow window's
// edge or reaches the model's last cells, on a filled screen whose cells past the run must stay.
// Each must leave what byte-by-byte feeding leaves, whole and cut anywhere in the run.
TEST_F(AnsiTest, TextRunEdgesEqualByteByByte) {
    struct Start {
        const char* name;
        Window win;
        Pos at;
    };
    // The distance to the edge differs: 11 cells from column 70, 21 from column 60 and 6 from
    // column 75. The narrow window has 8 columns with 7 left, and in the last case each character
    // wraps.
    const Start starts[] = {
        {"mid-screen", {1, 1, 80, 24}, {3, 10}},
        {"wraps and scrolls", {1, 1, 80, 24}, {70, 24}},
        {"last row of the model", {1, 1, 80, 25}, {60, 25}},
        {"model's last cells", {1, 1, 80, 25}, {75, 25}},
        {"narrow window", {30, 5, 37, 9}, {2, 1}},
        {"one column", {80, 1, 80, 25}, {1, 20}},
    };
    // An empty ender lets the run continue into the "z" after it, so the run then ends at the
    // first ESC of the tail.
    const std::string enders[] = {"", "\r", "\n", "\t", "\a", "\b", esc("[1;31m"), esc("[5C")};
    // Characters from the whole range above the controls, 7Fh and FFh among them.
    const std::string alphabet = "abc\x7f\xff\xb0\xdbxyz 0123456789;[m~\x80\x20";
    // Enough bytes after the run for the 16-byte reading, but not always (the cuts).
    std::string tail;
    // Twenty saves of the cursor make 60 bytes that draw nothing, so the cells past the run can
    // still be checked.
    for (int i = 0; i < 20; ++i) tail += esc("[s");
    for (const Start& start : starts) {
        for (std::size_t len = 1; len <= 40; ++len) {
            std::string run;
            // The alphabet has 27 characters and the step of 7 shares no factor with it, so a run
            // of 27 or more contains each of them. Adding the length changes which character comes
            // first.
            for (std::size_t i = 0; i < len; ++i) run += alphabet[(i * 7 + len) % alphabet.size()];
            for (const std::string& ender : enders) {
                const std::string s = run + ender + "z" + tail;
                SCOPED_TRACE(std::string(start.name) + ", run of " + std::to_string(len) + " then " +
                             testing::PrintToString(ender));
                // Puts back the same start before each run. The fill comes before the window, and
                // the cursor last, because setting the window moves it.
                const auto begin = [&] {
                    preview_start_screen();
                    fill_screen();
                    console_set_window(start.win.left, start.win.top, start.win.right, start.win.bottom);
                    console_move(start.at.col, start.at.row);
                };
                begin();
                feed_bytewise(s);
                const Snapshot bytewise = take();
                begin();
                feed(s);
                const Snapshot whole = take();
                ASSERT_TRUE(whole == bytewise) << first_difference(whole, bytewise);
                // The last cut falls right after the ender, so a sequence such as ESC[5C is also
                // split at each of its bytes.
                for (std::size_t cut = 1; cut <= len + ender.size(); ++cut) {
                    begin();
                    feed(std::string_view(s).substr(0, cut));
                    feed(std::string_view(s).substr(cut));
                    const Snapshot pieces = take();
                    ASSERT_TRUE(pieces == bytewise) << "cut at " << cut << ": " << first_difference(pieces, bytewise);
                }
            }
        }
    }
}
