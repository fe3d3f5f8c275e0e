// SPDX-License-Identifier: MIT
#include <set>
#include <string>
#include <vector>

#include "door/output.h"
#include "support/fakes.h"

namespace {

// Compares what the output routines send to the caller with what they leave on the local console.
// A test calls a routine, then looks at the bytes the fake driver recorded, the emulated screen
// with its cursor, and the colours kept in the session. Many cases run once with ANSI and once
// without, because the two sides can then differ. Bytes and screen contents pile up within a test,
// so the loops clear what they are about to compare.
class Output : public DoorTest {
protected:
    void SetUp() override {
        // The base goes first so that its own set-up cannot overwrite the values below.
        DoorTest::SetUp();
        session.port = 0;
        session.ansi_enabled = true;
        session.fore_color = 7;
        session.back_color = 0;
    }
    // Every driver call made was a transmit.
    bool only_transmits() const {
        // An empty record passes too, so the number of calls has to be checked separately.
        for (auto f : fossil.functions())
            if (f != 0x01) return false;
        return true;
    }
    static std::string trimmed_row(int row) {
        std::string s = row_text(row);
        // On a blank row the search gives npos, and adding 1 wraps it to 0, so the whole string is
        // erased.
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

TEST_F(Output, WriteSendsEveryByteAndAddsNoLineEnd) {
    for (bool ansi_on : {true, false}) {
        SCOPED_TRACE(ansi_on ? "ansi" : "plain");
        console_reset();
        fossil.sent.clear();
        fossil.calls.clear();
        session.ansi_enabled = ansi_on;
        door_write("ab\r\ncd");
        door_write("e");
        EXPECT_EQ(fossil.sent, "ab\r\ncde");
        // Six bytes and then one make seven calls, so each byte is transmitted on its own.
        EXPECT_EQ(fossil.calls.size(), 7u);
        EXPECT_TRUE(only_transmits());
        EXPECT_EQ(trimmed_row(1), "ab");
        EXPECT_EQ(trimmed_row(2), "cde");
        EXPECT_EQ(console_row(), 2);
        EXPECT_EQ(console_column(), 4);
    }
}

TEST_F(Output, PlainLocalOutputShowsEscapesAsCharacters) {
    session.ansi_enabled = false;
    door_write("\x1b[2Jx");
    EXPECT_EQ(trimmed_row(1), "\x1b[2Jx");
    session.ansi_enabled = true;
    door_write("\r\n\x1b[1;31my");
    EXPECT_EQ(trimmed_row(2), "y");
    // ANSI red is 31, but red is 4 in the console's attribute order; bold adds 8, which makes 12.
    EXPECT_EQ(attr_at(1, 2) & 0x0F, 12);
}

TEST_F(Output, WritelnJoinsTheLineEndAndCutsAt255) {
    door_writeln("hi");
    EXPECT_EQ(fossil.sent, "hi\r\n");
    EXPECT_EQ(console_row(), 2);
    EXPECT_EQ(console_column(), 1);

    fossil.sent.clear();
    door_newline();
    EXPECT_EQ(fossil.sent, "\r\n");
    EXPECT_EQ(console_row(), 3);

    // A full text leaves no room for the line end: the caller gets the 255 bytes only, and so does
    // the emulator; plain output still ends the line.
    const std::string full(255, 'z');
    for (bool ansi_on : {true, false}) {
        SCOPED_TRACE(ansi_on ? "ansi" : "plain");
        console_reset();
        fossil.sent.clear();
        session.ansi_enabled = ansi_on;
        door_writeln(Text(full));
        EXPECT_EQ(fossil.sent, full);
        // At 80 columns, 255 characters fill three rows and 15 cells of the fourth, leaving the
        // cursor at column 16. The plain path then still ends the line, which moves it to row 5,
        // column 1.
        EXPECT_EQ(console_row(), ansi_on ? 4 : 5);
        EXPECT_EQ(console_column(), ansi_on ? 16 : 1);
    }
}

TEST_F(Output, ClearScreen) {
    console_write("junk");
    console_set_attr(0x1E);
    door_clear_screen();
    EXPECT_EQ(fossil.sent, "\x1b[2J\x1b[H");  // the cursor home on a VT-style terminal too
    EXPECT_EQ(row_text(1), std::string(80, ' '));
    // The cleared cells take the attribute in force, not the default one.
    EXPECT_EQ(attr_at(1, 1), 0x1E);
    EXPECT_EQ(console_row(), 1);

    // Without ANSI it is one empty line on both sides.
    fossil.sent.clear();
    console_reset();
    console_write("junk");
    session.ansi_enabled = false;
    door_clear_screen();
    EXPECT_EQ(fossil.sent, "\r\n");
    EXPECT_EQ(trimmed_row(1), "junk");
    EXPECT_EQ(console_row(), 2);
    EXPECT_EQ(console_column(), 1);
}

TEST_F(Output, ClearToEndOfLineAlwaysClearsLocally) {
    for (bool ansi_on : {true, false}) {
        SCOPED_TRACE(ansi_on ? "ansi" : "plain");
        console_reset();
        fossil.sent.clear();
        session.ansi_enabled = ansi_on;
        console_write("abcdef");
        // From column 3 on, "cdef" is wiped and "ab" stays.
        console_move(3, 1);
        door_clear_eol();
        // Without ANSI the caller is sent nothing, although the local row is cleared all the same.
        EXPECT_EQ(fossil.sent, ansi_on ? "\x1b[K" : "");
        EXPECT_EQ(trimmed_row(1), "ab");
        EXPECT_EQ(console_column(), 3);
    }
}

TEST_F(Output, ColourSequencesForEveryColour) {
    for (int c = 0; c < 16; ++c) {
        fossil.sent.clear();
        console_set_attr(0xC0);  // blink, red background
        set_fore(static_cast<std::uint8_t>(c));
        // The digit string maps the console's colour order to ANSI's: 1 is blue here and 4 there,
        // so colour 1 sends 0;34 and colour 9 sends 1;34.
        EXPECT_EQ(fossil.sent, std::string("\x1b[") + (c < 8 ? "0;" : "1;") +
                                   std::to_string(30 + "04261537"[c % 8] - '0') + "m");
        EXPECT_EQ(session.fore_color, c);
        // Hex C0 is blink plus background 4. Setting the foreground drops the blink bit and keeps
        // the background, hence 40 with the colour in the low bits.
        EXPECT_EQ(console_attr(), 0x40 | c);
    }
    for (int c = 0; c < 8; ++c) {
        fossil.sent.clear();
        console_set_attr(0x8E);
        set_back(static_cast<std::uint8_t>(c));
        EXPECT_EQ(fossil.sent, "\x1b[" + std::to_string(40 + "04261537"[c] - '0') + "m");
        EXPECT_EQ(session.back_color, c);
        // Setting the background keeps both blink and the foreground: colour 1 turns 8E into 9E.
        EXPECT_EQ(console_attr(), 0x8E | c << 4);
    }
}

TEST_F(Output, ForegroundAfterBackgroundResetsTheCallersBackgroundOnly) {
    set_back(4);
    set_fore(3);
    // The leading 0 of a dark foreground resets all of the caller's attributes, so the red just
    // sent is lost there, while the console and the session still hold 4.
    EXPECT_EQ(fossil.sent, "\x1b[41m\x1b[0;36m");
    EXPECT_EQ(console_attr(), 0x43);
    EXPECT_EQ(session.back_color, 4);
    EXPECT_EQ(session.fore_color, 3);

    fossil.sent.clear();
    set_fore(11);
    EXPECT_EQ(fossil.sent, "\x1b[1;36m");

    fossil.sent.clear();
    set_colors(14, 1);
    // The foreground goes out first; a dark one carries a reset that would undo a background sent
    // before it.
    EXPECT_EQ(fossil.sent, "\x1b[1;33m\x1b[44m");
    EXPECT_EQ(console_attr(), 0x1E);
}

TEST_F(Output, ColoursDoNothingWithoutAnsi) {
    session.ansi_enabled = false;
    session.fore_color = 9;
    session.back_color = 2;
    console_set_attr(0x2A);
    set_fore(4);
    set_back(5);
    set_colors(1, 1);
    // The session colours and the console attribute must stay as they were too, or they would
    // claim colours that were never set.
    EXPECT_EQ(fossil.sent, "");
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(session.fore_color, 9);
    EXPECT_EQ(session.back_color, 2);
    EXPECT_EQ(console_attr(), 0x2A);
}

TEST_F(Output, LocalModeSendsNothingAndShowsEverything) {
    session.local_mode = true;
    for (bool ansi_on : {true, false}) {
        SCOPED_TRACE(ansi_on ? "ansi" : "plain");
        console_reset();
        session.ansi_enabled = ansi_on;
        door_write("one");
        door_writeln("two");
        door_newline();
        set_colors(14, 1);
        door_write("x");
        door_clear_eol();
        write_rainbow("rainbow");
        door_clear_screen();
        door_write("end");
        EXPECT_TRUE(fossil.calls.empty());
        // With ANSI the clear wipes all earlier text. Without it the clear is only a line end, so
        // "onetwo" stays on row 1, door_newline leaves row 2 empty, and "end" lands on row 4.
        if (ansi_on) {
            EXPECT_EQ(trimmed_row(1), "end");
            // The rainbow picks its last colour by chance, so the cell is compared with the
            // session and not with a fixed number.
            EXPECT_EQ(session.fore_color, attr_at(1, 1) & 0x0F);
        } else {
            EXPECT_EQ(trimmed_row(1), "onetwo");
            EXPECT_EQ(trimmed_row(3), "xrainbow");
            EXPECT_EQ(trimmed_row(4), "end");
        }
    }
}

// The colour sequence sent before each character of a rainbow text.
std::vector<int> rainbow_colours(const std::string& sent) {
    std::vector<int> colours;
    for (std::size_t i = 0; i < sent.size();) {
        int found = -1;
        // Each sequence ends in its own "m" and none is the start of another, so at most one
        // colour can match.
        for (int c = 0; c < 16; ++c)
            if (sent.compare(i, fore_sequences[c].size(), fore_sequences[c]) == 0) found = c;
        // Stops at the first mismatch, since -1 must not be used as an index below.
        if (found < 0) {
            ADD_FAILURE() << "no colour before byte " << i;
            return colours;
        }
        colours.push_back(found);
        i += fore_sequences[found].size() + 1;  // and the one character
    }
    return colours;
}

TEST_F(Output, RainbowColoursEachCharacterFromOneToFourteen) {
    const Text text(std::string(255, '*'));
    clock.set(13, 45, 30, 12);
    write_rainbow(text);
    const std::vector<int> first = rainbow_colours(fossil.sent);
    ASSERT_EQ(first.size(), 255u);
    // A smallest value of 1, a largest of 14 and 14 distinct values together prove that every
    // colour in the range occurs and that 0 and 15 do not.
    std::set<int> seen(first.begin(), first.end());
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 14);
    EXPECT_EQ(seen.size(), 14u);
    EXPECT_EQ(session.fore_color, first.back());
    EXPECT_EQ(console_attr() & 0x0F, first.back());
    // Three full rows take 240 of the 255 characters, which leaves 15 for row 4.
    EXPECT_EQ(row_text(4).substr(0, 15), std::string(15, '*'));

    // Seeded at every call: the same hundredth gives the same colours, another one others.
    fossil.sent.clear();
    write_rainbow(text);
    EXPECT_EQ(rainbow_colours(fossil.sent), first);
    fossil.sent.clear();
    // Ten milliseconds move the clock by one hundredth, the smallest step that changes the seed.
    clock.advance_ms(10);
    write_rainbow(text);
    EXPECT_NE(rainbow_colours(fossil.sent), first);
}

TEST_F(Output, RainbowOfNothingAndWithoutAnsi) {
    session.fore_color = 5;
    write_rainbow(Text());
    // An empty text must not even send a colour.
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(session.fore_color, 5);

    session.ansi_enabled = false;
    write_rainbow("Press Any Key");
    EXPECT_EQ(fossil.sent, "Press Any Key");
    EXPECT_EQ(session.fore_color, 5);
    // Without ANSI the text keeps the attribute already in force, on the console as for the
    // caller.
    EXPECT_EQ(attr_at(1, 1), 0x07);
}

}  // namespace
