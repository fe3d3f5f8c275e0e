// SPDX-License-Identifier: MIT
// DOOR32.SYS, the socket and stdio forms of DOOR.SYS line 1, the DORINFO names of nodes 10 and up,
// and an explicit link that makes a "local" drop file remote: over real files, as boards write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/session.h"
#include "door/text.h"
#include "support/fakes.h"

using namespace std::string_literals;

namespace {

// Checks how load_drop_file turns a board's drop file into session fields. A test writes the file
// bytes into a temporary directory, picks the format with session.drop_type, runs the dispatch
// through run_to_end, and then compares the session. DOOR32.SYS cases are one table of whole
// files, while the other tests loop over local tables. Such a loop calls SetUp again for each row,
// because session is shared state and would otherwise carry one row's result into the next. Files
// must be written, and node, switch and link flags set, before the dispatch runs.
std::string lines(const std::vector<std::string>& l, std::string_view end = "\r\n") {
    std::string s;
    for (const auto& x : l) s += x + std::string(end);
    return s;
}

// The directory belongs to the test object and not to SetUp, so calling SetUp again inside a loop
// resets the session but leaves earlier files in place.
class Door32Test : public DoorTest {
protected:
    TempDir dir;
    void SetUp() override {
        DoorTest::SetUp();
        // This must follow the base SetUp, and a test that wants another node sets it after this
        // point.
        session.node = 1;
    }
};

// One row is a file as bytes plus the session expected after it. The what text is both the label
// printed on failure and the source of the generated test name.
struct Door32Case {
    const char* what;
    const char* file_name;
    std::string bytes;
    bool node_switch;  // /N5 given
    // After the dispatch:
    bool local;
    // Zero-based after the dispatch: -1 goes with a local caller, and the remote rows here expect
    // 0.
    std::int16_t port;
    DropLink::Kind kind;
    std::int32_t handle;
    std::uint16_t baud;
    std::string user;
    std::int16_t minutes;
    std::uint8_t graphics;
    std::uint8_t node;
};

void PrintTo(const Door32Case& c, std::ostream* os) { *os << c.what; }

std::vector<Door32Case> door32_cases() {
    const std::vector<std::string> socket_file = {"2", "364", "57600", "Vortex BBS", "14", "Jane Doe", "Jane",
                                                  "90", "60", "1", "2"};
    // Replaces one line, counted from 1 as in the format. The list is taken by value, so
    // socket_file stays unchanged and calls can be nested; line must lie within the list because
    // the index is not checked.
    auto with = [](std::vector<std::string> l, std::size_t line, std::string v) {
        l[line - 1] = std::move(v);
        return l;
    };
    return {
        {"telnet socket CR LF upper-case name", "DOOR32.SYS", lines(socket_file), false, false, 0, DropLink::on_socket,
         364, 57600, "Jane Doe", 60, 3, 2},
        {"telnet socket LF lower-case name", "door32.sys", lines(socket_file, "\n"), false, false, 0,
         DropLink::on_socket, 364, 57600, "Jane Doe", 60, 3, 2},
        {"mixed-case name, CR only", "Door32.Sys", lines(socket_file, "\r"), false, false, 0, DropLink::on_socket, 364,
         57600, "Jane Doe", 60, 3, 2},
        {"no real name: the alias", "DOOR32.SYS", lines(with(socket_file, 6, "")), false, false, 0, DropLink::on_socket,
         364, 57600, "Jane", 60, 3, 2},
        {"/N wins over line 11", "DOOR32.SYS", lines(socket_file), true, false, 0, DropLink::on_socket, 364, 57600,
         "Jane Doe", 60, 3, 5},
        {"local, comm type 0", "door32.sys", lines(with(with(socket_file, 1, "0"), 2, "0"), "\n"), false, true, -1,
         DropLink::unnamed, -1, 57600, "Jane Doe", 60, 3, 2},
        {"serial, comm type 1", "DOOR32.SYS", lines(with(socket_file, 1, "1")), false, false, 0, DropLink::on_serial,
         -1, 57600, "Jane Doe", 60, 3, 2},
        {"unknown comm type is a socket", "DOOR32.SYS", lines(with(socket_file, 1, "7")), false, false, 0,
         DropLink::on_socket, 364, 57600, "Jane Doe", 60, 3, 2},
        {"lying: type 2 with handle -1", "DOOR32.SYS", lines(with(socket_file, 2, "-1")), false, false, 0,
         DropLink::on_socket, -1, 57600, "Jane Doe", 60, 3, 2},
        {"lying: minutes in seconds", "door32.sys", lines(with(with(socket_file, 1, "0"), 9, "5400"), "\n"), false,
         true, -1, DropLink::unnamed, -1, 57600, "Jane Doe", 999, 3, 2},
        {"seconds past 16 bits do not wrap", "DOOR32.SYS", lines(with(socket_file, 9, "86400")), false, false, 0,
         DropLink::on_socket, 364, 57600, "Jane Doe", 999, 3, 2},
        {"negative minutes stay", "DOOR32.SYS", lines(with(socket_file, 9, "-5")), false, false, 0, DropLink::on_socket,
         364, 57600, "Jane Doe", -5, 3, 2},
        {"emulation 0 ASCII", "DOOR32.SYS", lines(with(socket_file, 10, "0")), false, false, 0, DropLink::on_socket, 364,
         57600, "Jane Doe", 60, 1, 2},
        {"emulation 4 max graphics", "DOOR32.SYS", lines(with(socket_file, 10, "4")), false, false, 0,
         DropLink::on_socket, 364, 57600, "Jane Doe", 60, 3, 2},
        {"emulation 5 unknown: ASCII", "DOOR32.SYS", lines(with(socket_file, 10, "5")), false, false, 0,
         DropLink::on_socket, 364, 57600, "Jane Doe", 60, 1, 2},
        {"rate 115200 keeps its low 16 bits", "DOOR32.SYS", lines(with(socket_file, 3, "115200")), false, false, 0,
         DropLink::on_socket, 364, 49664, "Jane Doe", 60, 3, 2},
        {"node 300 keeps its low 8 bits", "DOOR32.SYS", lines(with(socket_file, 11, "300")), false, false, 0,
         DropLink::on_socket, 364, 57600, "Jane Doe", 60, 3, 44},
        {"handle of text", "DOOR32.SYS", lines(with(socket_file, 2, "COM1")), false, false, 0, DropLink::on_socket, -1,
         57600, "Jane Doe", 60, 3, 2},
        {"handle past 32 bits", "DOOR32.SYS", lines(with(socket_file, 2, "99999999999")), false, false, 0,
         DropLink::on_socket, -1, 57600, "Jane Doe", 60, 3, 2},
        {"empty file: local, no name, no time", "DOOR32.SYS", "", false, true, -1, DropLink::unnamed, -1, 0, "", 0, 1,
         1},
        {"two lines", "DOOR32.SYS", "2\r\n5\r\n", false, false, 0, DropLink::on_socket, 5, 0, "", 0, 1, 1},
        {"10,000-byte lines are cut", "DOOR32.SYS",
         lines({"2", "5", "2400", std::string(10000, 'B'), "1", std::string(10000, 'N'), "A", "1", "30", "1", "1"}),
         false, false, 0, DropLink::on_socket, 5, 2400, std::string(255, 'N'), 30, 3, 1},
        {"binary bytes", "DOOR32.SYS", "\x02\xff\r\n\x00\r\n\x80\r\n\r\n\r\n\xdb\x01name\r\n"s, false, true, -1,
         DropLink::unnamed, -1, 0, "\xdb\x01name"s, 0, 1, 1},
    };
}

class Door32Files : public Door32Test, public ::testing::WithParamInterface<Door32Case> {};

TEST_P(Door32Files, ReadAsTheyStand) {
    const Door32Case& c = GetParam();
    dir.write(c.file_name, c.bytes);
    if (c.node_switch) {
        session.node = 5;
        session.node_switch = true;
    }
    session.drop_type = 4;
    // -1 means the reader returned normally; a start-up error gives the exit code instead. On
    // failure the second screen row is printed to help show why.
    ASSERT_EQ(run_to_end(load_drop_file), -1) << row_text(2);
    EXPECT_EQ(session.local_mode, c.local);
    EXPECT_EQ(session.port, c.port);
    EXPECT_EQ(session.drop_link.kind, c.kind);
    EXPECT_EQ(session.drop_link.handle, c.handle);
    EXPECT_EQ(session.baud_rate, c.baud);
    EXPECT_EQ(session.user_name.str(), c.user);
    EXPECT_EQ(session.time_limit, c.minutes);
    EXPECT_EQ(session.graphics_mode, c.graphics);
    EXPECT_EQ(session.node, c.node);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// two labels must differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Table, Door32Files, ::testing::ValuesIn(door32_cases()), [](const auto& p) {
    std::string n = p.param.what;
    // Without the cast, a negative char passed to isalnum would be undefined behaviour.
    std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
});

TEST_F(Door32Test, MissingFileIsAStartUpErrorNamingIt) {
    session.drop_type = 4;
    EXPECT_EQ(run_to_end(load_drop_file), 1);
    // The message gives the name in upper case, and comparing the whole vector also proves that
    // nothing else was logged.
    EXPECT_EQ(end.logged, std::vector<std::string>{"HEY! DOOR32.SYS Can't be opened for input!"});
}

// DOOR.SYS line 1: the forms door kits use for a socket and for standard input/output.
TEST_F(Door32Test, DoorSysLineOneForms) {
    struct Case {
        std::string line;
        bool local;
        std::int16_t port;
        DropLink::Kind kind;
        std::int32_t handle;
    };
    // The keyword alone selects the socket form: a missing, non-numeric or negative number still
    // gives on_socket, with handle -1. STDIO must match to the end of the line, so one trailing
    // space makes the caller local. Plain ports lose 1, which turns COM10: into 9.
    const Case cases[] = {
        {"COM0:SOCKET7", false, 0, DropLink::on_socket, 7},
        {"com0:socket12", false, 0, DropLink::on_socket, 12},
        {"COM0:SOCKET", false, 0, DropLink::on_socket, -1},
        {"COM0:SOCKETx", false, 0, DropLink::on_socket, -1},
        {"COM0:SOCKET-3", false, 0, DropLink::on_socket, -1},
        {"COM0:STDIO", false, 0, DropLink::on_stdio, -1},
        {"Com0:Stdio", false, 0, DropLink::on_stdio, -1},
        {"COM0:STDIO ", true, -1, DropLink::unnamed, -1},
        {"COM0:", true, -1, DropLink::unnamed, -1},
        {"COM1:", false, 0, DropLink::unnamed, -1},
        {"COM10:", false, 9, DropLink::unnamed, -1},
    };
    for (std::string_view end_of_line : {"\r\n", "\n"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            // Clears the previous row's link and port, which could otherwise satisfy this row's
            // checks.
            SetUp();
            dir.write("door.sys", lines({c.line, "", "", "", "38400", "", "", "", "", "Jo Ann", "", "", "", "", "", "",
                                         "", "", "30", "GR"},
                                        end_of_line));
            session.drop_type = 2;
            ASSERT_EQ(run_to_end(load_drop_file), -1);
            EXPECT_EQ(session.local_mode, c.local);
            EXPECT_EQ(session.port, c.port);
            EXPECT_EQ(session.drop_link.kind, c.kind);
            EXPECT_EQ(session.drop_link.handle, c.handle);
            EXPECT_EQ(session.user_name, std::string_view("Jo Ann"));
        }
    }
}

// An explicit link (--link, ADSHOW_LINK) says where the caller is: a drop file that says local is
// remote; a local login is not a drop file and stays local.
TEST_F(Door32Test, ExplicitLinkMakesALocalDropFileRemote) {
    struct Case {
        const char* what;
        std::uint8_t drop_type;
        const char* file;
        std::string bytes;
        bool link_explicit;
        bool local;
        std::int16_t port;
    };
    // The three files all describe a local caller: port COM0: here, COM0 with rate 0 in DORINFO,
    // and comm type 0 in DOOR32.SYS.
    const std::string door_sys = lines({"COM0:", "", "", "", "0", "", "", "", "", "Jo", "", "", "", "", "", "", "",
                                        "", "30", "GR"});
    const std::string dorinfo = lines({"B", "S", "L", "COM0", "0 BAUD,N,8,1", "0", "Jo", "", "", "1", "", "30"});
    const std::string door32 = lines({"0", "0", "0", "B", "1", "Jo", "", "", "30", "1", "1"}, "\n");
    const Case cases[] = {
        {"DOOR.SYS COM0:", 2, "DOOR.SYS", door_sys, false, true, -1},
        {"DOOR.SYS COM0: with a link", 2, "DOOR.SYS", door_sys, true, false, 0},
        {"DORINFO COM0 with a link", 3, "DORINFO1.DEF", dorinfo, true, false, 0},
        {"DOOR32.SYS type 0", 4, "door32.sys", door32, false, true, -1},
        {"DOOR32.SYS type 0 with a link", 4, "door32.sys", door32, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dir.write(c.file, c.bytes);
        // Assigned for every row, false included, so a row without a link never inherits the flag
        // from the one before.
        door_platform.link_explicit = c.link_explicit;
        session.drop_type = c.drop_type;
        ASSERT_EQ(run_to_end(load_drop_file), -1);
        EXPECT_EQ(session.local_mode, c.local);
        EXPECT_EQ(session.port, c.port);
        EXPECT_EQ(session.user_name, std::string_view("Jo"));
    }

    SetUp();
    door_platform.link_explicit = true;
    session.drop_type = 1;
    session.sysop_first = "Sy";
    // The Enter key is queued before the call, as the login reads the keyboard while
    // load_drop_file runs.
    keyboard.type("\r");
    ASSERT_EQ(run_to_end(load_drop_file), -1);
    EXPECT_TRUE(session.local_mode);
}

TEST_F(Door32Test, DorinfoNamesForNodesTenAndUp) {
    struct Case {
        std::uint8_t node;
        std::vector<std::string> names;
    };
    // The decimal name comes first, then a single letter for 10 to 35 (A to Z), then the node in
    // hex: 35 = 2 * 16 + 3 gives 23. For 11 to 15 the letter is also the hex digit, so it is
    // listed once. DORINFO10.DEF is therefore the first choice of node 10 and the last of node 16.
    const Case cases[] = {
        {1, {"DORINFO1.DEF"}},
        {9, {"DORINFO9.DEF"}},
        {10, {"DORINFO10.DEF", "DORINFOA.DEF", "DORINFO0.DEF"}},
        {11, {"DORINFO11.DEF", "DORINFOB.DEF"}},
        {15, {"DORINFO15.DEF", "DORINFOF.DEF"}},
        {16, {"DORINFO16.DEF", "DORINFOG.DEF", "DORINFO10.DEF"}},
        {35, {"DORINFO35.DEF", "DORINFOZ.DEF", "DORINFO23.DEF"}},
        {36, {"DORINFO36.DEF", "DORINFO24.DEF"}},
        {255, {"DORINFO255.DEF", "DORINFOFF.DEF"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const Text& t : dorinfo_names(c.node)) got.push_back(t.str());
        // The cast prints the node as a number; a std::uint8_t would be streamed as a character.
        EXPECT_EQ(got, c.names) << int(c.node);
    }

    // The first name that exists is read, in either letter case; none gives the original message.
    struct FileCase {
        std::uint8_t node;
        std::vector<std::string> files;  // written with the minutes 10, 20, ... in that order
        std::int16_t minutes;
    };
    // The minutes reveal which file was read. For node 10 with DORINFO0.DEF (10 minutes) and
    // DorInfoA.Def (20), the answer 20 shows that the order of dorinfo_names decides, not the
    // order of writing.
    const FileCase files[] = {
        {10, {"dorinfoa.def"}, 10},
        {10, {"DORINFO0.DEF"}, 10},
        {10, {"DORINFO0.DEF", "DorInfoA.Def"}, 20},
        {10, {"DORINFOA.DEF", "DORINFO10.DEF"}, 20},
        {16, {"dorinfo10.def"}, 10},
        {16, {"DORINFO10.DEF", "DORINFOG.DEF"}, 20},
        {12, {"DORINFOC.DEF"}, 10},
    };
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.files.back());
        SetUp();
        // A new directory per row is needed because rows reuse names; a leftover DORINFOA.DEF
        // would be picked ahead of the file under test.
        TempDir own;  // the current directory while it lives
        int minutes = 0;
        for (const std::string& name : f.files)
            own.write(name, lines({"B", "S", "L", "COM1", "2400 BAUD", "0", "Jo", "", "", "1", "",
                                   std::to_string(minutes += 10)}));
        session.node = f.node;
        session.drop_type = 3;
        ASSERT_EQ(run_to_end(load_drop_file), -1);
        EXPECT_EQ(session.time_limit, f.minutes);
    }

    SetUp();
    // With no candidate present, the error names only the first one, not the alternatives that
    // were tried.
    TempDir empty;
    session.node = 10;
    session.drop_type = 3;
    EXPECT_EQ(run_to_end(load_drop_file), 1);
    EXPECT_EQ(end.logged, std::vector<std::string>{"HEY! DORINFO10.DEF Can't be opened for input!"});
}

}  // namespace
