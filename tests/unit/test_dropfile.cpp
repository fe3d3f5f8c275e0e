// SPDX-License-Identifier: MIT
// The drop-file dispatch and its two readers, over real files in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/session.h"
#include "door/status.h"
#include "door/text.h"
#include "support/fakes.h"

namespace {

// Tests read_door_sys and read_dorinfo directly, then through load_drop_file, which adjusts the
// port and node they leave behind. Most tests start from a complete sample file, change a line or
// two, write it to the temporary directory and compare the global session afterwards. Direct calls
// therefore expect the port as written in the file, while dispatch tests expect it one lower.
// Later groups cover whole board files, the shipped samples, and missing, cut, oversized and
// binary input. The last test carries a stored name on into update_status_line.
std::string join_lines(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
    std::string s;
    for (const auto& l : lines) s += l + std::string(end);
    return s;
}

// A DOOR.SYS with the fields this door reads at their lines; every other line holds a plausible value.
std::vector<std::string> door_sys_lines(std::size_t count = 52) {
    std::vector<std::string> l = {
        "COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Jane Doe",
        "Springfield, IL", "555-555-1212", "555-555-1213", "", "100", "12", "01/01/99", "2700", "45", "GR",
        "24", "N", "1,2,3,4,5,6,7", "7", "12/31/99", "5", "Y", "0", "0", "0",
        "999999", "01/01/99", "C:\\BBS\\", "C:\\BBS\\", "Sysop", "Jane", "00:05", "Y", "Y", "Y",
        "14", "0", "01/01/99", "00:05", "00:05", "32768", "0", "0", "0", "None", "0", "0",
    };
    // A smaller count cuts the file short after that line; one above 52 would add empty lines.
    l.resize(count);
    return l;
}

// The lines that matter are 4 (port), 5 (rate), 7 and 8 (the two parts of the name), 10 (graphics)
// and 12 (minutes). The values differ from those of door_sys_lines, so a test that runs both
// readers can tell their results apart.
std::vector<std::string> dorinfo_lines() {
    return {"The Board", "Ann", "Sysop", "COM2", "19200 BAUD,N,8,1", "0", "John", "Smith", "Springfield, IL",
            "1", "100", "60", ""};
}

// Fixture for the whole file: a temporary directory that lives as long as the test, and node 1, so
// that read_dorinfo looks for DORINFO1.DEF unless a test changes the node.
class DropFileTest : public DoorTest {
protected:
    TempDir dir;

    void SetUp() override {
        DoorTest::SetUp();
        session.node = 1;
    }

    // Both runners return -1 when the reader comes back normally and the exit code when it ends
    // the program, so a test should check this before trusting any session field.
    int run_door_sys() { return run_to_end(read_door_sys); }
    int run_dorinfo() { return run_to_end(read_dorinfo); }

    // Rows count from 1 and are searched one at a time, so text that wraps onto a second row is
    // not found.
    static bool screen_has(std::string_view text) {
        for (int r = 1; r <= screen_rows; ++r)
            if (row_text(r).find(text) != std::string::npos) return true;
        return false;
    }
};

// ---- DOOR.SYS, one line at a time ----------------------------------------------------------------

struct PortCase {
    const char* line;
    std::int16_t port;  // as read, before the dispatch makes it 0-based
    bool local;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class DoorSysPort : public DropFileTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(DoorSysPort, LineOneGivesPortAndMode) {
    auto lines = door_sys_lines();
    lines[0] = GetParam().line;
    dir.write("DOOR.SYS", join_lines(lines));
    ASSERT_EQ(run_door_sys(), -1);
    EXPECT_EQ(session.port, GetParam().port);
    EXPECT_EQ(session.local_mode, GetParam().local);
}

// Zero means local and any other port means remote, even a negative one. The number is cut to 16
// signed bits: 65537 becomes 1, 65536 becomes 0 and so local, and 65535 becomes -1 and so remote.
// COM1: with a space after the colon fails because removing one character still leaves the colon
// behind the digit.
INSTANTIATE_TEST_SUITE_P(Table, DoorSysPort, ::testing::Values(
    PortCase{"COM1:", 1, false}, PortCase{"COM2", 2, false}, PortCase{"COM0:", 0, true},
    PortCase{"COM0", 0, true}, PortCase{"com3:", 3, false},
    // The whole number after COM: neither COM10: nor COM12 is read as COM1 or as local.
    PortCase{"COM10:", 10, false}, PortCase{"COM12", 12, false}, PortCase{"COM255:", 255, false},
    // One character after the number goes (normally the colon); more than that is not a port.
    PortCase{"COM1X", 1, false}, PortCase{"COM1: ", 0, true}, PortCase{"COM10: ", 0, true},
    PortCase{"", 0, true}, PortCase{"COM", 0, true}, PortCase{"COM:", 0, true}, PortCase{"TELNET", 0, true},
    // 16-bit field: low bits kept; past 32 bits the number does not read.
    PortCase{"COM65537:", 1, false}, PortCase{"COM65536:", 0, true}, PortCase{"COM65535:", -1, false},
    PortCase{"COM99999999999:", 0, true}));

// Also used for DORINFO, where the same line number means a different field, so each test maps the
// line to a field itself.
struct FieldCase {
    std::size_t line;     // 1-based
    const char* value;
    // An int can hold both a rate of 65535 and negative minutes, so the comparison needs no
    // narrowing.
    int expected;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << "line " << c.line << " \"" << c.value << '"'; }

class DoorSysNumbers : public DropFileTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(DoorSysNumbers, RateMinutesAndGraphics) {
    auto lines = door_sys_lines();
    lines[GetParam().line - 1] = GetParam().value;
    dir.write("DOOR.SYS", join_lines(lines));
    ASSERT_EQ(run_door_sys(), -1);
    // Any line other than 5 or 19 is compared with the graphics mode, so a row for a new line
    // needs its own branch here.
    const int got = GetParam().line == 5 ? session.baud_rate
                  : GetParam().line == 19 ? session.time_limit
                                          : session.graphics_mode;
    EXPECT_EQ(got, GetParam().expected);
}

// A leading space is accepted, but anything after the number makes it 0. A dollar sign marks hex:
// $E100 is 57344 + 256 = 57600. Values wrap to 16 bits, unsigned for the rate (115200 gives 49664,
// -1 gives 65535) and signed for the minutes (70000 - 65536 = 4464). Graphics compares the exact
// text: GR gives 3, RIP gives 5, and lower case, padding or anything else gives 1.
INSTANTIATE_TEST_SUITE_P(Table, DoorSysNumbers, ::testing::Values(
    FieldCase{5, "38400", 38400}, FieldCase{5, "115200", 49664}, FieldCase{5, "0", 0},
    FieldCase{5, "38400 ", 0}, FieldCase{5, " 2400", 2400}, FieldCase{5, "$E100", 57600},
    FieldCase{5, "-1", 65535}, FieldCase{5, "4294967296", 0}, FieldCase{5, "fast", 0},
    FieldCase{19, "45", 45}, FieldCase{19, "1000", 1000}, FieldCase{19, "-5", -5},
    FieldCase{19, "70000", 4464}, FieldCase{19, "", 0}, FieldCase{19, "45 min", 0},
    FieldCase{20, "GR", 3}, FieldCase{20, "RIP", 5}, FieldCase{20, "gr", 1}, FieldCase{20, "GR ", 1},
    FieldCase{20, "NG", 1}, FieldCase{20, "7E", 1}, FieldCase{20, "", 1}, FieldCase{20, "rip", 1}));

TEST_F(DropFileTest, DoorSysNameIsLineTenExactly) {
    // Odd capitals and leading, doubled and trailing spaces are all kept, so the reader must
    // neither trim nor change case.
    for (const std::string name : {"jOhN sMiTh", " Two  Spaces ", "Ann"}) {
        auto lines = door_sys_lines();
        lines[9] = name;
        dir.write("DOOR.SYS", join_lines(lines));
        ASSERT_EQ(run_door_sys(), -1);
        EXPECT_EQ(session.user_name.str(), name);
    }
}

// ---- DORINFO, one line at a time -----------------------------------------------------------------

class DorinfoPort : public DropFileTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(DorinfoPort, LineFourGivesPortAndMode) {
    auto lines = dorinfo_lines();
    lines[3] = GetParam().line;
    dir.write("DORINFO1.DEF", join_lines(lines));
    ASSERT_EQ(run_dorinfo(), -1);
    EXPECT_EQ(session.port, GetParam().port);
    EXPECT_EQ(session.local_mode, GetParam().local);
}

// As in DOOR.SYS, zero is local and only the low 16 bits count: 65538 gives 2 and stays remote,
// 65536 gives 0. One trailing colon or space is tolerated, and text too short to hold a number
// gives 0.
INSTANTIATE_TEST_SUITE_P(Table, DorinfoPort, ::testing::Values(
    PortCase{"COM2", 2, false}, PortCase{"COM1:", 1, false}, PortCase{"COM1 ", 1, false},
    PortCase{"COM0", 0, true}, PortCase{"COM10", 10, false}, PortCase{"COM12", 12, false},
    PortCase{"COMX", 0, true}, PortCase{"COM", 0, true}, PortCase{"CO", 0, true}, PortCase{"", 0, true},
    PortCase{"COM65536", 0, true}, PortCase{"COM65538", 2, false}));

// The baud and local fields are separate because a rate of 0 also has to switch the session to
// local mode.
struct RateCase {
    const char* line;
    std::uint16_t baud;
    bool local;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class DorinfoRate : public DropFileTest, public ::testing::WithParamInterface<RateCase> {};

// The port line stays COM2, so local mode here can come only from the rate.
TEST_P(DorinfoRate, LineFiveGivesRateAndMode) {
    auto lines = dorinfo_lines();
    lines[4] = GetParam().line;
    dir.write("DORINFO1.DEF", join_lines(lines));
    ASSERT_EQ(run_dorinfo(), -1);
    EXPECT_EQ(session.baud_rate, GetParam().baud);
    EXPECT_EQ(session.local_mode, GetParam().local);
}

// The rate is the text before BAUD, in either letter case, less the one character that separates
// them. That is why 1BAUD gives 0: its only digit sits where the space belongs. Local follows from
// the stored 16-bit value, so 65536 becomes 0 and local, while 115200 becomes 49664 and stays
// remote.
INSTANTIATE_TEST_SUITE_P(Table, DorinfoRate, ::testing::Values(
    RateCase{"19200 BAUD,N,8,1", 19200, false}, RateCase{"9600 baud,n,8,1", 9600, false},
    RateCase{"2400 BAUD", 2400, false}, RateCase{"115200 BAUD,N,8,1", 49664, false},
    RateCase{" 2400 BAUD,N,8,1", 2400, false},  // one leading space goes
    RateCase{"0 BAUD,N,8,1", 0, true}, RateCase{"LOCAL BAUD,N,8,1", 0, true},
    RateCase{"LOCALBAUD", 0, true}, RateCase{"local baud", 0, true},
    RateCase{"19200  BAUD,N,8,1", 0, true},  // the second space stays in the rate text
    RateCase{"BAUD", 0, true}, RateCase{"1BAUD", 0, true}, RateCase{"65536 BAUD", 0, true},
    // Without BAUD the rate runs to the first space or comma; LOCAL and 0 stay local.
    RateCase{"57600", 57600, false}, RateCase{"57600,N,8,1", 57600, false},
    RateCase{"38400 N 8 1", 38400, false}, RateCase{"LOCAL", 0, true}, RateCase{"local", 0, true},
    RateCase{"0", 0, true}, RateCase{"", 0, true}, RateCase{"fast", 0, true}));

// Either line can make the caller local, and a good rate does not undo a zero port. The rate is
// still stored as read, so 38400 remains beside local mode.
TEST_F(DropFileTest, DorinfoLocalPortStaysLocalWhateverTheRate) {
    auto lines = dorinfo_lines();
    lines[3] = "COM0";
    lines[4] = "38400 BAUD,N,8,1";
    dir.write("DORINFO1.DEF", join_lines(lines));
    ASSERT_EQ(run_dorinfo(), -1);
    EXPECT_TRUE(session.local_mode);
    EXPECT_EQ(session.baud_rate, 38400);
}

TEST_F(DropFileTest, DorinfoStartsRemoteWhateverCameBefore) {
    // Set to true on purpose: the reader has to clear the flag itself, or a remote caller would
    // keep the local mode of an earlier state.
    session.local_mode = true;
    dir.write("DORINFO1.DEF", join_lines(dorinfo_lines()));
    ASSERT_EQ(run_dorinfo(), -1);
    EXPECT_FALSE(session.local_mode);
}

class DorinfoNumbers : public DropFileTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(DorinfoNumbers, GraphicsAndMinutesAreTrimmedNumbers) {
    auto lines = dorinfo_lines();
    lines[GetParam().line - 1] = GetParam().value;
    dir.write("DORINFO1.DEF", join_lines(lines));
    ASSERT_EQ(run_dorinfo(), -1);
    const int got = GetParam().line == 10 ? session.graphics_mode : session.time_limit;
    EXPECT_EQ(got, GetParam().expected);
}

// Graphics numbers map 0 to 1, 1 to 3 and 2 to 5, while 3 and 4 stay as they are. The cut to 8
// bits comes before the mapping: 256 becomes 0 and gives 1, 257 becomes 1 and gives 3, and -1
// becomes 255. Minutes wrap to 16 signed bits, 99999 - 131072 = -31073. Spaces are dropped at both
// ends, unlike in DOOR.SYS, but one inside the number makes it 0.
INSTANTIATE_TEST_SUITE_P(Table, DorinfoNumbers, ::testing::Values(
    FieldCase{10, "0", 1}, FieldCase{10, "1", 3}, FieldCase{10, "1   ", 3}, FieldCase{10, " 1", 3},
    FieldCase{10, "2", 5}, FieldCase{10, "3", 3}, FieldCase{10, "4", 4}, FieldCase{10, "", 1},
    FieldCase{10, "256", 1}, FieldCase{10, "257", 3}, FieldCase{10, "-1", 255}, FieldCase{10, "ANSI", 1},
    FieldCase{12, "60", 60}, FieldCase{12, " 45  ", 45}, FieldCase{12, "", 0}, FieldCase{12, "-3", -3},
    FieldCase{12, "1000", 1000}, FieldCase{12, "99999", -31073}, FieldCase{12, "6 0", 0}));

struct NameCase {
    const char* first;
    const char* last;
    const char* user;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.first << "\" \"" << c.last << '"'; }

class DorinfoName : public DropFileTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DorinfoName, BuiltFromLinesSevenAndEight) {
    auto lines = dorinfo_lines();
    lines[6] = GetParam().first;
    lines[7] = GetParam().last;
    dir.write("DORINFO1.DEF", join_lines(lines));
    ASSERT_EQ(run_dorinfo(), -1);
    EXPECT_EQ(session.user_name.str(), GetParam().user);
}

// The joining space depends only on the last name: without one, John stays bare, but an empty
// first name still gives a leading space. Nothing is trimmed, so a trailing space, the joining
// space and a leading space add up to three.
INSTANTIATE_TEST_SUITE_P(Table, DorinfoName, ::testing::Values(
    NameCase{"John", "Smith", "John Smith"}, NameCase{"John", "", "John"},
    NameCase{"mArY", "aNN lee", "mArY aNN lee"}, NameCase{"", "Lee", " Lee"}, NameCase{"", "", ""},
    NameCase{"Ann ", " Lee", "Ann   Lee"}));

TEST_F(DropFileTest, DorinfoLongNamesAreCutAt255) {
    auto lines = dorinfo_lines();
    lines[6] = std::string(200, 'F');
    lines[7] = std::string(200, 'L');
    dir.write("DORINFO1.DEF", join_lines(lines));
    ASSERT_EQ(run_dorinfo(), -1);
    // The limit applies to the joined name: 200 letters, one space and the first 54 letters of the
    // last name make 255.
    EXPECT_EQ(session.user_name.str(), std::string(200, 'F') + " " + std::string(54, 'L'));
}

TEST_F(DropFileTest, DorinfoFileNameCarriesTheNode) {
    auto lines = dorinfo_lines();
    // All three files exist before any is read, and each holds its own first name, so the name
    // proves that the right one was opened.
    for (int node : {3, 12, 255}) {
        lines[6] = "Node" + std::to_string(node);
        dir.write("DORINFO" + std::to_string(node) + ".DEF", join_lines(lines));
    }
    for (int node : {3, 12, 255}) {
        session.node = static_cast<std::uint8_t>(node);
        ASSERT_EQ(run_dorinfo(), -1);
        EXPECT_EQ(session.user_name.str(), "Node" + std::to_string(node) + " Smith");
    }
}

// ---- dispatch -------------------------------------------------------------------------------------

TEST_F(DropFileTest, DispatchMakesThePortZeroBasedAndNodeZeroOne) {
    dir.write("DOOR.SYS", join_lines(door_sys_lines()));
    session.drop_type = 2;
    session.node = 0;
    // A value unlike the file's, so that 38400 afterwards proves the rate was read.
    session.baud_rate = 1234;
    ASSERT_EQ(run_to_end(load_drop_file), -1);
    EXPECT_EQ(session.port, 0);
    EXPECT_EQ(session.node, 1);
    EXPECT_EQ(session.baud_rate, 38400);
    EXPECT_FALSE(session.local_mode);
}

TEST_F(DropFileTest, DispatchKeepsNodeAndTakesDorinfoOfThatNode) {
    auto lines = dorinfo_lines();
    // COM4 is read as 4 and the dispatch stores 3. Only DORINFO7.DEF exists, so success also shows
    // that the node was used for the file name.
    lines[3] = "COM4";
    dir.write("DORINFO7.DEF", join_lines(lines));
    session.drop_type = 3;
    session.node = 7;
    ASSERT_EQ(run_to_end(load_drop_file), -1);
    EXPECT_EQ(session.port, 3);
    EXPECT_EQ(session.node, 7);
}

TEST_F(DropFileTest, DispatchOfALocalDropFileLeavesPortMinusOne) {
    auto lines = door_sys_lines();
    // Port 0 less 1 gives -1, the value that goes with local mode after the dispatch.
    lines[0] = "COM0:";
    dir.write("DOOR.SYS", join_lines(lines));
    session.drop_type = 2;
    ASSERT_EQ(run_to_end(load_drop_file), -1);
    EXPECT_TRUE(session.local_mode);
    EXPECT_EQ(session.port, -1);
}

TEST_F(DropFileTest, DispatchWrapsTheLowestPort) {
    auto lines = door_sys_lines();
    lines[0] = "COM32768:";  // -32768 in 16 bits; less 1 wraps
    dir.write("DOOR.SYS", join_lines(lines));
    session.drop_type = 2;
    ASSERT_EQ(run_to_end(load_drop_file), -1);
    EXPECT_EQ(session.port, 32767);
}

TEST_F(DropFileTest, DispatchLocalLoginClearsTheRate) {
    // Enter must be waiting before the login runs. No drop file is written, as type 1 does not
    // need one.
    keyboard.type("\r");
    session.drop_type = 1;
    // A leftover remote rate; the local login has to reset it to 0.
    session.baud_rate = 9600;
    session.node = 0;
    ASSERT_EQ(run_to_end(load_drop_file), -1);
    EXPECT_EQ(session.baud_rate, 0);
    EXPECT_TRUE(session.local_mode);
    EXPECT_EQ(session.node, 1);
}

// ---- whole files as real boards write them -------------------------------------------------------

struct BoardFile {
    // A whole file with the session expected from it. The drop type and node are inputs, and the
    // label also becomes the test name.
    const char* what;
    const char* file_name;
    std::string bytes;
    std::uint8_t drop_type;
    std::uint8_t node;
    // After the dispatch:
    std::int16_t port;
    bool local;
    std::uint16_t baud;
    const char* user;
    std::int16_t minutes;
    std::uint8_t graphics;
};

void PrintTo(const BoardFile& b, std::ostream* os) { *os << b.what; }

// Line numbers start at 1 and must lie within the list, since the index is not checked. The list
// is a copy, so calls can be nested and the sample stays intact.
std::vector<std::string> with(std::vector<std::string> l, std::size_t line, std::string v) {
    l[line - 1] = std::move(v);
    return l;
}

std::vector<BoardFile> board_files() {
    auto ds = door_sys_lines();
    // Expected ports are one lower than in the file: COM1 gives 0, COM10 gives 9, COM0 gives -1. A
    // range such as begin to begin + 20 keeps the first 20 lines, the last one this reader needs.
    // The Ctrl-Z is a separate literal because a C directly after it would be taken as another hex
    // digit. The DORINFO2.DEF row has an empty last name and graphics 2, so it expects the first
    // name alone and mode 5.
    return {
        {"DOOR.SYS 52 lines CR LF COM1:", "DOOR.SYS", join_lines(ds), 2, 1, 0, false, 38400, "Jane Doe", 45, 3},
        {"door.sys lower-case name, LF", "door.sys", join_lines(ds, "\n"), 2, 1, 0, false, 38400, "Jane Doe", 45, 3},
        {"DOOR.SYS COM0: local", "DOOR.SYS", join_lines(with(with(ds, 1, "COM0:"), 5, "0")), 2, 1, -1, true, 0,
         "Jane Doe", 45, 3},
        {"DOOR.SYS telnet COM1 without colon, 115200, LF", "Door.Sys",
         join_lines(with(with(ds, 1, "COM1"), 5, "115200"), "\n"), 2, 1, 0, false, 49664, "Jane Doe", 45, 3},
        {"DOOR.SYS COM10: 31 lines", "DOOR.SYS", join_lines(with(door_sys_lines(31), 1, "COM10:")), 2, 1, 9, false,
         38400, "Jane Doe", 45, 3},
        {"DOOR.SYS CR only", "DOOR.SYS", join_lines(ds, "\r"), 2, 1, 0, false, 38400, "Jane Doe", 45, 3},
        {"DOOR.SYS ending in Ctrl-Z, junk after it", "DOOR.SYS",
         join_lines({ds.begin(), ds.begin() + 20}) + "\x1a" + "COM9:\r\n", 2, 1, 0, false, 38400, "Jane Doe", 45, 3},
        {"DOOR.SYS 20 lines, last without line end, NG", "DOOR.SYS",
         join_lines({ds.begin(), ds.begin() + 19}) + "NG", 2, 1, 0, false, 38400, "Jane Doe", 45, 1},
        {"DORINFO1.DEF upper case, CR LF", "DORINFO1.DEF",
         join_lines({"THE BOARD", "ANN", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH", "SPRINGFIELD",
                     "1", "100", "60", "-1"}),
         3, 1, 0, false, 38400, "JOHN SMITH", 60, 3},
        {"dorinfo1.def lower-case name, 12 lines, LF", "dorinfo1.def",
         join_lines({"The Board", "Ann", "Sysop", "COM1", "115200 BAUD,N,8,1", "0", "John", "Smith", "Here", "1", "10",
                     "30"},
                    "\n"),
         3, 1, 0, false, 49664, "John Smith", 30, 3},
        {"DORINFO2.DEF rate without BAUD", "DORINFO2.DEF",
         join_lines({"The Board", "Ann", "Sysop", "COM1", "57600", "0", "John", "", "Here", "2", "10", "90"}), 3, 2, 0,
         false, 57600, "John", 90, 5},
        {"DORINFO1.DEF local caller", "DORINFO1.DEF",
         join_lines({"The Board", "Ann", "Sysop", "COM0", "0 BAUD,N,8,1", "0", "Ann", "Sysop", "Here", "1", "10",
                     "120"}),
         3, 1, -1, true, 0, "Ann Sysop", 120, 3},
        // The file is named before the dispatch turns node 0 into 1.
        {"DORINFO0.DEF COM10, ASCII, node 0 on entry", "DORINFO0.DEF",
         join_lines({"B", "S", "L", "COM10", "38400 BAUD,N,8,1", "0", "Ed", "Ng", "X", "0", "1", "15"}), 3, 0, 9, false,
         38400, "Ed Ng", 15, 1},
    };
}

class RealBoardFiles : public DropFileTest, public ::testing::WithParamInterface<BoardFile> {};

TEST_P(RealBoardFiles, ReadRight) {
    const BoardFile& b = GetParam();
    dir.write(b.file_name, b.bytes);
    session.drop_type = b.drop_type;
    session.node = b.node;
    ASSERT_EQ(run_to_end(load_drop_file), -1) << row_text(2);
    EXPECT_EQ(session.port, b.port);
    EXPECT_EQ(session.local_mode, b.local);
    EXPECT_EQ(session.baud_rate, b.baud);
    EXPECT_EQ(session.user_name.str(), b.user);
    EXPECT_EQ(session.time_limit, b.minutes);
    EXPECT_EQ(session.graphics_mode, b.graphics);
    // Node 0 becomes 1 in the dispatch, and any other node must come through unchanged.
    EXPECT_EQ(session.node, b.node == 0 ? 1 : b.node);
    // A normal return must also leave no exit code recorded.
    EXPECT_TRUE(end.codes.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RealBoardFiles, ::testing::ValuesIn(board_files()),
                         [](const auto& p) {
                             // Labels contain spaces, dots and colons, which GoogleTest does not
                             // allow in a test name. Each is replaced by an underscore, so labels
                             // have to stay distinct after that.
                             std::string n = p.param.what;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return n;
                         });

// The sample node directories shipped in examples/ read as what they stand for.
struct SampleFile {
    // A directory name below dropfiles and what its file should give. Each directory is read once
    // as type 2 and once as type 3.
    const char* dir;
    std::uint8_t drop_type;
    bool local;
    std::uint16_t baud;
    const char* user;
    std::int16_t minutes;
};

void PrintTo(const SampleFile& f, std::ostream* os) { *os << f.dir << " type " << int(f.drop_type); }

class SampleDropFiles : public DropFileTest, public ::testing::WithParamInterface<SampleFile> {};

TEST_P(SampleDropFiles, ReadAsDocumented) {
    // The directory is put in front of the file name as it stands, so the closing slash is
    // required. ADSHOW_EXAMPLES_DIR has to be a string literal, since it is joined to the next
    // literal at compile time.
    session.drop_dir = Text(std::string(ADSHOW_EXAMPLES_DIR "/dropfiles/") + GetParam().dir + "/");
    session.drop_type = GetParam().drop_type;
    ASSERT_EQ(run_to_end(load_drop_file), -1) << row_text(2);
    EXPECT_EQ(session.local_mode, GetParam().local);
    EXPECT_EQ(session.baud_rate, GetParam().baud);
    EXPECT_EQ(session.user_name.str(), GetParam().user);
    EXPECT_EQ(session.time_limit, GetParam().minutes);
    EXPECT_EQ(session.graphics_mode, 3);
    // Only remote samples are checked for a port; both name the first one, which is 0 after the
    // dispatch.
    if (!GetParam().local) {
        EXPECT_EQ(session.port, 0);
    }
}

// In the local directory the two formats give different caller names, so a mix-up of the readers
// would fail there.
INSTANTIATE_TEST_SUITE_P(Examples, SampleDropFiles, ::testing::Values(
    SampleFile{"remote", 2, false, 38400, "Jane Caller", 60}, SampleFile{"local", 2, true, 0, "Ned Vortan", 120},
    SampleFile{"remote", 3, false, 38400, "JANE CALLER", 60}, SampleFile{"local", 3, true, 0, "JANE CALLER", 120}));

// /D/home/bbs/node1 arrives upper-cased and with a backslash added.
TEST_F(DropFileTest, UpperCasedDropDirectoryStillFindsLowerCaseFiles) {
    // Created in lower case, while the search path below is in upper case, so on a file system
    // that distinguishes case the readers have to match the directories as well as the file name.
    std::filesystem::create_directories(std::filesystem::path(dir.path) / "home" / "bbs" / "node1");
    dir.write("home/bbs/node1/door.sys", join_lines(door_sys_lines(), "\n"));
    dir.write("home/bbs/node1/dorinfo1.def", join_lines(dorinfo_lines(), "\n"));
    // The temporary directory's own path is upper-cased too, so every part of the path has to be
    // matched, and the closing backslash has to work as a separator.
    session.drop_dir = upper_text(Text(dir.path + "/home/bbs/node1")) + "\\";

    ASSERT_EQ(run_door_sys(), -1);
    EXPECT_EQ(session.user_name.str(), "Jane Doe");
    ASSERT_EQ(run_dorinfo(), -1);
    EXPECT_EQ(session.user_name.str(), "John Smith");
}

// ---- bad input ------------------------------------------------------------------------------------

TEST_F(DropFileTest, MissingDoorSysIsAStartUpErrorWithExitCodeOne) {
    // This directory is never created. The message must show the bare file name, which is why the
    // last check looks for NODE9 on the screen.
    session.drop_dir = "NODE9\\";
    EXPECT_EQ(run_door_sys(), 1);
    EXPECT_EQ(end.codes, std::vector<int>{1});
    EXPECT_TRUE(screen_has("HEY! DOOR.SYS Can't be opened for input!"));
    EXPECT_FALSE(screen_has("NODE9"));
}

TEST_F(DropFileTest, MissingDorinfoNamesTheNodesFileWithoutTheDirectory) {
    session.drop_dir = "NODE3\\";
    session.node = 3;
    // A readable file for node 1 in the current directory, not in NODE3. The reader must still
    // fail, neither leaving the drop directory nor taking another node's file.
    dir.write("DORINFO1.DEF", join_lines(dorinfo_lines()));
    EXPECT_EQ(run_dorinfo(), 1);
    EXPECT_EQ(end.codes, std::vector<int>{1});
    EXPECT_TRUE(screen_has("HEY! DORINFO3.DEF Can't be opened for input!"));
    EXPECT_FALSE(screen_has("NODE3"));
}

TEST_F(DropFileTest, ADirectoryInPlaceOfTheFileIsAStartUpError) {
    // A directory can be found by name and yet not be read as a file, so finding the name is not
    // enough: the result must be the same error as for a missing file.
    std::filesystem::create_directory(std::filesystem::path(dir.path) / "DOOR.SYS");
    std::filesystem::create_directory(std::filesystem::path(dir.path) / "dorinfo1.def");
    EXPECT_EQ(run_door_sys(), 1);
    EXPECT_TRUE(screen_has("HEY! DOOR.SYS Can't be opened for input!"));
    EXPECT_EQ(run_dorinfo(), 1);
    EXPECT_TRUE(screen_has("HEY! DORINFO1.DEF Can't be opened for input!"));
}

TEST_F(DropFileTest, EmptyFilesGiveALocalAsciiCallerWithNoTime) {
    dir.write("DOOR.SYS", "");
    dir.write("DORINFO1.DEF", "");
    for (auto reader : {read_door_sys, read_dorinfo}) {
        // Starts each reader from a default session, so the second cannot pass on values left by
        // the first. This also discards the node from SetUp, so it is set again to match
        // DORINFO1.DEF.
        session = DoorSession{};
        session.node = 1;
        ASSERT_EQ(run_to_end(reader), -1);
        EXPECT_TRUE(session.local_mode);
        // The reader alone leaves 0; the -1 for local callers comes from the dispatch, which is
        // not run here.
        EXPECT_EQ(session.port, 0);
        EXPECT_EQ(session.baud_rate, 0);
        EXPECT_EQ(session.user_name.str(), "");
        EXPECT_EQ(session.time_limit, 0);
        EXPECT_EQ(session.graphics_mode, 1);
    }
}

TEST_F(DropFileTest, TruncatedDoorSysKeepsWhatItHas) {
    const std::string whole = join_lines(door_sys_lines());
    const std::string cut = whole.substr(0, whole.find("Jane Doe") + 4);  // ends inside line 10
    dir.write("DOOR.SYS", cut);
    ASSERT_EQ(run_door_sys(), -1);
    EXPECT_EQ(session.port, 1);
    EXPECT_EQ(session.baud_rate, 38400);
    EXPECT_EQ(session.user_name.str(), "Jane");
    EXPECT_EQ(session.time_limit, 0);
    EXPECT_EQ(session.graphics_mode, 1);
}

TEST_F(DropFileTest, TruncatedDorinfoKeepsWhatItHas) {
    // Ends in the middle of the rate. Without BAUD the digits present are taken as they are, so
    // 192 is stored, and being nonzero it keeps the caller remote.
    dir.write("DORINFO1.DEF", "The Board\r\nAnn\r\nSysop\r\nCOM2\r\n192");
    ASSERT_EQ(run_dorinfo(), -1);
    EXPECT_EQ(session.port, 2);
    EXPECT_EQ(session.baud_rate, 192);
    EXPECT_FALSE(session.local_mode);
    EXPECT_EQ(session.user_name.str(), "");
    EXPECT_EQ(session.time_limit, 0);
}

TEST_F(DropFileTest, HugeLinesAreCutAndTheLinesAfterThemStillRead) {
    // Far longer than a Text can hold. The reader has to skip the rest of such a line, or the
    // leftover would count as further lines and shift every field after it.
    const std::string huge(100000, 'A');
    auto ds = door_sys_lines();
    ds[0] = "COM1:" + huge;  // junk after the port: not a port
    ds[9] = huge;
    ds[14] = huge;
    dir.write("DOOR.SYS", join_lines(ds));
    ASSERT_EQ(run_door_sys(), -1);
    EXPECT_TRUE(session.local_mode);
    EXPECT_EQ(session.baud_rate, 38400);
    EXPECT_EQ(session.user_name.str(), std::string(255, 'A'));
    EXPECT_EQ(session.time_limit, 45);
    EXPECT_EQ(session.graphics_mode, 3);

    auto di = dorinfo_lines();
    di[0] = huge;
    // The first name alone fills the limit, so neither the joining space nor the last name can
    // appear.
    di[6] = huge;
    di[8] = huge;
    dir.write("DORINFO1.DEF", join_lines(di, "\n"));
    ASSERT_EQ(run_dorinfo(), -1);
    EXPECT_EQ(session.port, 2);
    EXPECT_EQ(session.baud_rate, 19200);
    EXPECT_EQ(session.user_name.str(), std::string(255, 'A'));  // 255 + " Smith" cut at 255
    EXPECT_EQ(session.graphics_mode, 3);
    EXPECT_EQ(session.time_limit, 60);
}

TEST_F(DropFileTest, BinaryBytesAreReadAsBytes) {
    std::string junk;
    // The factor 131 is odd, so any 256 steps in a row produce every byte value once, and 4096
    // steps do so 16 times. NUL, CR, LF and Ctrl-Z are therefore all present.
    for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131 + 7) % 256));
    dir.write("DOOR.SYS", junk);
    dir.write("DORINFO1.DEF", junk);
    EXPECT_EQ(run_door_sys(), -1);
    EXPECT_EQ(run_dorinfo(), -1);
    // Where the lines fall in this data does not matter; the test asks only that both readers
    // return normally and that the name stays within its limit.
    EXPECT_LE(session.user_name.size(), text_max);

    // NUL and high bytes inside a name survive untouched.
    auto ds = door_sys_lines();
    // The length 6 is given explicitly because construction from the literal alone would stop at
    // the NUL after the A.
    ds[9] = std::string("A\0B\xff\x80\xdb", 6);
    dir.write("DOOR.SYS", join_lines(ds));
    ASSERT_EQ(run_door_sys(), -1);
    EXPECT_EQ(session.user_name.str(), ds[9]);
    EXPECT_EQ(session.time_limit, 45);
}

// A name full of control and escape bytes is kept as is; the status bar puts those bytes into
// cells, so nothing of them can reach the sysop's terminal as a sequence.
TEST_F(DropFileTest, ControlBytesInANameAreStoredAndShownAsCells) {
    // Holds a clear-screen sequence, a window-title sequence, BEL, backspace, DEL, a one-byte CSI
    // and a form feed. The literal is split after \x9b and \x0c because the 3 and the E that
    // follow would be read as more hex digits.
    const std::string evil = "\x1b[2J\x1b]0;owned\x07\x08\x7f\x9b" "31m\x0c" "Eve";
    auto ds = door_sys_lines();
    ds[9] = evil;
    dir.write("DOOR.SYS", join_lines(ds));
    ASSERT_EQ(run_door_sys(), -1);
    EXPECT_EQ(session.user_name.str(), evil);

    session.status_fore = 14;
    session.status_back = 5;
    // Requests a full redraw, so the name is drawn by the call below.
    session.status_redraw = true;
    session.node = 1;
    // The start time is taken from the test clock's current time, so the session has used no time
    // when the bar is drawn.
    const ClockTime t = clock.now();
    session.start_hour = t.hour;
    session.start_minute = t.minute;
    session.start_second = t.second;
    // Taken just before drawing, so the later comparison counts only bells rung by the status
    // line.
    const std::uint32_t bells = console_screen().bells;
    ASSERT_EQ(run_to_end(update_status_line), -1);
    // The name starts at column 12 of row 25 and each byte takes one cell, so 24 bytes fill
    // columns 12 to 35. The cast matters for bytes such as 0x9b, which are negative where char is
    // signed.
    for (std::size_t i = 0; i < evil.size(); ++i)
        EXPECT_EQ(char_at(12 + static_cast<int>(i), 25), static_cast<std::uint8_t>(evil[i])) << i;
    EXPECT_EQ(console_screen().bells, bells);  // the BEL in the name is a character, not a beep
    EXPECT_EQ(row_text(1), std::string(80, ' '));  // ESC [2J cleared nothing
}

}  // namespace
