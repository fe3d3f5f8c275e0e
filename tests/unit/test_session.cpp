// SPDX-License-Identifier: MIT
// Session start-up order, the exit chain and every way out, driven through the platform fakes.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/console.h"
#include "door/session.h"
#include "support/fakes.h"

namespace {

// Starts the door on fake devices from an AD.CFG and, for a remote caller, a DOOR.SYS made by this
// helper, then ends it by a halt, a fatal error, an I/O error or a break. Afterwards the tests
// look at the global session, the local screen, the calls and bytes recorded at the port, and the
// exit handlers that ran. Because that state is global, the two tests that start the door several
// times call SetUp again for each row. The later tests plug a node hook into the platform table
// and check when the start asks it and what a refusal does.
std::string door_sys(std::string_view com, std::string_view minutes, std::string_view graphics) {
    std::vector<std::string> l(20);
    l[0] = com;
    l[4] = "38400";
    l[9] = "Jane Caller";
    l[18] = minutes;
    l[19] = graphics;
    std::string s;
    for (auto& x : l) s += x + "\r\n";
    return s;
}

// The two configurations differ in the third line only: a file name makes the start read that drop
// file, LOCAL makes it ask for a name at the keyboard.
constexpr std::string_view remote_cfg = "Test Board\r\nSam Sysop\r\nDOOR.SYS\r\n0\r\n";
constexpr std::string_view local_cfg = "Test Board\r\nSam Sysop\r\nLOCAL\r\n0\r\n";

// Gives the second line that is shown and logged under the driver message when the port can't be
// opened.
struct FossilWithReason : RecordingFossil {
    Text failure_reason() override { return "link: connection refused"; }
};

class SessionTest : public DoorTest {
protected:
    TempDir dir;
    std::vector<std::string> chain;  // handlers that ran, in order

    // The handler is a static function without an object, so it finds the running test through
    // this pointer, which SetUp has to set before anything can end the door.
    static SessionTest* current;
    static void earlier_handler() { current->chain.push_back("earlier"); }

    void SetUp() override {
        DoorTest::SetUp();
        current = this;
        session.config_file_name = "AD.CFG";
        // Installed before door_start, so it stands for a handler that was there first. The door's
        // own exit handler has to pass control on to it, which leaves one "earlier" in chain.
        exit_proc = earlier_handler;
    }

    // Gives -1 when both calls return, and otherwise the exit code of whatever ended the door,
    // such as 1 for a bad AD.CFG. The configuration name is set in SetUp, before this runs, so
    // door_defaults has to leave it alone.
    int start() {
        return run_to_end([] {
            door_defaults();
            door_start();
        });
    }

    // Searches one row at a time, so a text broken over two rows is not found.
    bool screen_has(std::string_view s) const {
        for (int r = 1; r <= screen_rows; ++r)
            if (row_text(r).find(s) != std::string::npos) return true;
        return false;
    }

    // Counts by FOSSIL function number: 0x04 opens the driver, 0x05 releases it.
    int count(std::uint8_t function) const {
        int n = 0;
        for (auto f : fossil.functions()) n += f == function;
        return n;
    }
};
SessionTest* SessionTest::current = nullptr;

TEST_F(SessionTest, DefaultsDetectTheMultitaskerInOrder) {
    struct Case {
        bool dv;
        std::uint8_t win_al;
        // The major version is the low byte: 0x1606 is major 6 and minor 0x16 = 22, while 0x000A
        // is 10.0.
        std::uint16_t dos;  // AL major, AH minor
        bool desqview, windows_os2;
    };
    // Values 0x01, 0x80 and 0xFF of win_al don't count as Windows, though 3 does. With those out
    // of the way the DOS version decides: majors 10 and 20 set windows_os2, 7 and 9 don't.
    const Case cases[] = {
        {true, 3, 0x000A, true, false},    // DESQview inside Windows: only DESQview
        {false, 0, 0x1606, false, false},  // plain DOS 6.22
        {false, 3, 0x1606, false, true},   // Windows enhanced mode
        {false, 0x01, 0x1606, false, false},
        {false, 0x80, 0x1606, false, false},
        {false, 0xFF, 0x1606, false, false},
        {false, 0x01, 0x000A, false, true},  // OS/2 reports DOS 10.0
        {false, 0, 0x0014, false, true},     // and 20.0
        {false, 0, 0x0009, false, false},
        {false, 0, 0x0007, false, false},
    };
    for (const auto& c : cases) {
        // Each row begins with an empty session, so that a flag set by the row before can't carry
        // over into this one.
        session = DoorSession{};
        multitask.desqview = c.dv;
        multitask.windows_al = c.win_al;
        multitask.dos = c.dos;
        door_defaults();
        EXPECT_EQ(session.desqview, c.desqview) << int(c.win_al) << " " << c.dos;
        EXPECT_EQ(session.windows_os2, c.windows_os2) << int(c.win_al) << " " << c.dos;
    }
}

TEST_F(SessionTest, DefaultsSetTheColours) {
    // Attribute and bold are set to other values first, so the checks prove that door_defaults
    // writes them. The expected 0x0F is foreground 15 on background 0.
    console_set_attr(0x4E);
    ansi.bold = true;
    door_defaults();
    EXPECT_EQ(ansi.ansi_fore, 15);
    EXPECT_EQ(ansi.ansi_back, 0);
    EXPECT_FALSE(ansi.bold);
    EXPECT_EQ(console_attr(), 0x0F);
    EXPECT_EQ(session.status_fore, 14);
    EXPECT_EQ(session.status_back, 5);
}

TEST_F(SessionTest, ParametersCountFromOne) {
    set_args({"/N3", "two"});
    EXPECT_EQ(door_param_count(), 2);
    EXPECT_EQ(door_param(1), std::string_view("/N3"));
    EXPECT_EQ(door_param(2), std::string_view("two"));
    // Index 0 gives an empty text, not the program's name, and so does an index past the last
    // parameter.
    EXPECT_TRUE(door_param(0).empty());
    EXPECT_TRUE(door_param(3).empty());
}

TEST_F(SessionTest, ClockIsReadBeforeTheLocalLogin) {
    dir.write("AD.CFG", local_cfg);
    bool answered = false;
    // Runs when a key is wanted and none is waiting. The flag lets it answer once; otherwise each
    // later empty read would move the clock on and type another Enter.
    keyboard.on_empty = [&] {
        if (answered) return;
        answered = true;
        clock.advance_ms(5 * 60 * 1000 + 30 * 1000);  // the sysop takes 5.5 minutes to answer
        keyboard.type("\r");
    };
    ASSERT_EQ(start(), -1);
    // The start stays at 12:00:00. If the clock were read after the login, it would show 12:05:30
    // and the wait would not count as time used.
    EXPECT_EQ(session.start_hour, 12);
    EXPECT_EQ(session.start_minute, 0);
    EXPECT_EQ(session.start_second, 0);
    // A bare Enter takes the sysop's name from the second line of AD.CFG.
    EXPECT_EQ(session.user_name, std::string_view("Sam Sysop"));
    EXPECT_TRUE(session.local_mode);
}

TEST_F(SessionTest, LocalStartLeavesRowTwentyFiveToTheStatusBar) {
    dir.write("AD.CFG", local_cfg);
    keyboard.type("Someone\r");
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(console_screen().win_top, 1);
    // The window ends at row 24, so door output that scrolls leaves the status bar on row 25 in
    // place.
    EXPECT_EQ(console_screen().win_bottom, 24);
    EXPECT_EQ(console_screen().win_left, 1);
    EXPECT_EQ(console_screen().win_right, 80);
    EXPECT_NE(row_text(25).find("Someone"), std::string::npos);
    EXPECT_NE(row_text(25).find("ALT-C to Chat"), std::string::npos);
    EXPECT_FALSE(session.status_redraw);
    // A local login is ANSI: the first screen starts yellow on black.
    EXPECT_TRUE(session.ansi_enabled);
    EXPECT_EQ(session.fore_color, 14);
    EXPECT_EQ(console_attr(), 0x0E);
}

TEST_F(SessionTest, LocalSessionNeverTouchesThePort) {
    dir.write("AD.CFG", local_cfg);
    keyboard.type("\r");
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(run_to_end([] { door_halt(0); }), 0);
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(chain, std::vector<std::string>{"earlier"});
    EXPECT_EQ(keyboard.cursor_start, 6);
    EXPECT_EQ(keyboard.cursor_end, 7);
}

TEST_F(SessionTest, TimeLimitIsCappedAt999AndNodeZeroBecomesOne) {
    dir.write("AD.CFG", remote_cfg);
    dir.write("DOOR.SYS", door_sys("COM1:", "1000", "GR"));
    set_args({"/N0"});
    ASSERT_EQ(start(), -1);
    // The 1000 minutes of the drop file are cut to 999.
    EXPECT_EQ(session.time_limit, 999);
    EXPECT_EQ(session.node, 1);
    EXPECT_FALSE(session.local_mode);
    // Ports count from zero: COM1 is 0, and the COM2 of the release test below is 1.
    EXPECT_EQ(session.port, 0);
}

TEST_F(SessionTest, NegativeTimeLimitIsKeptAndEndsTheDoorAtOnce) {
    dir.write("AD.CFG", remote_cfg);
    dir.write("DOOR.SYS", door_sys("COM1:", "-5", "GR"));
    EXPECT_EQ(start(), 0);
    // The limit is bounded at the top only: -5 is not raised to 0. The door then ends with code 0,
    // as a normal end and not as a fatal error.
    EXPECT_EQ(session.time_limit, -5);
    EXPECT_TRUE(screen_has("Your ran outta time!"));
}

TEST_F(SessionTest, StartColoursFollowTheGraphicsMode) {
    struct Case {
        const char* line20;
        bool ansi;
        std::uint8_t fore;
        std::string sent;  // what the caller received during the start
    };
    // RIP counts as ANSI here. Colour 14 is 8 + 6, bold plus PC yellow 6, which is ANSI 3, hence
    // 1;33. Without graphics nothing is sent and the colour stays 7.
    const Case cases[] = {
        {"GR", true, 14, "\x1b[1;33m\x1b[40m"},
        {"RIP", true, 14, "\x1b[1;33m\x1b[40m"},
        {"NG", false, 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line20);
        // The row before ended its session and used up the exit chain, so the fixture is prepared
        // again by hand.
        SetUp();
        fossil.calls.clear();
        fossil.sent.clear();
        dir.write("AD.CFG", remote_cfg);
        dir.write("DOOR.SYS", door_sys("COM1:", "60", c.line20));
        ASSERT_EQ(start(), -1);
        EXPECT_EQ(session.ansi_enabled, c.ansi);
        EXPECT_EQ(session.fore_color, c.fore);
        EXPECT_EQ(session.back_color, 0);
        EXPECT_EQ(fossil.sent, c.sent);
        // Ends this row's session, which releases its port, before the next row starts.
        EXPECT_EQ(run_to_end([] { door_halt(0); }), 0);
    }
}

TEST_F(SessionTest, ExitHandlerResetsAndReleasesAnOpenPortOnce) {
    dir.write("AD.CFG", remote_cfg);
    dir.write("DOOR.SYS", door_sys("COM2:", "60", "GR"));
    ASSERT_EQ(start(), -1);
    ASSERT_EQ(count(0x04), 1);
    fossil.calls.clear();
    fossil.sent.clear();

    EXPECT_EQ(run_to_end([] { door_halt(0); }), 0);
    EXPECT_EQ(fossil.sent, "\x1b[0m");
    // The reset goes out, then the driver drains and is released, on the drop file's port.
    const auto f = fossil.functions();
    // Stops the test on a short list, where f.size() - 2 would wrap round and read outside it.
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f[f.size() - 2], 0x08);
    EXPECT_EQ(f.back(), 0x05);
    EXPECT_EQ(count(0x05), 1);
    for (const auto& c : fossil.calls) EXPECT_EQ(c.port, 1);
    EXPECT_EQ(chain, std::vector<std::string>{"earlier"});
    EXPECT_EQ(end.codes, std::vector<int>{0});
    EXPECT_EQ(exit_proc, nullptr);

    // A later end (nothing is installed any more) touches nothing.
    fossil.calls.clear();
    EXPECT_EQ(run_to_end([] { door_halt(0); }), 0);
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(chain.size(), 1u);
}

TEST_F(SessionTest, ConfigErrorNeverTouchesAPortThatWasNotOpened) {
    // The caller on another node may own COM1: a bad AD.CFG must not reset or release it.
    dir.write("AD.CFG", "Board\r\nSysop\r\nDOOR.SYS\r\n300\r\n");
    EXPECT_EQ(start(), 1);
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(chain, std::vector<std::string>{"earlier"});
}

TEST_F(SessionTest, MissingDropFileNeverTouchesThePort) {
    dir.write("AD.CFG", remote_cfg);
    EXPECT_EQ(start(), 1);
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_TRUE(screen_has("HEY! DOOR.SYS Can't be opened for input!"));
}

TEST_F(SessionTest, NoFossilDriverShowsWhyAndLeavesThePortAlone) {
    FossilWithReason absent;
    absent.present = false;
    door_platform.fossil = &absent;
    dir.write("AD.CFG", remote_cfg);
    dir.write("DOOR.SYS", door_sys("COM1:", "60", "GR"));
    EXPECT_EQ(start(), 1);
    // An attempt to open may be on record, so the list need not be empty. What must not appear is
    // 0x05, the release of a driver that was never opened.
    for (const auto& c : absent.calls) EXPECT_NE(c.function, 0x05);
    EXPECT_TRUE(absent.sent.empty());
    int row = 0;
    // The row is searched for because earlier output decides where the message lands. If it isn't
    // found, row stays 0 and the assertion stops the test before row 0 is read.
    for (int r = 1; r <= 24; ++r)
        if (row_text(r).starts_with("You need a FOSSIL DRIVER to run this DOOR!")) row = r;
    ASSERT_GT(row, 0);
    EXPECT_TRUE(row_text(row + 1).starts_with("link: connection refused"));
    EXPECT_EQ(attr_at(1, row) & 0x0F, 12);
    EXPECT_EQ(end.logged, (std::vector<std::string>{"You need a FOSSIL DRIVER to run this DOOR!",
                                                    "link: connection refused"}));
    EXPECT_EQ(chain, std::vector<std::string>{"earlier"});
}

TEST_F(SessionTest, FatalErrorBeepsWaitsAndExitsWithOne) {
    // Puts "xy" at the start of row 2, so the message has to finish that line before it can begin
    // on row 3.
    console_line_end();
    console_write("xy");
    const auto before = clock.ms;
    EXPECT_EQ(run_to_end([] { fatal_error("Broken!"); }), 1);
    EXPECT_EQ(keyboard.sounds,
              (std::vector<std::string>{"tone 800", "delay 100", "tone 1000", "delay 100", "tone 800",
                                        "delay 100", "tone 1000", "delay 100", "no_tone", "delay 1000"}));
    // Four delays of 100 and one of 1000 make 1400; the tones themselves take no time on the fake
    // clock.
    EXPECT_EQ(clock.ms - before, 1400);
    // A line end first, then the text on its own line in light red.
    EXPECT_TRUE(row_text(2).starts_with("xy "));
    EXPECT_TRUE(row_text(3).starts_with("Broken!"));
    EXPECT_EQ(attr_at(1, 3) & 0x0F, 12);
    EXPECT_EQ(end.logged, std::vector<std::string>{"Broken!"});
    EXPECT_EQ(end.codes, std::vector<int>{1});
    EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(SessionTest, ExitChainRunsOnceWhenAnEndInterruptsIt) {
    // The caller drops while the exit handler drains the port: that end must not run the handler
    // again, and the earlier handler still runs.
    struct DroppingFossil : RecordingFossil {
        int flushes = 0;
        void flush_output(std::int16_t port) override {
            RecordingFossil::flush_output(port);
            // Only the first drain ends the door again, from inside the exit handler. If the
            // handler were still installed at that moment, the inner end would enter it a second
            // time and flushes would reach 2.
            if (++flushes == 1) door_halt(0);
        }
    } dropping;
    door_platform.fossil = &dropping;
    dir.write("AD.CFG", remote_cfg);
    dir.write("DOOR.SYS", door_sys("COM1:", "60", "GR"));
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(run_to_end([] { door_halt(5); }), 5);
    EXPECT_EQ(dropping.flushes, 1);
    // The first end decides the code: 5 stands although the inner end asked for 0, and one end is
    // recorded, not two.
    EXPECT_EQ(end.codes, std::vector<int>{5});
    EXPECT_EQ(chain, std::vector<std::string>{"earlier"});
    int deinits = 0;
    for (const auto& c : dropping.calls) deinits += c.function == 0x05;
    // The inner end may cut the handler short between the drain and the release, so no release is
    // accepted as well as one, but not two.
    EXPECT_LE(deinits, 1);
}

TEST_F(SessionTest, BreakEndsWith255AndRunsTheChain) {
    // With nothing pending the check simply returns, which run_to_end reports as -1.
    EXPECT_EQ(run_to_end([] { door_check_break(); }), -1);
    door_break_pending = 1;
    EXPECT_EQ(run_to_end([] { door_check_break(); }), 255);
    // The flag is cleared on the way out, so a later check doesn't take the same break again.
    EXPECT_EQ(door_break_pending, 0);
    EXPECT_EQ(chain, std::vector<std::string>{"earlier"});
}

TEST_F(SessionTest, IoErrorStopNamesFileOperationAndErrno) {
    // The error number doubles as the exit code, so the two are compared directly.
    EXPECT_EQ(run_to_end([] { io_error_stop("MAIN.ANS", "read", EIO); }), EIO);
    ASSERT_EQ(end.logged.size(), 1u);
    const std::string& line = end.logged[0];
    EXPECT_NE(line.find("MAIN.ANS"), std::string::npos);
    EXPECT_NE(line.find("read"), std::string::npos);
    EXPECT_NE(line.find(std::to_string(EIO)), std::string::npos);
    EXPECT_NE(line.find(std::strerror(EIO)), std::string::npos);
    // Only the first 40 characters are looked for, since the whole line may be too long for one
    // screen row.
    EXPECT_TRUE(screen_has(line.substr(0, 40)));
    EXPECT_EQ(chain, std::vector<std::string>{"earlier"});
    // Never a success code.
    EXPECT_EQ(run_to_end([] { io_error_stop("X", "close", 0); }), 1);
}

}  // namespace

namespace {

// The platform's node hook: what it saw when the door asked, and whether it gives one.
struct NodeHook {
    // The hook is a static function, so what it sees and what it should answer are kept in static
    // members. They outlive a test: each test sets give before it starts the door.
    static inline int calls = 0;
    static inline bool named = false;
    static inline int node_seen = 0;
    static inline bool give = true;
    static inline const RecordingFossil* port = nullptr;
    static inline bool port_was_open = false;
    static bool take(std::string& refusal) {
        ++calls;
        // A recorded call of any kind counts as the port being open. While port is null nothing is
        // looked at and the answer is false.
        port_was_open = port && !port->calls.empty();
        named = session.node_named;
        node_seen = session.node;
        if (give) {
            // A node named on the command line is left as it is; the 7 is given only where there
            // was none.
            if (!named) session.node = 7;
            return true;
        }
        session.node = 0;
        refusal = "All 16 nodes are in use. Please call again later.";
        return false;
    }
};

TEST_F(SessionTest, TheNodeHookChoosesOnlyWhereNothingNamedOne) {
    // "/N0" names no node, just like an empty command line, so both end up with the hook's 7,
    // while "/N3" keeps 3. The hook is called once in each of the three rows, also where it has
    // nothing to choose.
    const struct {
        std::vector<std::string> args;
        bool named;
        int node;
    } rows[] = {
        {{}, false, 7},
        {{"/N3"}, true, 3},
        {{"/N0"}, false, 7},
    };
    for (const auto& r : rows) {
        SetUp();
        NodeHook::calls = 0;
        NodeHook::give = true;
        door_platform.take_node = NodeHook::take;
        dir.write("AD.CFG", remote_cfg);
        dir.write("DOOR.SYS", door_sys("COM1:", "60", "GR"));
        set_args(r.args);
        ASSERT_EQ(start(), -1);
        EXPECT_EQ(NodeHook::calls, 1);
        EXPECT_EQ(NodeHook::named, r.named);
        EXPECT_EQ(session.node, r.node);
        EXPECT_NE(row_text(25).find("Node #" + std::to_string(r.node)), std::string::npos) << row_text(25);
        EXPECT_EQ(run_to_end([] { door_halt(0); }), 0);
    }
}

TEST_F(SessionTest, NoNodeToHaveTellsTheCallerInOneLineAndEnds) {
    NodeHook::give = false;
    NodeHook::port = &fossil;
    door_platform.take_node = NodeHook::take;
    dir.write("AD.CFG", remote_cfg);
    dir.write("DOOR.SYS", door_sys("COM1:", "60", "GR"));
    EXPECT_EQ(start(), exit_fatal);
    // The pointer is static and fossil belongs to this test, so it is cleared before the test
    // ends.
    NodeHook::port = nullptr;
    // The node is had before the port opens (what the port's opening logs then carries node 0);
    // the colours of the start, the line, the colour reset of the end: nothing else.
    EXPECT_FALSE(NodeHook::port_was_open);
    EXPECT_EQ(fossil.sent, "\x1b[1;33m\x1b[40mAll 16 nodes are in use. Please call again later.\r\n\x1b[0m");
    EXPECT_EQ(count(0x05), 1) << "the port is released";
    // The refusal must not be mistaken for a failed opening, which would print the driver message.
    EXPECT_FALSE(screen_has("FOSSIL"));
    EXPECT_EQ(chain, std::vector<std::string>{"earlier"});
}

}  // namespace
