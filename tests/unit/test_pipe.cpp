// SPDX-License-Identifier: MIT
#include <string>

#include "door/output.h"
#include "door/pipe.h"
#include "support/fakes.h"

namespace {

// Sends pipe-coded text through write_pipe and writeln_pipe, then checks the bytes the caller
// receives and the characters, colours and row of the local screen. The fixture turns ANSI on
// after the base set-up, since with it off the codes send nothing. The cases separate codes that
// become a colour sequence, codes that vanish and bars that stay ordinary text.
class Pipe : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        session.ansi_enabled = true;
    }
};

const std::string esc = "\x1b[";

struct PipeCase {
    const char* text;
    std::string sent;  // what the caller receives
};

TEST_F(Pipe, CodesAndOrdinaryCharacters) {
    // A lone digit counts only at the end of the text: "ab|4" sets red, "|4x" stays as it is. In
    // "||01A" the first bar is text, because "|0" is no number, and the second starts the code.
    const PipeCase cases[] = {
        {"|09Hello", esc + "1;34mHello"},
        {"|16|14Hi", esc + "40m" + esc + "1;33mHi"},
        {"|00x", "x"},
        {"|24x", "x"},
        {"|99x", "x"},
        {"|15|23", esc + "1;37m" + esc + "47m"},
        {"|", "|"},
        {"a|", "a|"},
        {"|abc", "|abc"},
        {"x|yz", "x|yz"},
        {"||01A", "|" + esc + "0;34mA"},
        {"|4x", "|4x"},
        {"ab|4", "ab" + esc + "0;31m"},
        {"| 7x", esc + "0;37mx"},
        {"|+7x", esc + "0;37mx"},
        {"|$Ax", esc + "1;32mx"},
        {"|-3x", "x"},
        {"| x", "| x"},
        {"|+x", "|+x"},
        {"|$", "|$"},
        {"|1 ", "|1 "},
        {"|007", "7"},
        {"|||", "|||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        fossil.sent.clear();
        fossil.calls.clear();
        write_pipe(c.text);
        EXPECT_EQ(fossil.sent, c.sent);
    }
}

TEST_F(Pipe, EveryCharacterIsItsOwnWrite) {
    // One transmit per byte either way; the colour arrives between the characters.
    write_pipe("ab|12c");
    // Colour 12 is 8 + 4: the 8 becomes the bold 1, and PC red 4 is ANSI red 1.
    EXPECT_EQ(fossil.sent, "ab" + esc + "1;31mc");
    EXPECT_EQ(session.fore_color, 12);
    EXPECT_EQ(char_at(3, 1), 'c');
    EXPECT_EQ(attr_at(2, 1), 0x07);
    EXPECT_EQ(attr_at(3, 1), 0x0C);
}

TEST_F(Pipe, BackgroundCodesSetTheLocalBackground) {
    write_pipe("|20|14Z");
    EXPECT_EQ(session.back_color, 4);
    EXPECT_EQ(session.fore_color, 14);
    // Code 20 is background 20 - 16 = 4, so the attribute is 4 * 16 + 14 = 0x4E.
    EXPECT_EQ(attr_at(1, 1), 0x4E);
}

TEST_F(Pipe, A255CharacterTextEndingInABar) {
    const std::string body(254, 'q');
    write_pipe(Text(body + "|"));
    EXPECT_EQ(fossil.sent, body + "|");
}

TEST_F(Pipe, A255CharacterTextEndingInACode) {
    const std::string body(252, 'q');
    write_pipe(Text(body + "|14"));
    EXPECT_EQ(fossil.sent, body + esc + "1;33m");
    write_pipe(Text(std::string(253, 'q') + "|7"));
    EXPECT_EQ(session.fore_color, 7);
}

TEST_F(Pipe, WithoutAnsiTheCodesVanish) {
    session.ansi_enabled = false;
    writeln_pipe("|12File: |11x |12Missing!");
    EXPECT_EQ(fossil.sent, "File: x Missing!\r\n");
    EXPECT_EQ(attr_at(1, 1), 0x07);
    EXPECT_EQ(console_row(), 2);
}

TEST_F(Pipe, LocalModeShowsTheColoursLocally) {
    session.local_mode = true;
    writeln_pipe("|09Running door locally|11....");
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(row_text(1).substr(0, 26), "Running door locally....  ");
    EXPECT_EQ(attr_at(1, 1), 0x09);
    // "Running door locally" fills 20 columns, so column 21 holds the first dot.
    EXPECT_EQ(attr_at(21, 1), 0x0B);
    EXPECT_EQ(console_row(), 2);
}

}  // namespace
