// SPDX-License-Identifier: MIT
#include <string>

#include "door/console.h"
#include "support/fakes.h"

namespace {

// Fixture for tests that drive the console through its free functions and read the result back
// from the model. The tests count on the start that StartState pins: a blank screen, the window
// 1,1 to 80,25, the cursor at 1,1 and attribute 07h.
class Console : public DoorTest {
protected:
    // Marks every cell so that untouched cells can be told from cleared ones.
    static void mark_screen() {
        // Uses console_write_cell because it ignores the window and leaves the cursor alone.
        // Filling the screen through console_write would scroll it as soon as cell 80,25 was
        // written.
        for (int r = 1; r <= screen_rows; ++r)
            for (int c = 1; c <= screen_cols; ++c) console_write_cell(c, r, '.', 0x07);
    }
    // Columns count from 1 and string offsets from 0, so cells(10, 5, 7) reads offsets 9 to 15,
    // which are columns 10 to 16. The column must be at least 1, and a count past column 80 gives
    // a shorter string.
    static std::string cells(int column, int row, int n) { return row_text(row).substr(column - 1, n); }
};

TEST_F(Console, StartState) {
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 1);
    EXPECT_EQ(console_attr(), 0x07);
    EXPECT_EQ(row_text(1), std::string(80, ' '));
    EXPECT_EQ(console_screen().win_right, 80);
    EXPECT_EQ(console_screen().win_bottom, 25);
}

TEST_F(Console, WindowsOutsideTheScreenOrInsideOutAreRefused) {
    struct Case {
        int l, t, r, b;
    };
    // Two entries are inside out (bottom 3 above top 5, right 9 before left 10), four overstep one
    // edge by one, {81, 1, 81, 1} is in order but wholly off the screen, and the last starts at
    // negative coordinates.
    const Case refused[] = {
        {1, 5, 80, 3}, {0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
        {1, 1, 80, 26}, {10, 1, 9, 25}, {81, 1, 81, 1}, {-1, -1, 5, 5},
    };
    // A window and a cursor that both differ from the defaults, so a refused call that still reset
    // the window or homed the cursor would show.
    ASSERT_TRUE(console_set_window(3, 2, 70, 20));
    console_move(5, 6);
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b);
        EXPECT_FALSE(console_set_window(c.l, c.t, c.r, c.b));
        EXPECT_EQ(console_screen().win_left, 3);
        EXPECT_EQ(console_screen().win_top, 2);
        EXPECT_EQ(console_screen().win_right, 70);
        EXPECT_EQ(console_screen().win_bottom, 20);
        EXPECT_EQ(console_column(), 5);
        EXPECT_EQ(console_row(), 6);
    }
    // One-cell windows and the whole screen are fine; setting one homes the cursor.
    EXPECT_TRUE(console_set_window(80, 25, 80, 25));
    // The cursor was in the screen's last cell, 80,25. Without homing it would now read 80,25
    // instead of 1,1.
    EXPECT_TRUE(console_set_window(1, 1, 80, 25));
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 1);
}

TEST_F(Console, CursorStaysInTheWindow) {
    ASSERT_TRUE(console_set_window(10, 5, 20, 8));  // 11 columns, 4 rows
    // cur_x and cur_y are screen positions, while console_column and console_row count from the
    // window's corner. Moving to 3,2 in this window gives 10 + 3 - 1 = 12 and 5 + 2 - 1 = 6.
    EXPECT_EQ(console_screen().cur_x, 10);
    EXPECT_EQ(console_screen().cur_y, 5);
    console_move(3, 2);
    EXPECT_EQ(console_column(), 3);
    EXPECT_EQ(console_row(), 2);
    EXPECT_EQ(console_screen().cur_x, 12);
    EXPECT_EQ(console_screen().cur_y, 6);
    // A move outside the window is dropped whole, not clamped: {12, 1} has a valid row, yet the
    // row stays 2. Column 12 and row 5 are the first ones past this window's 11 by 4 cells.
    const int outside[][2] = {{81, 1}, {12, 1}, {1, 5}, {0, 1}, {1, 0}, {-3, 2}};
    for (const auto& p : outside) {
        console_move(p[0], p[1]);
        EXPECT_EQ(console_column(), 3);
        EXPECT_EQ(console_row(), 2);
    }
    console_move(11, 4);
    EXPECT_EQ(console_screen().cur_x, 20);
    EXPECT_EQ(console_screen().cur_y, 8);
}

TEST_F(Console, CharactersTakeTheCurrentAttribute) {
    console_set_attr(0x1E);
    console_write("AB");
    // A new attribute applies to later characters only: A and B keep 1Eh, C gets 40h, and the
    // unwritten column 4 stays at 07h.
    console_set_attr(0x40);
    console_write_byte('C');
    EXPECT_EQ(cells(1, 1, 4), "ABC ");
    EXPECT_EQ(attr_at(1, 1), 0x1E);
    EXPECT_EQ(attr_at(2, 1), 0x1E);
    EXPECT_EQ(attr_at(3, 1), 0x40);
    EXPECT_EQ(attr_at(4, 1), 0x07);
    EXPECT_EQ(console_column(), 4);
}

TEST_F(Console, ControlBytes) {
    console_move(5, 3);
    console_write("ab");
    // A bell is only counted: the cursor stays at column 7, just after "ab", and the cell there
    // stays blank.
    const std::uint32_t bells = console_screen().bells;
    console_write("\a");
    EXPECT_EQ(console_screen().bells, bells + 1);
    EXPECT_EQ(console_column(), 7);
    EXPECT_EQ(cells(5, 3, 3), "ab ");

    console_write("\b");  // left, no erase
    EXPECT_EQ(console_column(), 6);
    EXPECT_EQ(cells(5, 3, 2), "ab");

    console_write("\n");  // down, column kept
    EXPECT_EQ(console_column(), 6);
    EXPECT_EQ(console_row(), 4);

    console_write("\r");
    EXPECT_EQ(console_column(), 1);
    console_write("\b");  // at the left edge: stays
    EXPECT_EQ(console_column(), 1);

    // Everything else, other control bytes included, is a character.
    console_write(std::string_view("\x00\x1b\t\x1a\x7f\xff", 6));
    // The length 6 is given because the first byte is zero and would otherwise end the string at
    // once. Tab and ESC each take one cell like a letter, so the column ends at 7.
    EXPECT_EQ(cells(1, 4, 6), std::string("\x00\x1b\t\x1a\x7f\xff", 6));
    EXPECT_EQ(console_column(), 7);

    // Does the work of CR and LF together: from column 7 of row 4 to column 1 of row 5.
    console_line_end();
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 5);
}

TEST_F(Console, WrapsAfterTheRightEdgeOfTheWindow) {
    // The wrap comes with the 80th character and does not wait for an 81st, so the cursor is
    // already on row 2. The 85 that follow fill row 2 and put five on row 3.
    console_write(std::string(80, 'x'));
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 2);
    console_write(std::string(85, 'y'));
    EXPECT_EQ(row_text(2), std::string(80, 'y'));
    EXPECT_EQ(cells(1, 3, 6), "yyyyy ");
    EXPECT_EQ(console_column(), 6);

    // Five columns wide, so "abcde" fills the first row and "fg" goes to the second. The checks
    // read from column 10, one left of the window, so that text spilling over either side would
    // show.
    ASSERT_TRUE(console_set_window(11, 5, 15, 6));
    console_write("abcdefg");
    EXPECT_EQ(cells(10, 5, 7), " abcde ");
    EXPECT_EQ(cells(10, 6, 4), " fg ");
    EXPECT_EQ(console_column(), 3);
    EXPECT_EQ(console_row(), 2);
}

TEST_F(Console, LastCellOfTheWindowScrollsIt) {
    // Because the wrap is immediate, one character in the last cell scrolls at once: Z ends up on
    // row 24 and the cursor on a blank row 25.
    console_move(80, 25);
    console_write("Z");
    EXPECT_EQ(char_at(80, 24), 'Z');
    EXPECT_EQ(row_text(25), std::string(80, ' '));
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 25);
}

TEST_F(Console, ScrollingMovesOnlyTheWindow) {
    mark_screen();
    ASSERT_TRUE(console_set_window(5, 3, 10, 4));  // 6 columns, 2 rows
    console_set_attr(0x1F);
    // "second" fills the bottom row, so the wrap after it scrolls the window.
    console_write("first\r\nsecond");
    EXPECT_EQ(row_text(2), std::string(80, '.'));
    EXPECT_EQ(row_text(5), std::string(80, '.'));
    // "first" has been scrolled out of the top of the window and "second" has moved from row 4 to
    // row 3. The dots in columns 1 to 4 and from 11 on show that the rest of those rows did not
    // move.
    EXPECT_EQ(cells(1, 3, 12), "....second..");
    EXPECT_EQ(cells(1, 4, 12), "....      ..");
    // The row opened by the scroll takes the current attribute, 1Fh. Column 11, one past the
    // window, keeps the 07h of mark_screen.
    EXPECT_EQ(attr_at(5, 4), 0x1F);
    EXPECT_EQ(attr_at(11, 4), 0x07);
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 2);
    // A line feed on the bottom row scrolls even with no text behind it, so "second" is gone too.
    // The column was 1 and is kept, which puts X in screen column 5.
    console_write("\nX");
    EXPECT_EQ(cells(1, 3, 12), "....      ..");
    EXPECT_EQ(cells(1, 4, 12), "....X     ..");
    EXPECT_EQ(row_text(2), std::string(80, '.'));
    EXPECT_EQ(row_text(5), std::string(80, '.'));
}

TEST_F(Console, ClearWindowAndClearToEndOfLine) {
    mark_screen();
    ASSERT_TRUE(console_set_window(3, 2, 6, 3));
    console_set_attr(0x2A);
    // Leaves the home position first, so that the homing done by the clear can be seen.
    console_move(2, 2);
    console_clear_window();
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 1);
    EXPECT_EQ(cells(1, 1, 8), "........");
    EXPECT_EQ(cells(1, 2, 8), "..    ..");
    EXPECT_EQ(cells(1, 3, 8), "..    ..");
    EXPECT_EQ(cells(1, 4, 8), "........");
    EXPECT_EQ(attr_at(3, 2), 0x2A);
    EXPECT_EQ(attr_at(7, 2), 0x07);

    // The window ends at column 40, so the clear covers columns 38 to 40 and the dot in column 41
    // survives. Cleared cells take the current attribute and, unlike a window clear, the cursor
    // stays where it was.
    ASSERT_TRUE(console_set_window(1, 1, 40, 25));
    console_move(38, 10);
    console_set_attr(0x30);
    console_clear_eol();
    EXPECT_EQ(cells(36, 10, 6), "..   .");
    EXPECT_EQ(attr_at(40, 10), 0x30);
    EXPECT_EQ(console_column(), 38);
    EXPECT_EQ(console_row(), 10);
}

TEST_F(Console, ColoursChangeTheirBitsOnly) {
    console_set_attr(0x9E);  // blink, blue background, yellow
    // The foreground is the low four bits, the background bits 4 to 6, blink bit 7. Setting the
    // foreground keeps only the background: 9Eh & 70h = 10h, and with 4 that is 14h.
    console_text_color(4);
    EXPECT_EQ(console_attr(), 0x14);  // blink cleared, background kept
    console_set_attr(0x9E);
    // Setting the background replaces bits 4 to 6 alone: 9Eh & 8Fh = 8Eh, and with 60h that is
    // EEh.
    console_text_background(6);
    EXPECT_EQ(console_attr(), 0xEE);  // blink and foreground kept
    console_text_color(15);
    EXPECT_EQ(console_attr(), 0x6F);
}

TEST_F(Console, WriteCellIgnoresWindowAndCursor) {
    ASSERT_TRUE(console_set_window(10, 10, 20, 12));
    console_set_attr(0x1F);
    // Unlike console_write in the last cell, this does not scroll, so Z is still at 80,25
    // afterwards.
    console_write_cell(80, 25, 'Z', 0x4F);
    console_write_cell(1, 1, 'A', 0x70);
    EXPECT_EQ(char_at(80, 25), 'Z');
    EXPECT_EQ(attr_at(80, 25), 0x4F);
    EXPECT_EQ(char_at(1, 1), 'A');
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 1);
    EXPECT_EQ(console_attr(), 0x1F);
    // Off the screen: ignored.
    const ConsoleModel before = console_screen();
    console_write_cell(0, 1, 'Q', 1);
    console_write_cell(81, 1, 'Q', 1);
    console_write_cell(1, 26, 'Q', 1);
    console_write_cell(1, 0, 'Q', 1);
    // Every cell is compared with the copy taken before, since a bad column could land in a
    // neighbour: column 81 of row 1, for example, in the first cell of row 2.
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c) EXPECT_EQ(console_screen().cells[r][c], before.cells[r][c]);
}

TEST_F(Console, EveryChangeIsCounted) {
    // Asks only that the counter rises, so an operation may count more than once. The operations
    // run one after another on the same console, each on the state the last one left.
    const auto check = [](const char* what, auto op) {
        const std::uint64_t before = console_screen().changes;
        op();
        EXPECT_GT(console_screen().changes, before) << what;
    };
    check("write", [] { console_write("a"); });
    check("byte", [] { console_write_byte('a'); });
    // Counts although neither a cell nor the cursor changes.
    check("bell", [] { console_write("\a"); });
    check("move", [] { console_move(3, 3); });
    check("window", [] { console_set_window(2, 2, 9, 9); });
    check("clear", [] { console_clear_window(); });
    check("eol", [] { console_clear_eol(); });
    check("colour", [] { console_text_color(3); });
    check("background", [] { console_text_background(3); });
    check("attr", [] { console_set_attr(0x12); });
    check("cell", [] { console_write_cell(1, 1, 'x', 7); });
    check("shape", [] { console_cursor_shape(0, 7); });
    // Comes last on purpose: twelve changes have been counted by now, so a reset that set the
    // counter back to zero would fail.
    check("reset", [] { console_reset(); });
}

TEST_F(Console, LongOutputShowsProgressInOneCallOrMany) {
    const int before = keyboard.refreshes;
    console_write(std::string(20000, 'x'));
    EXPECT_GE(keyboard.refreshes, before + 1);
    const int mid = keyboard.refreshes;
    // Each call brings a single byte, so the decision to refresh has to span calls. Fewer than 100
    // refreshes for 20000 bytes means more than 200 bytes for each on average.
    for (int i = 0; i < 20000; ++i) console_write_byte('y');
    EXPECT_GE(keyboard.refreshes, mid + 1);
    // ...but not once per byte.
    EXPECT_LT(keyboard.refreshes, mid + 100);
}

TEST_F(Console, DeviceCalls) {
    console_cursor_shape(0, 7);
    EXPECT_EQ(keyboard.cursor_start, 0);
    EXPECT_EQ(keyboard.cursor_end, 7);
    EXPECT_EQ(console_screen().cursor_start, 0);
    console_tone(800);
    console_no_tone();
    console_delay(250);
    EXPECT_EQ(keyboard.sounds, (std::vector<std::string>{"tone 800", "no_tone", "delay 250"}));
    const int before = keyboard.refreshes;
    console_refresh();
    EXPECT_EQ(keyboard.refreshes, before + 1);
}

TEST_F(Console, ExtendedKeysComeAsZeroThenScanCode) {
    EXPECT_FALSE(console_key_waiting());
    keyboard.alt(46);
    keyboard.type("a");
    EXPECT_TRUE(console_key_waiting());
    EXPECT_EQ(console_read_key(), 0);
    // One extended key takes two reads. After the zero, its second half must still count as
    // waiting, or a caller that polls before reading would miss it.
    EXPECT_TRUE(console_key_waiting());
    EXPECT_EQ(console_read_key(), 46);
    EXPECT_EQ(console_read_key(), 'a');
    EXPECT_FALSE(console_key_waiting());
}

TEST_F(Console, ReadLineEditsAndEchoes) {
    struct Case {
        const char* name;
        std::string keys;
        std::string line;
        std::string shown;  // row 1 afterwards, trimmed
    };
    // The extended keys case needs its length for the zeros inside, and its literal is split
    // because \x48b would be read as one hex escape. 48h and 2Eh are printable, so dropping only
    // the zeros would leave "H" and "." in the line.
    const Case cases[] = {
        {"plain", "Joe Caller\r", "Joe Caller", "Joe Caller"},
        {"backspace", "ab\bc\r", "ac", "ac"},
        {"backspace on empty", "\b\bok\r", "ok", "ok"},
        {"all erased", "xy\b\b\r", "", ""},
        {"extended keys ignored", std::string("a\0\x48" "b\0\x2e\r", 7), "ab", "ab"},
        {"other control keys ignored", "a\x1b\tb\r", "ab", "ab"},
        {"cp437 letters kept", "\x84t\r", "\x84t", "\x84t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_reset();
        keyboard.type(c.keys);
        // Old content shows that the line is replaced, not added to.
        Text line("old");
        console_read_line(line);
        EXPECT_EQ(line.str(), c.line);
        std::string row = row_text(1);
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole row is
        // erased. The "all erased" case depends on this.
        row.erase(row.find_last_not_of(' ') + 1);
        EXPECT_EQ(row, c.shown);
        EXPECT_EQ(console_row(), 2);
        EXPECT_EQ(console_column(), 1);
        EXPECT_TRUE(keyboard.keys.empty());
    }
}

TEST_F(Console, ReadLineTakesAtMost126Characters) {
    // Characters 127 to 130 are dropped, so the backspace removes the 126th and "!" takes its
    // place. On screen that is 80 on row 1, then 45 and "!" on row 2; the dropped keys are not
    // echoed.
    keyboard.type(std::string(130, 'k') + "\b!\r");
    Text line;
    console_read_line(line);
    EXPECT_EQ(line.str(), std::string(125, 'k') + "!");
    EXPECT_EQ(row_text(1), std::string(80, 'k'));
    EXPECT_EQ(row_text(2).substr(0, 47), std::string(45, 'k') + "! ");
}

TEST_F(Console, BreakEndsOutputAndKeyReads) {
    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have different types and could not share one list.
    const auto ops = {
        +[] { console_write("x"); },
        +[] { console_write_byte('x'); },
        +[] { (void)console_key_waiting(); },
        +[] { (void)console_read_key(); },
    };
    for (auto op : ops) {
        // Set for each operation anew, so none depends on whether the one before left the flag
        // standing.
        door_break_pending = 1;
        EXPECT_EQ(run_to_end(op), 255);
    }
}

TEST_F(Console, WithoutADeviceTheModelStillWorks) {
    door_platform.console = nullptr;
    console_write("hi\a");
    console_cursor_shape(1, 2);
    console_tone(440);
    console_no_tone();
    console_delay(1000);
    console_refresh();
    EXPECT_EQ(cells(1, 1, 3), "hi ");
    EXPECT_FALSE(console_key_waiting());
    // With no device a read gives Enter at once, although no key was reported as waiting. That is
    // what lets console_read_line return with an empty line instead of waiting for input.
    EXPECT_EQ(console_read_key(), 13);
    Text line("x");
    console_read_line(line);
    EXPECT_TRUE(line.empty());
}

}  // namespace
