// SPDX-License-Identifier: MIT
// AD.CFG and the command-line switches: the accepted values, the messages and the ways out.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "door/config.h"
#include "door/console.h"
#include "door/session.h"
#include "support/fakes.h"

using namespace std::string_literals;

namespace {

// Runs read_config and parse_command_line on files in a temporary directory and on scripted
// switches. For accepted input the tests look at the session fields that were filled; for rejected
// input they look at the exit code, the log, the screen, the sounds and the fake clock. run_to_end
// gives -1 when the reader returns normally and the exit code when it ends the program. The
// session and the fakes outlive a table row, so the loops reset what they compare.
const std::string type_help = "Valid types are: LOCAL, DOOR.SYS, DORINFO.DEF and DOOR32.SYS.";
const std::string rate_help = "Valid rates are: 2400, 4800, 9600, 19200, 38400, 57600, and 115200.";
const std::string rate_error = "BPS Rate in config file, \"AD.CFG\", is not valid!";

// The value is quoted exactly as read, so a trailing space that caused the rejection shows up
// inside the quotes.
std::string type_error(std::string_view value) {
    return "The Drop file type you specified, \"" + std::string(value) + "\", is not valid!";
}

class ConfigTest : public DoorTest {
protected:
    // The tests write through dir but the config file name has no path, so they depend on the
    // working directory being this one.
    TempDir dir;

    // Also called by hand inside some loops to start a row afresh. The base set-up goes first so
    // that the two values below stand.
    void SetUp() override {
        DoorTest::SetUp();
        session.config_file_name = "AD.CFG";
        session.node = 1;
    }

    int read(std::string_view contents) {
        dir.write("AD.CFG", contents);
        return run_to_end(read_config);
    }

    // The two lines that a rejected value puts on the screen, from the row where the first begins.
    std::vector<std::string> shown_from(int row) const {
        // Screen rows are padded with blanks to their full width. Leading blanks are kept because
        // they show the column where the message began.
        auto trim = [](std::string s) {
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        return {trim(row_text(row)), trim(row_text(row + 1))};
    }
};

TEST_F(ConfigTest, AcceptedFilesFillTheSession) {
    struct Case {
        std::string name, contents;
        std::string bbs, first, last;
        int drop_type;
    };
    const std::string big(10000, 'A');
    // The sysop's name splits at its first space, so "Mary Ann Lee" gives "Mary" and "Ann Lee",
    // and a leading space gives an empty first name. Lines are cut at 255 bytes before the split:
    // the long sysop line loses its " X", which leaves the last name empty. The s suffix on the
    // binary row keeps its NUL byte. Rate 0 is accepted as well.
    const Case cases[] = {
        {"plain", "Orbax Hall\r\nNed Vortan\r\nLOCAL\r\n0\r\n", "Orbax Hall", "Ned", "Vortan", 1},
        {"lower-case type", "B\r\nS\r\ndoor.sys\r\n2400\r\n", "B", "S", "", 2},
        {"mixed-case type", "B\r\nS\r\nDorInfo.Def\r\n115200\r\n", "B", "S", "", 3},
        {"three words", "B\r\nMary Ann Lee\r\nLOCAL\r\n57600\r\n", "B", "Mary", "Ann Lee", 1},
        {"leading space", "B\r\n Lee\r\nLOCAL\r\n9600\r\n", "B", "", "Lee", 1},
        {"empty names", "\r\n\r\nLOCAL\r\n38400\r\n", "", "", "", 1},
        {"LF only", "Board\nSam Sysop\nDOOR.SYS\n19200\n", "Board", "Sam", "Sysop", 2},
        {"CR only", "Board\rSam Sysop\rDOOR.SYS\r4800\r", "Board", "Sam", "Sysop", 2},
        {"no line end at the end", "Board\r\nSam\r\nLOCAL\r\n0", "Board", "Sam", "", 1},
        {"later lines ignored", "B\r\nS\r\nLOCAL\r\n0\r\ngarbage\r\n\x01\x02", "B", "S", "", 1},
        {"Ctrl-Z after line 4", "B\r\nS\r\nLOCAL\r\n0\x1a junk", "B", "S", "", 1},
        {"10,000-byte line", big + "\r\n" + big + " X\r\nLOCAL\r\n0\r\n", std::string(255, 'A'),
         std::string(255, 'A'), "", 1},
        {"binary name", "\x01\xff\xdb\x00z\r\nS\r\nLOCAL\r\n0\r\n"s, "\x01\xff\xdb\x00z"s, "S", "", 1},
        {"DOOR32.SYS", "B\r\nS\r\nDOOR32.SYS\r\n0\r\n", "B", "S", "", 4},
        {"door32.sys in lower case", "B\nS\ndoor32.sys\n0\n", "B", "S", "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session keeps the values of the previous row from satisfying this one. It also
        // wipes the file name, which must be set again.
        session = DoorSession{};
        session.config_file_name = "AD.CFG";
        ASSERT_EQ(read(c.contents), -1);
        EXPECT_EQ(session.bbs_name.str(), c.bbs);
        EXPECT_EQ(session.sysop_first.str(), c.first);
        EXPECT_EQ(session.sysop_last.str(), c.last);
        EXPECT_EQ(session.drop_type, c.drop_type);
    }
}

// The file is stored in lower case and asked for as AD.CFG, so it must be found on a
// case-sensitive file system too.
TEST_F(ConfigTest, NameIsMatchedLikeDos) {
    dir.write("ad.cfg", "B\r\nS\r\nLOCAL\r\n0\r\n");
    EXPECT_EQ(run_to_end(read_config), -1);
    EXPECT_EQ(session.bbs_name, std::string_view("B"));
}

TEST_F(ConfigTest, RejectedValuesReportAndExitWithOne) {
    struct Case {
        std::string name, contents;
        std::vector<std::string> shown;
    };
    // Values must match whole: one trailing space or a plus sign is enough to reject. A missing
    // line reads as empty, and Ctrl-Z ends the file, so text after it does not count. The type is
    // checked before the rate, and the first fault ends the run.
    const Case cases[] = {
        {"three lines", "B\r\nS\r\nLOCAL\r\n", {rate_error, rate_help}},
        {"type with a space", "B\r\nS\r\nDOOR.SYS \r\n0\r\n", {type_error("DOOR.SYS "), type_help}},
        {"type shown as read", "B\r\nS\r\nDoorinfo\r\n0\r\n", {type_error("Doorinfo"), type_help}},
        {"DOOR32.SYS with a space", "B\r\nS\r\nDOOR32.SYS \r\n0\r\n", {type_error("DOOR32.SYS "), type_help}},
        {"rate with a space", "B\r\nS\r\nLOCAL\r\n2400 \r\n", {rate_error, rate_help}},
        {"rate 300", "B\r\nS\r\nLOCAL\r\n300\r\n", {rate_error, rate_help}},
        {"rate 1200", "B\r\nS\r\nLOCAL\r\n1200\r\n", {rate_error, rate_help}},
        {"rate with a sign", "B\r\nS\r\nLOCAL\r\n+2400\r\n", {rate_error, rate_help}},
        {"both wrong: the type only", "B\r\nS\r\nBBS\r\n1\r\n", {type_error("BBS"), type_help}},
        {"empty file", "", {type_error(""), type_help}},
        {"Ctrl-Z before line 3", "B\r\nS\x1aLOCAL\r\n0\r\n", {type_error(""), type_help}},
        {"binary type", "B\r\nS\r\n\x80\xff\x01\r\n0\r\n", {type_error("\x80\xff\x01"), type_help}},
        {"type in a long line", "B\r\nS\r\n" + std::string(300, 'L') + "\r\n0\r\n",
         {type_error(std::string(255, 'L')), type_help}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        keyboard.sounds.clear();
        end.logged.clear();
        // The bell counter and the clock keep running from row to row, so the checks below compare
        // differences.
        const auto bells = console_screen().bells;
        const auto before = clock.ms;
        // The first message line starts at this cursor position, column 5 of row 3, hence the four
        // blanks expected before it. The second line starts at column 1.
        console_move(5, 3);  // the BEL leaves the cursor where it stood
        EXPECT_EQ(read(c.contents), 1);
        EXPECT_EQ(console_screen().bells, bells + 1);
        EXPECT_EQ(keyboard.sounds, std::vector<std::string>{"delay 2000"});
        EXPECT_EQ(clock.ms - before, 2000);
        EXPECT_EQ(end.codes.back(), 1);
        ASSERT_EQ(end.logged.size(), 2u);
        EXPECT_EQ(end.logged, c.shown);
        // From column 5, a text of 75 characters ends in column 79. Longer ones reach the edge of
        // the 80-column row, so for those the log alone is compared.
        if (c.shown[0].size() < 76) {
            auto shown = shown_from(3);
            EXPECT_EQ(shown[0], std::string(4, ' ') + c.shown[0]);
            EXPECT_EQ(shown[1], c.shown[1]);
        }
        // The low four bits of the attribute are the foreground colour; 12 is light red.
        EXPECT_EQ(attr_at(5, 3) & 0x0F, 12);
        // The error stays on the local side: the fossil driver has not been called at all.
        EXPECT_TRUE(fossil.calls.empty());
    }
}

TEST_F(ConfigTest, UnopenableFileIsAStartUpError) {
    const std::string message = "HEY! Can't Load \"AD.CFG\", which is the Config File!";
    // A directory named AD.CFG exists but cannot be read as a file, and must give the same message
    // as a missing one.
    for (bool as_directory : {false, true}) {
        SCOPED_TRACE(as_directory ? "directory" : "missing");
        SetUp();
        // remove_all accepts a path that does not exist, so this works on both passes.
        std::filesystem::remove_all(std::filesystem::path(dir.path) / "AD.CFG");
        if (as_directory) std::filesystem::create_directory(std::filesystem::path(dir.path) / "AD.CFG");
        keyboard.sounds.clear();
        end.logged.clear();
        EXPECT_EQ(run_to_end(read_config), 1);
        EXPECT_EQ(end.logged, std::vector<std::string>{message});
        EXPECT_TRUE(row_text(2).starts_with(message));
        EXPECT_EQ(attr_at(1, 2) & 0x0F, 12);
        ASSERT_FALSE(keyboard.sounds.empty());
        EXPECT_EQ(keyboard.sounds.front(), "tone 800");
        EXPECT_EQ(keyboard.sounds.back(), "delay 1000");
    }
}

// --dir: AD.CFG is read inside the door's folder; a folder that cannot be used is named in the
// message of a missing AD.CFG.
TEST_F(ConfigTest, TheDoorsFolderHoldsTheConfigFile) {
    namespace fs = std::filesystem;
    fs::create_directory(fs::path(dir.path) / "door");
    dir.write("door/Ad.Cfg", "Folder Board\r\nS\r\nLOCAL\r\n0\r\n");
    // The two files differ in board name, so the name read tells which one was opened. The
    // mixed-case Ad.Cfg shows that case is ignored inside the folder too.
    dir.write("AD.CFG", "Working Board\r\nS\r\nLOCAL\r\n0\r\n");
    // The folder may be given with or without a final slash, or relative to the working directory.
    for (std::string folder : {dir.path + "/door", dir.path + "/door/", std::string("door")}) {
        SCOPED_TRACE(folder);
        // Without this, the name left by the previous folder would let a failed read pass.
        session.bbs_name.clear();
        door_platform.dir = folder;
        EXPECT_EQ(run_to_end(read_config), -1);
        EXPECT_EQ(session.bbs_name, std::string_view("Folder Board"));
    }

    dir.write("plain-file", "x");
    for (std::string folder : {dir.path + "/missing", dir.path + "/plain-file"}) {
        SCOPED_TRACE(folder);
        end.logged.clear();
        door_platform.dir = folder;
        EXPECT_EQ(run_to_end(read_config), 1);
        // The message names the folder as given, joined to the file name by one slash.
        EXPECT_EQ(end.logged, std::vector<std::string>{"HEY! Can't Load \"" + folder +
                                                       "/AD.CFG\", which is the Config File!"});
    }
}

TEST_F(ConfigTest, ReadConfigThenReadsTheSwitches) {
    // The file says DOOR.SYS, type 2. Ending with type 1 proves that /l is applied after the file
    // and overrides it.
    set_args({"/l", "/dc:\\bbs"});
    EXPECT_EQ(read("B\r\nS\r\nDOOR.SYS\r\n0\r\n"), -1);
    EXPECT_EQ(session.drop_type, 1);
    EXPECT_EQ(session.drop_dir, std::string_view("C:\\BBS\\"));
}

TEST_F(ConfigTest, Switches) {
    struct Case {
        std::vector<std::string> args;
        std::string drop_dir;
        int drop_type;
        int node;
    };
    // Directories are put in upper case and get a backslash unless they end in one, so a bare /D
    // gives "\". Node numbers wrap at 256: 300 becomes 44 and -1 becomes 255. "$" marks
    // hexadecimal, so $1f is 31. Text that is not a whole number gives 0, even "3 " with its
    // space. The last of repeated switches counts, and words without a leading slash are ignored.
    const Case cases[] = {
        {{}, "", 2, 1},
        {{"/dc:\\bbs"}, "C:\\BBS\\", 2, 1},
        {{"/DC:\\BBS\\"}, "C:\\BBS\\", 2, 1},
        {{"/D"}, "\\", 2, 1},
        {{"/d/home/bbs/node1"}, "/HOME/BBS/NODE1\\", 2, 1},
        {{"/DA", "/DB"}, "B\\", 2, 1},
        {{"/N3"}, "", 2, 3},
        {{"/n300"}, "", 2, 44},
        {{"/N0"}, "", 2, 0},
        {{"/N"}, "", 2, 0},
        {{"/NX"}, "", 2, 0},
        {{"/N3 "}, "", 2, 0},
        {{"/N$1f"}, "", 2, 31},
        {{"/N-1"}, "", 2, 255},
        {{"/N3", "/N4"}, "", 2, 4},
        {{"/L"}, "", 1, 1},
        {{"/l", "/B9600", "/Q", "/"}, "", 1, 1},
        {{"/", "N5", "L", "x/L", "5"}, "", 2, 1},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (auto& a : c.args) trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        // Rows without /D expect an empty directory, so the parser must clear the old one itself.
        // The type and node, by contrast, keep the values set here unless a switch changes them.
        session.drop_dir = "stale";
        session.drop_type = 2;
        session.node = 1;
        set_args(c.args);
        parse_command_line();
        EXPECT_EQ(session.drop_dir.str(), c.drop_dir);
        EXPECT_EQ(session.drop_type, c.drop_type);
        EXPECT_EQ(session.node, c.node);
        // node_switch tells that /N was given, whatever its number, so /N0 and /NX count as well.
        // The session is not reset between rows, so the parser must also clear the flag.
        const bool node_given = std::any_of(c.args.begin(), c.args.end(),
                                            [](const std::string& a) { return a.starts_with("/N") || a.starts_with("/n"); });
        EXPECT_EQ(session.node_switch, node_given);
    }
}

TEST_F(ConfigTest, LongDirectorySwitchKeepsItsBackslash) {
    // The parameter has 302 bytes. Cut to 255, less the two of "/D", it leaves 253 letters, and
    // the backslash makes 254.
    set_args({"/D" + std::string(300, 'x')});
    parse_command_line();
    // The parameter is cut at 255 bytes; the backslash still has room.
    EXPECT_EQ(session.drop_dir.size(), 254u);
    // at() counts from 1, so 254 is the last character.
    EXPECT_EQ(session.drop_dir.at(254), '\\');
}

}  // namespace
