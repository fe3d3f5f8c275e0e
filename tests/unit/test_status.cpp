// SPDX-License-Identifier: MIT
// Minutes left, the status bar cells and the time limit, driven by a fake clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/console.h"
#include "door/input.h"
#include "door/limits.h"
#include "door/session.h"
#include "door/status.h"
#include "support/fakes.h"

namespace {

// A cell's attribute is its foreground plus 16 times its background, so 14 on 5 gives 0x5E. SetUp
// puts the same 14 and 5 into the session's status colours, so a change here has to be made there
// as well.
constexpr std::uint8_t bar_attr = 14 + 16 * 5;  // yellow on magenta
constexpr std::uint8_t dot_attr = 3 + 16 * 5;   // cyan on magenta
// Expected on the local screen and in the log, while the time-limit tests check that it is absent
// from everything sent to the caller.
constexpr std::string_view timeout_message = "Your ran outta time!";
// What the caller receives at a time-out, after the cursor's line: the time-up line, then the
// line end, then (with the exit handler) the colour reset.
constexpr std::string_view time_up_line = "\r\nYour time is up.  Returning you to the BBS...";
// The form for a caller with ANSI graphics: bright red is switched on between the line end and the
// text.
constexpr std::string_view time_up_line_ansi = "\r\n\x1b[1;31mYour time is up.  Returning you to the BBS...";

// Rows count from 1 here and from 0 in the cell array. The characters are raw screen codes, so the
// bar's dot compares as the single byte 0xFA.
std::string row_chars(int row) {
    std::string s;
    for (const Cell& c : console_screen().cells[row - 1]) s.push_back(static_cast<char>(c.ch));
    return s;
}

// The column counts from 1 as well. A slice that runs past column 80 comes back shorter instead of
// going on into the next row.
std::string row_slice(int row, int column, std::size_t n) {
    return row_chars(row).substr(static_cast<std::size_t>(column - 1), n);
}

// Looks at one row at a time, so a message that wrapped over a row's end would not be found.
bool screen_contains(std::string_view s) {
    for (int r = 1; r <= screen_rows; ++r)
        if (row_chars(r).find(s) != std::string::npos) return true;
    return false;
}

class StatusTest : public DoorTest {
protected:
    // The base fixture is set up first and its session then adjusted. With status_redraw set, a
    // test's first refresh draws the whole bar and not just the minutes.
    void SetUp() override {
        DoorTest::SetUp();
        session.status_fore = 14;
        session.status_back = 5;
        session.node = 1;
        session.user_name = "John Doe";
        session.status_redraw = true;
        session.local_mode = true;
        start_at(12, 0, 0);
    }
    // The clock has to be set before door_mark_start, which takes the session's start time from
    // it. The checks here stop a wrong start time from showing up later as a wrong count of
    // minutes.
    void start_at(int h, int m, int s, int hundredths = 0) {
        clock.set(h, m, s, hundredths);
        door_mark_start();
        EXPECT_EQ(session.start_hour, h);
        EXPECT_EQ(session.start_minute, m);
        EXPECT_EQ(session.start_second, s);
    }
    // The minutes field is the last eight cells of the bar, columns 73 to 80, trailing blanks
    // included.
    std::string minutes_cells() { return row_slice(25, 73, 8); }
};

TEST(ElapsedTime, CountsFromStartAcrossOneMidnight) {
    // The time now, the start time, then the elapsed time expected.
    struct Case {
        int h, m, s, sh, sm, ss;
        std::uint16_t hours, minutes, seconds;
    };
    const Case cases[] = {
        {12, 0, 0, 12, 0, 0, 0, 0, 0},
        {12, 1, 29, 12, 0, 30, 0, 0, 59},
        {12, 1, 30, 12, 0, 30, 0, 1, 0},
        {13, 25, 7, 10, 0, 0, 3, 25, 7},
        {0, 10, 0, 23, 50, 0, 0, 20, 0},   // the day turned once
        {11, 59, 0, 12, 0, 0, 23, 59, 0},  // an earlier hour always reads as the next day
        {12, 0, 10, 12, 0, 30, 0, 0, 0},   // clock set back within the hour: nothing elapsed
    };
    for (const Case& c : cases) {
        // 99 is not expected in any row, so an output that elapsed_time leaves unset shows up even
        // where the right answer is 0.
        std::uint16_t h = 99, m = 99, s = 99;
        elapsed_time(c.h, c.m, c.s, c.sh, c.sm, c.ss, h, m, s);
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s << " from " << c.sh
                                        << ":" << c.sm << ":" << c.ss);
        EXPECT_EQ(h, c.hours);
        EXPECT_EQ(m, c.minutes);
        EXPECT_EQ(s, c.seconds);
    }
}

// From 23:50 to 00:10 is 20 minutes, which leaves 40 of the 60.
TEST_F(StatusTest, MidnightCase) {
    start_at(23, 50, 0);
    session.time_limit = 60;
    clock.set(0, 10, 0);
    EXPECT_EQ(minutes_left(), 40);
    update_status_line();
    EXPECT_EQ(minutes_cells(), "40 mins ");
}

TEST_F(StatusTest, MinutesDropAtFullMinutesFromTheStartSecond) {
    start_at(12, 0, 45);
    session.time_limit = 10;
    clock.set(12, 1, 0);  // the clock's minute turned, but no full minute has passed
    EXPECT_EQ(minutes_left(), 10);
    clock.set(12, 1, 44, 99);
    EXPECT_EQ(minutes_left(), 10);
    clock.set(12, 1, 45);
    EXPECT_EQ(minutes_left(), 9);
    // 12:00:45 to 14:10:44 is 2 h 9 min 59 s, one second short of 130 minutes, so 129 are counted
    // and the result is -119.
    clock.set(14, 10, 44);
    EXPECT_EQ(minutes_left(), 10 - 129);  // below zero once used up
}

// The clock stands still at the start time, so the minutes left equal the limit. Three digits
// touch the unit, shorter numbers get one space before it, and blanks fill the field up to eight
// cells.
TEST_F(StatusTest, MinutesTextAndItsUnit) {
    const struct {
        std::int16_t limit;
        const char* cells;
    } cases[] = {
        {999, "999mins "}, {100, "100mins "}, {99, "99 mins "}, {9, "9 mins  "}, {1, "1 mins  "},
    };
    // Only the first pass draws the full bar. The later ones go through the refresh of the minutes
    // alone, which has to overwrite the longer text before it.
    for (const auto& c : cases) {
        session.time_limit = c.limit;
        update_status_line();
        EXPECT_EQ(minutes_cells(), c.cells) << c.limit;
        for (int col = 73; col <= 80; ++col) EXPECT_EQ(attr_at(col, 25), bar_attr) << col;
    }
}

TEST_F(StatusTest, ShortenedMinutesTextLeavesNoStaleCells) {
    session.time_limit = 100;
    update_status_line();
    EXPECT_EQ(minutes_cells(), "100mins ");
    clock.advance_ms(60'000);
    update_status_line();
    EXPECT_EQ(minutes_cells(), "99 mins ");
    // One minute has already passed, so a limit of 11 shows as 10. The next minute takes the
    // number from two digits to one.
    session.time_limit = 11;
    update_status_line();
    EXPECT_EQ(minutes_cells(), "10 mins ");
    clock.advance_ms(60'000);
    update_status_line();
    EXPECT_EQ(minutes_cells(), "9 mins  ");
}

TEST_F(StatusTest, FullBarCellsForAShortName) {
    session.time_limit = 45;
    update_status_line();
    // The name starts in column 12 and its 8 letters plus 23 blanks reach column 42. The
    // separators then stand in columns 43 to 45 and 59 to 61, and the minutes begin in column 73.
    const std::string expected = std::string(" Node #1 \xFA John Doe") + std::string(23, ' ') +
                                 " \xFA ALT-C to Chat \xFA Time Left: 45 mins ";
    ASSERT_EQ(expected.size(), 80u);
    EXPECT_EQ(row_text(25), expected);
    for (int col = 1; col <= 80; ++col) {
        // The first dot colours only its own cell, column 10. The other two are drawn with the
        // blanks around them, three cells each in the dot's colour.
        const bool dot = col == 10 || (col >= 43 && col <= 45) || (col >= 59 && col <= 61);
        EXPECT_EQ(attr_at(col, 25), dot ? dot_attr : bar_attr) << "column " << col;
    }
    EXPECT_FALSE(session.status_redraw);
}

TEST_F(StatusTest, LongNamesAreOverwrittenAndNeverPassTheLastCell) {
    const std::string name40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    session.user_name = Text(name40);
    session.time_limit = 45;
    update_status_line();
    // 40 letters from column 12 would reach column 51. The separator and the chat hint are drawn
    // after the name, so its first 31 letters remain.
    EXPECT_EQ(row_slice(25, 12, 31), name40.substr(0, 31));
    EXPECT_EQ(row_slice(25, 43, 16), " \xFA ALT-C to Chat");

    // A 255-character name reaches past column 80 of the last row: cut at the last cell, and the
    // rest of the screen keeps what it had.
    console_reset();
    // A mark in the top left corner, where text running off the last cell would land if it wrapped
    // round to the start of the screen.
    console_write_cell(1, 1, 'X', 0x1F);
    const ConsoleModel before = console_screen();
    session.user_name = Text(std::string(255, 'n'));
    // The refresh above cleared the flag, and without setting it again the new name would not be
    // drawn.
    session.status_redraw = true;
    update_status_line();
    EXPECT_EQ(row_slice(25, 12, 31), std::string(31, 'n'));
    EXPECT_EQ(row_slice(25, 62, 19), "Time Left:n45 mins ");  // column 72 is the name's
    // Compares rows 1 to 24 only, because row 25 is the bar itself and is meant to change.
    for (int r = 0; r < screen_rows - 1; ++r)
        for (int c = 0; c < screen_cols; ++c)
            ASSERT_EQ(console_screen().cells[r][c], before.cells[r][c]) << "row " << r + 1 << " col " << c + 1;
}

// The text " Node #123" fills columns 1 to 10 and the dot is then written over column 10, so the 3
// is lost.
TEST_F(StatusTest, ThreeDigitNodeLosesItsLastDigitUnderTheDot) {
    session.node = 123;
    session.time_limit = 45;
    update_status_line();
    EXPECT_EQ(row_slice(25, 1, 12), " Node #12\xFA J");
    EXPECT_EQ(attr_at(9, 25), bar_attr);
    EXPECT_EQ(attr_at(10, 25), dot_attr);
}

TEST_F(StatusTest, BarLeavesCursorWindowAndColoursAlone) {
    // The window ends at row 24, so the bar has to be written outside it without moving the
    // window, the cursor or the current colour.
    console_set_window(1, 1, 80, 24);
    console_move(5, 7);
    console_set_attr(0x1E);
    const ConsoleModel before = console_screen();
    session.time_limit = 45;
    update_status_line();
    EXPECT_EQ(console_screen().cur_x, before.cur_x);
    EXPECT_EQ(console_screen().cur_y, before.cur_y);
    EXPECT_EQ(console_screen().attr, before.attr);
    EXPECT_EQ(console_screen().win_top, before.win_top);
    EXPECT_EQ(console_screen().win_bottom, before.win_bottom);
    EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(StatusTest, LaterRefreshesRewriteOnlyTheMinutes) {
    session.time_limit = 45;
    update_status_line();
    // A foreign character inside the name field and a changed node number both show whether
    // anything but the minutes is drawn again.
    console_write_cell(20, 25, 'Z', 0x07);
    session.node = 7;
    clock.advance_ms(5 * 60'000);
    update_status_line();
    EXPECT_EQ(char_at(20, 25), 'Z');
    EXPECT_EQ(char_at(8, 25), '1');
    EXPECT_EQ(minutes_cells(), "40 mins ");
}

TEST_F(StatusTest, PutStatusTextRunsOnIntoTheNextRowButStopsAtTheScreenEnd) {
    // Columns 75 to 80 take six letters and the other four start row 25. Colours 15 and 1 give the
    // attribute 15 + 16 * 1 = 0x1F.
    put_status_text(75, 24, "ABCDEFGHIJ", 15, 1);
    EXPECT_EQ(row_slice(24, 75, 6), "ABCDEF");
    EXPECT_EQ(row_slice(25, 1, 4), "GHIJ");
    EXPECT_EQ(attr_at(2, 25), 0x1F);

    const ConsoleModel before = console_screen();
    // Three letters fit in the last row. The rest are dropped and do not appear in row 1.
    put_status_text(78, 25, "abcdefgh", 14, 5);
    EXPECT_EQ(row_slice(25, 78, 3), "abc");
    EXPECT_EQ(console_screen().cells[0][0], before.cells[0][0]);
    EXPECT_EQ(console_screen().cur_x, before.cur_x);
}

TEST_F(StatusTest, NormalCursorIsScanLinesSixToSeven) {
    normal_cursor();
    EXPECT_EQ(keyboard.cursor_start, 6);
    EXPECT_EQ(keyboard.cursor_end, 7);
}

TEST_F(StatusTest, TimeOutWhenNoWholeMinuteIsLeft) {
    session.local_mode = false;
    session.time_limit = 3;
    // One millisecond short of three minutes: two whole minutes have passed, one is left, and
    // run_to_end gives -1 because the refresh returned. The next millisecond brings the count to 0
    // and ends the door.
    clock.advance_ms(2 * 60'000 + 59'999);
    EXPECT_EQ(run_to_end(update_status_line), -1);
    clock.advance_ms(1);
    EXPECT_EQ(run_to_end(update_status_line), exit_normal);
    EXPECT_EQ(minutes_cells(), "0 mins  ");
    EXPECT_TRUE(screen_contains(timeout_message));
    EXPECT_EQ(keyboard.cursor_start, 6);
    // No exit handler installed here: the time-up line (ASCII) and door_newline.
    EXPECT_EQ(fossil.sent, std::string(time_up_line) + "\r\n");
}

// A whole session started from AD.CFG and DOOR.SYS, so the exit handler is the real one.
class TimeLimitTest : public DoorTest {
protected:
    TempDir dir;

    // Writes both files, then starts the door on them. Of the 20 DOOR.SYS lines only the port,
    // speed, name, minutes and graphics mode carry a value, and the others are "0". The
    // configuration name is set between door_defaults and door_start.
    void start_session(int minutes) {
        dir.write("AD.CFG", "Test BBS\r\nSam Sysop\r\nDOOR.SYS\r\n0\r\n");
        std::string door_sys;
        for (int line = 1; line <= 20; ++line) {
            switch (line) {
            case 1: door_sys += "COM1:"; break;
            case 5: door_sys += "38400"; break;
            case 10: door_sys += "Jane Caller"; break;
            case 19: door_sys += std::to_string(minutes); break;
            case 20: door_sys += "GR"; break;
            default: door_sys += "0"; break;
            }
            door_sys += "\r\n";
        }
        dir.write("DOOR.SYS", door_sys);
        door_defaults();
        session.config_file_name = "AD.CFG";
        door_start();
    }

    // What the caller received after the mark, and that the door ended as a time-out.
    void expect_timed_out(std::size_t sent_mark) {
        // The mark leaves out what was sent earlier, so the closing bytes can be compared exactly.
        // The search for the local message covers the whole session.
        EXPECT_EQ(end.codes, std::vector<int>{exit_normal});
        EXPECT_EQ(fossil.sent.substr(sent_mark), std::string(time_up_line_ansi) + "\r\n\x1b[0m");
        EXPECT_EQ(fossil.sent.find(timeout_message), std::string::npos);
        EXPECT_TRUE(screen_contains(timeout_message));
        EXPECT_EQ(end.logged, std::vector<std::string>{std::string(timeout_message)});
        EXPECT_EQ(keyboard.cursor_start, 6);
        EXPECT_EQ(keyboard.cursor_end, 7);
    }
};

TEST_F(TimeLimitTest, NoTimeLeftEndsAtTheLastStepOfStart) {
    // door_start itself ends the door here, so the start has to run inside run_to_end.
    EXPECT_EQ(run_to_end([&] { start_session(0); }), exit_normal);
    // The ANSI colours of the start, then the time-up line, the line end and the exit handler's reset.
    EXPECT_EQ(fossil.sent, "\x1b[1;33m\x1b[40m" + std::string(time_up_line_ansi) + "\r\n\x1b[0m");
    EXPECT_TRUE(screen_contains(timeout_message));
    EXPECT_EQ(row_slice(25, 62, 19), "Time Left: 0 mins  ");
}

TEST_F(TimeLimitTest, NegativeTimeLimitEndsAtStartToo) {
    // A limit below zero counts as used up, and the bar still shows it with its sign.
    EXPECT_EQ(run_to_end([&] { start_session(-5); }), exit_normal);
    EXPECT_EQ(row_slice(25, 73, 8), "-5 mins ");
}

TEST_F(TimeLimitTest, TimeOutInsideAKeyWaitingLoop) {
    start_session(1);
    const std::size_t mark = fossil.sent.size();
    multitask.idle_ms = 30'000;  // each release lets half a minute pass
    // Counts only the calls that returned. The 10000th ends the door from inside key_waiting,
    // which is why 9999 is expected.
    long calls = 0;
    EXPECT_EQ(run_to_end([&] {
                  while (!key_waiting()) ++calls;
              }),
              exit_normal);
    // Releases at calls 500 and 5000 pass the minute; the refresh at call 10000 ends the door.
    EXPECT_EQ(calls, 9999);
    expect_timed_out(mark);
}

TEST_F(TimeLimitTest, TimeOutInsideWaitKey) {
    start_session(1);
    const std::size_t mark = fossil.sent.size();
    multitask.idle_ms = 2'000;  // 40 releases in 4000 passes: 80 s before the refresh
    std::uint8_t key = 0;
    EXPECT_EQ(run_to_end([&] { wait_key(key); }), exit_normal);
    // The minute is used up after 30 releases of 2 s each, but the door ends only at the next
    // refresh, ten releases later.
    EXPECT_EQ(multitask.idles, 40);
    expect_timed_out(mark);
}

TEST_F(TimeLimitTest, TimeOutInsideReadLine) {
    start_session(1);
    multitask.idle_ms = 2'000;
    keyboard.type("ab");
    const std::size_t mark = fossil.sent.size();
    Text line;
    EXPECT_EQ(run_to_end([&] { read_line(line); }), exit_normal);
    EXPECT_EQ(fossil.sent.substr(mark, 2), "ab");
    // The two typed letters were echoed to the caller first, so the closing bytes begin two places
    // after the mark.
    expect_timed_out(mark + 2);
}

}  // namespace
