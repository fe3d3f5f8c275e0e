// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "door/text.h"
#include "support/fakes.h"

namespace {

// One row checked against both is_number and read_number. Rows that are not valid carry the value
// 0, because read_number is run on them too and must answer 0 for text it rejects.
struct NumberCase {
    const char* text;
    bool valid;
    std::int32_t value;
};

// Leading spaces are skipped, but a tab, a trailing space or a space after the sign or the $ makes
// the text invalid. The range is that of a signed 32-bit number after the sign is applied, so
// -$80000000 is accepted while $80000000 is one too large. The lowest value is written as
// -2147483647 - 1 because 2147483648 does not fit an int literal.
constexpr NumberCase number_cases[] = {
    {"0", true, 0},
    {"123", true, 123},
    {"   42", true, 42},
    {"+7", true, 7},
    {"-3", true, -3},
    {" -5", true, -5},
    {"007", true, 7},
    {"000000000000000000000000012", true, 12},
    {"$A", true, 10},
    {"$ff", true, 255},
    {"$7FFFFFFF", true, 2147483647},
    {"-$10", true, -16},
    {"+$A", true, 10},
    {"-$80000000", true, -2147483647 - 1},
    {"2147483647", true, 2147483647},
    {"-2147483648", true, -2147483647 - 1},
    {"115200", true, 115200},
    {"", false, 0},
    {" ", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"-$", false, 0},
    {"12 ", false, 0},
    {"12x", false, 0},
    {"1-", false, 0},
    {"--1", false, 0},
    {"- 5", false, 0},
    {"$ A", false, 0},
    {"$G", false, 0},
    {"\t5", false, 0},
    {"1.5", false, 0},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"$80000000", false, 0},
    {"$FFFFFFFF", false, 0},
    {"99999999999999999999999", false, 0},
};

TEST(NumberReading, TableOfCases) {
    for (const auto& c : number_cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(is_number(c.text), c.valid);
        EXPECT_EQ(read_number(c.text), c.value);
        // The same text held in a Text must read the same as the plain C string above.
        EXPECT_EQ(read_number(Text(c.text)), c.value);
    }
}

TEST(NumberReading, NarrowFieldsKeepTheLowBits) {
    // 115200 is 65536 + 49664, so a 16-bit field keeps 49664.
    EXPECT_EQ(static_cast<std::uint16_t>(read_number("115200")), 49664);
}

TEST(NumberReading, StopsAtTheEndOfTheView) {
    const std::string s = "12345";
    // The view covers "23" but the bytes behind it are "45", not a terminator. A reader that ran
    // on to the NUL would return 2345.
    EXPECT_EQ(read_number(std::string_view(s).substr(1, 2)), 23);
}

TEST(TextHelpers, UpperText) {
    EXPECT_EQ(upper_text(Text()), Text());
    EXPECT_EQ(upper_text("abc xyz"), "ABC XYZ");
    // Neighbours of a-z, digits, and code page 437 letters stay as they are.
    EXPECT_EQ(upper_text("`{@[09!~ ABZ"), "`{@[09!~ ABZ");
    // Only the final q is an ASCII letter; the three bytes above 0x7F must pass through unchanged.
    EXPECT_EQ(upper_text("\x84\x81\xA4q"), "\x84\x81\xA4Q");
    // 255 characters is the most a Text holds, so the last position is converted as well.
    const Text long_text(std::string(255, 'a'));
    const Text up = upper_text(long_text);
    EXPECT_EQ(up.size(), 255u);
    EXPECT_EQ(up, std::string(255, 'A'));
}

TEST(TextHelpers, NumberAndSignedText) {
    EXPECT_EQ(number_text(0), "0");
    EXPECT_EQ(number_text(7), "7");
    EXPECT_EQ(number_text(10), "10");
    EXPECT_EQ(number_text(65535), "65535");
    EXPECT_EQ(signed_text(0), "0");
    EXPECT_EQ(signed_text(-1), "-1");
    EXPECT_EQ(signed_text(999), "999");
    EXPECT_EQ(signed_text(2147483647), "2147483647");
    // The lowest value has no positive counterpart in 32 bits, so simply negating it before
    // producing digits would overflow.
    EXPECT_EQ(signed_text(-2147483647 - 1), "-2147483648");
}

TEST(TextValue, JoiningCutsAt255) {
    Text t(std::string(250, 'x'));
    // Only five of the ten characters fit after 250, so "01234" is kept and the rest is dropped
    // without an error. Positions in at() count from 1, which makes 255 the last one, holding '4'.
    t += "0123456789";
    EXPECT_EQ(t.size(), 255u);
    EXPECT_EQ(t.at(255), '4');
    EXPECT_EQ((Text("ab") + "cd"), "abcd");
}

// The relative names in these tests resolve inside the temporary directory, so it has to be the
// current directory while a test runs.
class TextFiles : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(TextFiles, DosPathMatchesEachComponentIgnoringCase) {
    dir.write("main.ans", "m");
    std::filesystem::create_directories(dir.path + "/Node1/Sub");
    dir.write("Node1/Sub/DOOR.SYS", "d");

    EXPECT_EQ(dos_path("main.ans"), "main.ans");
    EXPECT_EQ(dos_path("MAIN.ANS"), "main.ans");
    EXPECT_EQ(dos_path("Main.Ans"), "main.ans");
    EXPECT_EQ(dos_path("NODE1\\SUB\\door.sys"), "Node1/Sub/DOOR.SYS");
    EXPECT_EQ(dos_path("node1/sub/Door.Sys"), "Node1/Sub/DOOR.SYS");
    // A doubled separator counts as one and a trailing one is dropped.
    EXPECT_EQ(dos_path("NODE1\\\\SUB\\"), "Node1/Sub");
    // The . and .. components are kept as written, not folded away; only the names around them are
    // matched.
    EXPECT_EQ(dos_path(".\\NODE1\\..\\MAIN.ANS"), "./Node1/../main.ans");
}

TEST_F(TextFiles, DosPathAbsolutePathsMatchTheirComponentsToo) {
    dir.write("ad.cfg", "x");
    std::string upper = upper_text(Text(dir.path)).str();
    // upper_text works on a Text, which cuts at 255, so a very long temporary path would spoil the
    // comparison below.
    ASSERT_LT(dir.path.size(), 200u);
    for (char& c : upper)
        if (c == '/') c = '\\';
    EXPECT_EQ(dos_path(upper + "\\AD.CFG"), dir.path + "/ad.cfg");
    EXPECT_EQ(dos_path(dir.path + "/AD.CFG"), dir.path + "/ad.cfg");
}

TEST_F(TextFiles, DosPathExactMatchComesFirst) {
    // The three names must be able to exist side by side, so this test needs a case-sensitive file
    // system.
    dir.write("ad.cfg", "lower");
    dir.write("AD.CFG", "upper");
    dir.write("Ad.cfg", "mixed");
    EXPECT_EQ(dos_path("ad.cfg"), "ad.cfg");
    EXPECT_EQ(dos_path("AD.CFG"), "AD.CFG");
    EXPECT_EQ(dos_path("Ad.cfg"), "Ad.cfg");
    // No exact match: the choice among the variants does not depend on directory order.
    EXPECT_EQ(dos_path("aD.CfG"), "AD.CFG");
}

TEST_F(TextFiles, DosPathNothingMatches) {
    dir.write("main.ans", "m");
    EXPECT_EQ(dos_path(""), "");
    EXPECT_EQ(dos_path("MAIN.AN"), "");
    EXPECT_EQ(dos_path("MAIN.ANSI"), "");
    EXPECT_EQ(dos_path("NODIR\\MAIN.ANS"), "");
    EXPECT_EQ(dos_path("MAIN.ANS\\X"), "");
    EXPECT_EQ(dos_path("C:\\BBS\\MAIN.ANS"), "");
    // The length 13 takes in the NUL and ".txt" after it. If the name were cut at the NUL it would
    // wrongly match main.ans.
    EXPECT_EQ(dos_path(std::string_view("main.ans\0.txt", 13)), "");
}

// Reads every line of a file holding `bytes`, plus two more past the end.
std::vector<std::string> read_all(const TempDir& dir, std::string_view bytes, std::size_t lines) {
    dir.write("file.txt", bytes);
    TextFile f;
    EXPECT_TRUE(text_open(f, "FILE.TXT"));
    std::vector<std::string> out;
    Text line;
    // The two extra reads show that the end of the file gives empty lines, and keeps giving them
    // on repeated calls.
    for (std::size_t i = 0; i < lines + 2; ++i) {
        text_read_line(f, line);
        out.push_back(line.str());
    }
    text_close(f);
    return out;
}

// The bytes are a std::string so that a case can hold NUL characters; lines lists only what comes
// before the end of the file.
struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST_F(TextFiles, TextFileLines) {
    const std::string x255(255, 'x');
    // LF followed by CR is two line ends, while CR LF is one. Characters past 255 are discarded up
    // to the line end, so the next read starts on the next line, yet a Ctrl-Z within that
    // discarded tail still ends the file. Literals such as "\x1a" "cd" are split because the hex
    // escape would otherwise take in the letters after it.
    const std::vector<LineCase> cases = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"CR", "a\rb\rc", {"a", "b", "c"}},
        {"lone LF", "a\nb\n", {"a", "b"}},
        {"empty lines", "a\n\n\r\n\r\rb", {"a", "", "", "", "", "b"}},
        {"LF then CR", "a\n\rb", {"a", "", "b"}},
        {"CR at the end", "a\r", {"a"}},
        {"no line end", "last", {"last"}},
        {"empty file", "", {}},
        {"Ctrl-Z ends the file", "ab\x1a" "cd\r\nef\r\n", {"ab"}},
        {"Ctrl-Z first", "\x1a" "ab", {}},
        {"Ctrl-Z after CR", "ab\r\x1a" "cd", {"ab"}},
        {"binary bytes kept", std::string("\x00\x01\xff\x80\x1b[0m\r\nz", 11), {std::string("\x00\x01\xff\x80\x1b[0m", 8), "z"}},
        {"exactly 255", x255 + "\r\nnext", {x255, "next"}},
        {"256 cut", x255 + "y\r\nnext", {x255, "next"}},
        {"long line, CR only", std::string(1000, 'x') + "\rnext", {x255, "next"}},
        {"100000-byte line", std::string(100000, 'x') + "\nnext\n", {x255, "next"}},
        {"Ctrl-Z in a cut tail", std::string(300, 'x') + "\x1a\r\nmore", {x255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected = c.lines;
        // Pads with empty strings to the number of reads read_all makes. An empty file counts as
        // one line, so it expects 1 + 2 = 3 empty results.
        expected.resize(std::max<std::size_t>(c.lines.size(), 1) + 2);
        EXPECT_EQ(read_all(dir, c.bytes, std::max<std::size_t>(c.lines.size(), 1)), expected);
    }
}

TEST_F(TextFiles, TextOpenRefusesMissingFilesAndDirectories) {
    TextFile f;
    EXPECT_FALSE(text_open(f, "AD.CFG"));
    // On Linux fopen can open a directory for reading, so a successful open alone does not prove
    // that the name is a file.
    std::filesystem::create_directory(dir.path + "/ad.cfg");
    EXPECT_FALSE(text_open(f, "AD.CFG"));
    EXPECT_EQ(f.file, nullptr);
    // A file that was never opened reads as empty lines and closes quietly.
    Text line("junk");
    text_read_line(f, line);
    EXPECT_TRUE(line.empty());
    text_close(f);
}

TEST_F(TextFiles, TextOpenFindsTheFileInAnyCase) {
    dir.write("Ad.Cfg", "BBS\r\n");
    TextFile f;
    ASSERT_TRUE(text_open(f, "AD.CFG"));
    Text line;
    text_read_line(f, line);
    EXPECT_EQ(line, "BBS");
    text_close(f);
    text_close(f);  // twice is harmless
    // After closing, the object reads like one that was never opened: the old "BBS" is replaced by
    // an empty line.
    text_read_line(f, line);
    EXPECT_TRUE(line.empty());
}

// For reads that end the door instead of returning; run_to_end gives the exit code it ended with.
class TextFileErrors : public DoorTest {
protected:
    TempDir dir;
};

TEST_F(TextFileErrors, ReadErrorIsTheIoErrorStop) {
    // A stream that fails on its first read: a directory opened behind text_open's back.
    std::filesystem::create_directory(dir.path + "/sub");
    TextFile f;
    f.file = std::fopen("sub", "rb");
    ASSERT_NE(f.file, nullptr);
    // Set by hand because text_open is bypassed; the error shown on row 2 must name the file.
    f.path = "sub";
    Text line;
    // The exit code is the errno of the failed read itself.
    EXPECT_EQ(run_to_end([&] { text_read_line(f, line); }), EISDIR);
    EXPECT_NE(row_text(2).find("sub"), std::string::npos);
}

}  // namespace

namespace {

bool hung_up_yes() { return true; }

// An endless line (here /dev/zero under the file's name) is still read a byte at a time, but a
// break or a hang-up ends the door from inside the read, as in the waits.
TEST_F(TextFileErrors, EndlessLineSeesABreakAndAHangUp) {
    if (::access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
    // The device supplies NUL bytes without end, so no CR, LF, Ctrl-Z or end of file ever finishes
    // the line. Only a check made inside the reading loop can stop it.
    std::filesystem::create_symlink("/dev/zero", dir.path + "/AD.CFG");
    Text line;
    {
        TextFile f;
        ASSERT_TRUE(text_open(f, "AD.CFG"));
        // Set before the read starts, so the loop has to notice the flag by itself.
        door_break_pending = 1;
        EXPECT_EQ(run_to_end([&] { text_read_line(f, line); }), exit_break);
    }
    {
        TextFile f;
        ASSERT_TRUE(text_open(f, "AD.CFG"));
        door_platform.hung_up = hung_up_yes;
        // A hang-up ends with exit_normal, unlike the break above, and leaves its message as the
        // last log entry.
        EXPECT_EQ(run_to_end([&] { text_read_line(f, line); }), exit_normal);
        ASSERT_FALSE(end.logged.empty());
        EXPECT_EQ(end.logged.back(), "User Hung up!  Returning to BBS!");
    }
}

}  // namespace
