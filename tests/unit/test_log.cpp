// SPDX-License-Identifier: MIT
// The door log: its line format (quoting, escaping, reading back) and the events a session logs,
// each end with the reason from the place where it happens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "door/chat.h"
#include "door/input.h"
#include "door/limits.h"
#include "door/login.h"
#include "door/log.h"
#include "door/logline.h"
#include "door/session.h"
#include "door/status.h"
#include "menu/menu.h"
#include "tools/adstat/stats.h"
#include "support/fake_log.h"
#include "support/fakes.h"

namespace {

// Appending to an empty string isolates the value's written form, so the case table can compare it
// without the line's time, node and pid around it.
std::string encoded(std::string_view value) {
    std::string s;
    log_append_value(s, value);
    return s;
}

// No byte of a log line acts on a terminal or ends the line.
bool inert(std::string_view line) {
    for (char c : line) {
        // Where char is signed, a byte such as 0x81 is negative and would count as below 0x20. The
        // cast keeps high bytes out of that test. They pass here, and the written forms in the
        // case table pin which of them are escaped.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

// Each value is checked twice: first its exact written form, then the same value inside a full
// line that is parsed again. The first check fixes the format on disk, the second proves that
// unescaping gives back the same bytes, even for a NUL or broken UTF-8.
TEST(LogFormat, ValuesAreQuotedAndEscapedWhereNeededAndReadBackExactly) {
    struct Case {
        std::string value;
        std::string written;
    };
    // Plain text stays bare. An empty value, a space, '=', a quote, a backslash or an escaped byte
    // brings quotes. Escaped bytes take two upper-case hex digits, so the lone 0x81 becomes the
    // four characters \x81. Some literals are split, as in "\x9B" "2J", because a C++ hex escape
    // would take the 2 as a further digit. The NUL case gives its length, since a plain C string
    // would end at the NUL.
    const Case cases[] = {
        {"2.ANS", "2.ANS"},
        {"", "\"\""},
        {"Ann Lee", "\"Ann Lee\""},
        {"a=b", "\"a=b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\BBS", "\"C:\\\\BBS\""},
        {"tab\there", "\"tab\\there\""},
        {"x\r\n2026-12-22T08:00:00+00:00 node=1 pid=1 end reason=quit",
         "\"x\\r\\n2026-12-22T08:00:00+00:00 node=1 pid=1 end reason=quit\""},
        {"\x1b]52;c;Zm9v\x07\x1b[2J", "\"\\x1B]52;c;Zm9v\\x07\\x1B[2J\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"del\x7f", "\"del\\x7F\""},
        {"J\x81rgen", "\"J\\x81rgen\""},                     // code page 437 u-umlaut: a lone byte
        {"J\xC3\xBCrgen", "\"J\xC3\xBCrgen\""},              // UTF-8 u-umlaut stays readable
        {"\xC2\x9B" "2J", "\"\\xC2\\x9B2J\""},               // a C1 control (CSI) in UTF-8
        {"ab\xE2\x80\xAE" "cd", "\"ab\\xE2\\x80\\xAEcd\""},  // right-to-left override
        // Format characters: they show nothing, or turn the text around it.
        {"a\xC2\xAD" "b", "\"a\\xC2\\xADb\""},                // soft hyphen
        {"a\xD8\x9C" "b", "\"a\\xD8\\x9Cb\""},                // Arabic letter mark
        {"a\xE1\xA0\x8E" "b", "\"a\\xE1\\xA0\\x8Eb\""},      // Mongolian vowel separator
        {"a\xE2\x81\xA0" "b", "\"a\\xE2\\x81\\xA0b\""},      // word joiner
        {"a\xE2\x81\xA4" "b", "\"a\\xE2\\x81\\xA4b\""},      // invisible plus
        {"a\xEF\xBB\xBF" "b", "\"a\\xEF\\xBB\\xBFb\""},      // byte-order mark
        // Their neighbours are printable and stay as they are.
        {"\xC2\xAC\xC2\xAE\xD8\x9B\xE1\xA0\x85\xE1\xA0\x90", "\"\xC2\xAC\xC2\xAE\xD8\x9B\xE1\xA0\x85\xE1\xA0\x90\""},
        {"\xC0\xAF", "\"\\xC0\\xAF\""},                      // an overlong '/'
        {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\""},             // a UTF-16 surrogate
        {"\xE2\x82", "\"\\xE2\\x82\""},                      // cut off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(encoded(c.value), c.written);
        // The second field shows that the reader found the true end of the first value. Had a
        // quote or space in it ended the value early, "next" would be lost or the line refused.
        const LogField f[] = {{"name", c.value}, {"next", "1"}};
        const std::string line = log_format_line(LogStamp{}, 3, 77, "start", f);
        EXPECT_TRUE(inert(line));
        LogRecord r;
        // A failed parse stops the test here, because the checks below read the record it fills.
        ASSERT_TRUE(log_parse_line(line, r));
        EXPECT_EQ(r.event, "start");
        EXPECT_EQ(r.node, 3u);
        EXPECT_EQ(r.pid, 77u);
        ASSERT_EQ(r.field_count, 2u);
        EXPECT_EQ(r.get("name"), c.value);
        EXPECT_EQ(r.get("next"), "1");
    }
}

// The stamps name one instant from three zones: 08:31:08 less 60 minutes, 07:31:08 as it is, and
// 04:01:08 plus 210 minutes are all 07:31:08 UTC. So one epoch value serves the whole loop.
TEST(LogFormat, TimeIsLocalWithItsOffsetAndReadsBackAsOneInstant) {
    struct Case {
        LogStamp t;
        std::string written;
    };
    // The seventh number is the offset from UTC in minutes. A negative one is split by its size,
    // not rounded down: -210 is 3 hours and 30 minutes behind, written -03:30.
    const Case cases[] = {
        {{2026, 12, 22, 8, 31, 8, 60, 0}, "2026-12-22T08:31:08+01:00"},
        {{2026, 12, 22, 7, 31, 8, 0, 0}, "2026-12-22T07:31:08+00:00"},
        {{2026, 12, 22, 4, 1, 8, -210, 0}, "2026-12-22T04:01:08-03:30"},
    };
    for (const Case& c : cases) {
        std::string s;
        log_append_time(s, c.t);
        EXPECT_EQ(s, c.written);
        std::int64_t epoch = 0;
        ASSERT_TRUE(log_parse_time(s, epoch));
        // 2026-12-22 is day 20809 after 1970-01-01, which makes 1797897600 seconds. 07:31:08 adds
        // 27068, giving 1797924668.
        EXPECT_EQ(epoch, 1797924668);  // 2026-12-22T07:31:08Z
    }
    std::int64_t epoch = 0;
    // The reader takes Z for a zero offset as well, though the writer spells it +00:00.
    EXPECT_TRUE(log_parse_time("2026-12-22T07:31:08Z", epoch));
    EXPECT_EQ(epoch, 1797924668);
    // Leap days where the calendar has them; the day after is the first of March.
    for (const char* leap : {"2024-02-29T00:00:00Z", "2000-02-29T00:00:00Z"}) {
        std::int64_t after = 0;
        ASSERT_TRUE(log_parse_time(leap, epoch)) << leap;
        // Replacing five characters from position 5 turns 02-29 into 03-01 and leaves year and
        // time alone. The difference is one day of 86400 seconds only if the leap day was counted.
        // The year 2000 covers the century that is a leap year because 400 divides it.
        ASSERT_TRUE(log_parse_time(std::string(leap).replace(5, 5, "03-01"), after));
        EXPECT_EQ(after - epoch, 86400) << leap;
    }
    // The last second of a 30-day and of a 31-day month must pass, so that the day check is not
    // one too strict. The days just past a month's end are refused in the next test.
    EXPECT_TRUE(log_parse_time("2026-04-30T23:59:59Z", epoch));
    EXPECT_TRUE(log_parse_time("2026-12-31T23:59:59Z", epoch));
    EXPECT_EQ(log_days_from_civil(1970, 1, 1), 0);
    // Thirty years of 365 days are 10950, the seven leap days from 1972 to 1996 make 10957, and
    // January and February 2000 add 31 and 29: 11017.
    EXPECT_EQ(log_days_from_civil(2000, 3, 1), 11017);
}

// A complete line is parsed first, so that a refusal below comes from the damage in that line and
// not from a parser that refuses everything.
TEST(LogFormat, LinesThatAreCutForeignOrDamagedAreRefused) {
    const std::string good = "2026-12-22T08:31:08+01:00 node=1 pid=42 ad ad=2 file=2.ANS seconds=12 until=key";
    LogRecord r;
    ASSERT_TRUE(log_parse_line(good, r));
    EXPECT_EQ(r.get("seconds"), "12");
    EXPECT_FALSE(r.has("missing"));
    // The lines cover the head, the event word and the fields. The pid 99999999999 is more than 32
    // bits hold, 2100 is no leap year because 400 does not divide it, \x4 lacks its second hex
    // digit, and the last line holds a raw escape byte that the writer would have escaped. Spaces
    // count too: a doubled or trailing one is refused.
    const std::string bad[] = {
        "",
        "garbage",
        good.substr(7),                                                    // cut at the front
        "2026-12-22T08:31:08+01:00 node=1 pid=42 start name=\"Ann Le",     // cut in a quote
        "2026-12-22T08:31:08+01:00 node=1 pid=42 start name=\"Ann\\",      // cut in an escape
        "2026-12-22T08:31:08+01:00 node=1 pid=42",                          // no event
        "2026-12-22T08:31:08+01:00 pid=42 node=1 end",                      // fields out of place
        "2026-12-22T08:31:08+01:00 node=x pid=42 end",
        "2026-12-22T08:31:08+01:00 node=1 pid=99999999999 end",
        "2026-13-22T08:31:08+01:00 node=1 pid=42 end",
        // Days that no calendar has.
        "2026-02-29T08:31:08+01:00 node=1 pid=42 end",
        "2026-02-30T08:31:08+01:00 node=1 pid=42 end",
        "2026-04-31T08:31:08+01:00 node=1 pid=42 end",
        "2100-02-29T08:31:08+01:00 node=1 pid=42 end",
        "2026-12-00T08:31:08+01:00 node=1 pid=42 end",
        "2026-12-22 08:31:08 node=1 pid=42 end",
        "2026-12-22T08:31:08+01:00 node=1 pid=42 end ",                     // trailing space
        "2026-12-22T08:31:08+01:00 node=1 pid=42 end  reason=quit",
        "2026-12-22T08:31:08+01:00 node=1 pid=42 end reason=",
        "2026-12-22T08:31:08+01:00 node=1 pid=42 end reason=\"a\"b",
        "2026-12-22T08:31:08+01:00 node=1 pid=42 end reason=\"\\q\"",
        "2026-12-22T08:31:08+01:00 node=1 pid=42 end reason=\"\\x4\"",
        "2026-12-22T08:31:08+01:00 node=1 pid=42 End reason=quit",
        "2026-12-22T08:31:08+01:00 node=1 pid=42 end Reason=quit",
        "2026-12-22T08:31:08+01:00 node=1 pid=42 end reason=qu\x1bit",
    };
    // The record is reused from line to line, and only the answer is looked at; what a refused
    // line leaves in it is not promised here.
    for (const std::string& line : bad) EXPECT_FALSE(log_parse_line(line, r)) << line;
}

TEST(LogFormat, FieldsPastTheLimitAreDroppedNotRefused) {
    std::vector<std::string> keys;
    std::vector<LogField> f;
    // Keys are a k followed by 1 to 26 letters a, which keeps to lower case as the parser demands;
    // a capital in a key gets a line refused. After 26 fields the lengths start again, so the 27th
    // key is "ka" like the first. The list is complete before the fields are built, because
    // growing it would move the strings under a field that keeps a view.
    for (std::size_t i = 0; i < LogRecord::max_fields + 5; ++i) keys.push_back(std::string(1, 'k').append(i % 26 + 1, 'a'));
    for (const std::string& k : keys) f.push_back({k, "v w"});
    LogRecord r;
    ASSERT_TRUE(log_parse_line(log_format_line(LogStamp{}, 1, 1, "start", f), r));
    // Five fields more than the record holds are written. The line still parses, the count stops
    // at the limit, and the last kept field has its quoted value whole.
    EXPECT_EQ(r.field_count, LogRecord::max_fields);
    EXPECT_EQ(r.fields[LogRecord::max_fields - 1].value, "v w");
}

// A session on the fakes, with its log kept.
class LogEventsTest : public DoorTest {
protected:
    // Tests write files through this and then name them without a path, as in "AD.CFG", so the
    // door must run with this folder as its working directory.
    TempDir dir;
    FakeLogSink log;

    // The sink takes its time from the test's clock, so advance_ms decides the logged durations
    // and no test has to sleep. One test calls this again for each of its cases to start from a
    // fresh door.
    void SetUp() override {
        DoorTest::SetUp();
        log.clock = &clock;
        door_platform.log = &log;
        session.config_file_name = "AD.CFG";
    }

    // Builds a drop file of 20 lines in which the port, rate, name, minutes and graphics mode are
    // filled in and the rest stay empty. The positions are part of the format: moving one changes
    // what the start event reports. AD.CFG is written too, and its third line names the drop file.
    void remote_caller(std::string_view name, std::string_view minutes = "60") {
        std::vector<std::string> l(20);
        l[0] = "COM1:";
        l[4] = "38400";
        l[9] = std::string(name);
        l[18] = std::string(minutes);
        l[19] = "GR";
        std::string s;
        for (auto& x : l) s += x + "\r\n";
        dir.write("DOOR.SYS", s);
        dir.write("AD.CFG", "Test Board\r\nSam Sysop\r\nDOOR.SYS\r\n0\r\n");
    }

    // Puts the bytes into the fake's input before the door runs, so a script has to hold the keys
    // for the waits on its way as well as the menu choices.
    void caller_types(std::string_view s) {
        for (char c : s) fossil.input.push_back(static_cast<std::uint8_t>(c));
    }

    // Runs a session in its real order and ends it through door_halt, whose exit code run_to_end
    // hands back. The end reason is not given here: it has to be set on the way, for instance as
    // "quit" by leaving the menu.
    static void whole_door() {
        door_defaults();
        door_start();
        show_credits();
        ad_menu();
        door_halt(exit_normal);
    }
};

TEST_F(LogEventsTest, ASessionLogsItsStartChoicesAdsAndItsEnd) {
    remote_caller("Jane Caller");
    dir.write("MAIN.ANS", "menu\r\n");
    dir.write("2.ANS", "two");
    // A note made before the start is held and comes out as a field at the end of the start line,
    // here link=socket.
    door_log_note("link", "socket");
    // 2, 9 and Q are the menu choices, each with its Enter. The x's are the single keys for the
    // waits around them.
    caller_types("x2\rx9\rxQ\rx");
    ASSERT_EQ(run_to_end(whole_door), 0);
    // The clock stands still, so the durations are 0. Choice 9 has no file, and "missing" takes
    // the place of the "ad" event.
    const std::vector<std::string> want = {
        "start drop=DOOR.SYS path=" + dir.path + "/DOOR.SYS name=\"Jane Caller\" minutes=60 rate=38400 "
        "graphics=ansi local=no link=socket",
        "menu choice=2",
        "ad ad=2 file=2.ANS seconds=0 until=key",
        "menu choice=9",
        "missing file=9.ANS ad=9",
        "menu choice=Q",
        "end reason=quit code=0 seconds=0",
    };
    EXPECT_EQ(log.events(), want);
    // events() leaves out the head of each line, so it is checked here: the fake clock's time with
    // offset, the node, the fake's pid, and an event word of small letters and hyphens.
    const std::regex head(R"(^2026-12-22T12:00:00\+01:00 node=1 pid=4242 [a-z-]+( |$))");
    for (const std::string& l : log.lines) EXPECT_TRUE(std::regex_search(l, head)) << l;
}

TEST_F(LogEventsTest, DurationsComeFromTheSinksSteadyClock) {
    door_log_begin();
    door_log_ad_begin(2, "2.ANS");
    clock.advance_ms(12'400);
    door_log_ad_end();
    // The first call closed the ad, so this one finds none open and writes nothing.
    door_log_ad_end();  // once only
    door_log_ad_begin(3, "3.ANS");
    clock.advance_ms(2'600);
    // Opening a chat does not close the ad on screen. Ad 3 goes on counting through both chats.
    door_log_chat_begin();
    clock.advance_ms(61'000);
    door_log_chat_end();
    door_log_chat_begin();
    clock.advance_ms(1'000);
    // The end closes what is still open: the ad on screen and the chat.
    EXPECT_EQ(run_to_end([] { door_halt(exit_normal); }), 0);
    // Durations are rounded to whole seconds: 12.4 gives 12. Ad 3 starts at 12.4 s and the session
    // ends at 77 s, which is 64.6 and gives 65. The open ad is closed before the open chat, both
    // with until=end, and the end line comes last. Its reason is "unknown" because nothing set one
    // before door_halt.
    const std::vector<std::string> want = {
        "ad ad=2 file=2.ANS seconds=12 until=key",
        "chat-start",
        "chat-end seconds=61 until=key",
        "chat-start",
        "ad ad=3 file=3.ANS seconds=65 until=end",
        "chat-end seconds=1 until=end",
        "end reason=unknown code=0 seconds=77",
    };
    EXPECT_EQ(log.events(), want);
}

// Each case reaches the end through the door's own code, not by naming the reason itself. That
// ties the logged reason and the exit code to the place where the door finds out.
TEST_F(LogEventsTest, EveryEndCarriesTheReasonOfItsSite) {
    struct Case {
        std::string name;
        std::function<void()> end;
        int code;
        std::string reason;
    };
    // The order matters, as the cases share one folder. "missing AD.CFG" must run before the cases
    // that write that file, and "missing drop file" relies on no case having written DOOR.SYS.
    const Case cases[] = {
        {"hang-up", [this] {
             // The line is dropped before the wait, so it is wait_key that notices and ends the
             // session.
             fossil.carrier = false;
             std::uint8_t key = 0;
             wait_key(key);
         }, 0, "hang-up"},
        {"time-out", [] {
             session.time_limit = 0;
             update_status_line();
         }, 0, "time-out"},
        {"break", [] {
             // Setting the flag stands for a break that has come in; the session ends when
             // door_check_break looks at it.
             door_break_pending = 1;
             door_check_break();
         }, 255, "break"},
        {"missing AD.CFG", [] { door_start(); }, 1, "start-error"},
        {"bad drop type", [this] {
             dir.write("AD.CFG", "B\r\nS\r\nFOO\r\n0\r\n");
             door_start();
         }, 1, "start-error"},
        {"missing drop file", [this] {
             dir.write("AD.CFG", "B\r\nS\r\nDOOR.SYS\r\n0\r\n");
             door_start();
         }, 1, "start-error"},
        {"local session without a terminal", [this] {
             keyboard.keyboard = false;
             local_login();
         }, 1, "start-error"},
        {"I/O error", [] { io_error_stop("MAIN.ANS", "read", EIO); }, EIO, "io-error"},
        {"quit", [this] {
             // This case enters the menu directly and needs its screen file. No credits are shown,
             // so the script lacks the leading x of a whole session.
             dir.write("MAIN.ANS", "m");
             caller_types("Q\rx");
             ad_menu();
             door_halt(exit_normal);
         }, 0, "quit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps the first reason and writes one end per session, so without this reset the
        // second case would log no end. The lines below undo what earlier cases changed: carrier,
        // time limit and keyboard.
        door_log_reset();
        log.lines.clear();
        session.local_mode = false;
        session.time_limit = 60;
        session.start_hour = 12;
        fossil.carrier = true;
        keyboard.keyboard = true;
        ASSERT_EQ(run_to_end(c.end), c.code);
        ASSERT_FALSE(log.lines.empty());
        // The seconds are left open; reason and exit code are what the case fixes.
        EXPECT_TRUE(log.events().back().starts_with("end reason=" + c.reason + " code=" + std::to_string(c.code) +
                                                     " seconds="))
            << log.events().back();
    }
}

TEST_F(LogEventsTest, TheFirstReasonCountsAndTheEndIsLoggedOnce) {
    // A time-out whose own output finds the caller gone stays a time-out.
    EXPECT_EQ(run_to_end([] {
        // The reasons are set one after the other, as when a time-out tries to write to a caller
        // who has left. The first stays.
        door_end_reason(EndReason::time_out);
        door_end_reason(EndReason::hang_up);
        door_halt(exit_normal);
    }), 0);
    // A second halt still returns its own exit code, 255. Only its log line is held back, so one
    // event remains below.
    EXPECT_EQ(run_to_end([] { door_halt(exit_break); }), 255);
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "end reason=time-out code=0 seconds=0");
}

TEST_F(LogEventsTest, SysopMessagesAreLoggedAndACallersNameCannotForgeALine) {
    // The name tries three things: a terminal sequence, a quote that would end the quoted value,
    // and text that would then read as a field node=9.
    remote_caller("Eve\x1b[2J\" node=9 x=\x7f");
    // With the carrier gone from the outset the start is still logged, and the first wait for a
    // key ends the session.
    fossil.carrier = false;
    ASSERT_EQ(run_to_end([] {
        door_defaults();
        door_start();
        std::uint8_t key = 0;
        wait_key(key);
    }), 0);
    const auto events = log.events();
    ASSERT_EQ(events.size(), 3u);
    // The quote is written as \", so the text after it stays inside the name. ESC and DEL come out
    // as \x1B and \x7F.
    EXPECT_NE(events[0].find(R"(name="Eve\x1B[2J\" node=9 x=\x7F")"), std::string::npos) << events[0];
    EXPECT_EQ(events[1], "message text=\"User Hung up!  Returning to BBS!\"");
    EXPECT_EQ(events[2], "end reason=hang-up code=0 seconds=0");
    for (const std::string& l : log.lines) {
        EXPECT_TRUE(inert(l));
        LogRecord r;
        ASSERT_TRUE(log_parse_line(l, r));
        // The node comes from the head of the line, not from the node=9 inside the name.
        EXPECT_EQ(r.node, 1u);
    }
    // The board's log still gets the message itself.
    EXPECT_EQ(end.logged, std::vector<std::string>{"User Hung up!  Returning to BBS!"});
}

TEST_F(LogEventsTest, ChatAndIdleWarningEvents) {
    session.ansi_enabled = true;
    keyboard.type("hi");
    // Key 27 is Esc and ends the chat, hence until=key in the event.
    keyboard.keys.push_back(27);
    // The clock moves before the chat opens, so chat-end still reports 0: time outside the chat is
    // not counted.
    clock.advance_ms(500);
    sysop_chat();
    door_log_idle_warning(60'000);
    // An event can also be given directly by its word and fields. The idle warning above goes
    // through its own call, which turns 60000 milliseconds into seconds=60.
    door_log_event("time-warning", {{"minutes", "5"}});
    // A note learnt once the start is logged is an event of its own.
    door_log_note("charset", "cp437");
    door_log_start();
    // The same key now comes after the start line, which can take no more fields. It becomes an
    // event named after the key, and the key is repeated in its field: "charset charset=utf8".
    door_log_note("charset", "utf8");
    const auto events = log.events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
              (std::vector<std::string>{"chat-start", "chat-end seconds=0 until=key", "idle-warning seconds=60"}));
    EXPECT_EQ(events[3], "time-warning minutes=5");
    // The start line also carries session fields that this test does not set up, so it is searched
    // for the note instead of compared whole.
    EXPECT_TRUE(events[4].starts_with("start ") && events[4].find(" charset=cp437") != std::string::npos) << events[4];
    EXPECT_EQ(events[5], "charset charset=utf8");
}

// What the platform reports before door_start (a bad option value, a monitor that cannot be had)
// waits for the door's node and comes once, before anything else the session logs; a line the
// platform takes back (a bad link, reported as the reason the port cannot be had) never comes.
TEST_F(LogEventsTest, LinesHeldWhileThePlatformStartsComeOnceWithTheDoorsNode) {
    struct Case {
        const char* what;
        bool config;          // AD.CFG there: the session starts; else a start-up error ends it
        std::string first;    // the first event after the held line
    };
    const Case cases[] = {
        {"a session", true, "start "},
        {"a start-up error first", false, "message text=\"HEY! Can't Load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a fresh door. The folder and the sink live on through the loop, so the
        // lines are cleared and the files written again by hand.
        SetUp();
        log.lines.clear();
        // No keys are queued for this run; with 0 minutes the session ends on its time limit.
        remote_caller("Jane Caller", "0");
        if (!c.config) ::unlink("AD.CFG");
        set_args({"/N3"});
        end.logged.clear();
        door_platform.holding_lines = true;
        door_log_line("adshow: --idle=x: not a whole number of minutes");
        door_log_line("bad --link \"x\": use stdio");
        // While lines are held, neither the door's log nor the board's log may have them.
        EXPECT_TRUE(log.lines.empty());
        EXPECT_TRUE(end.logged.empty());
        // A held line is taken back by its exact text, and the answer tells whether it was there.
        // The platform can thus report it another way without it appearing twice.
        EXPECT_TRUE(door_take_held_line("bad --link \"x\": use stdio"));
        EXPECT_FALSE(door_take_held_line("never held"));
        run_to_end(whole_door);
        const auto events = log.events();
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0], "message text=\"adshow: --idle=x: not a whole number of minutes\"");
        EXPECT_TRUE(events[1].starts_with(c.first)) << events[1];
        // /N3 gives node 3 once the session starts. When AD.CFG is missing the start-up error
        // comes before that, and the held line goes out with node 1.
        EXPECT_NE(log.lines[0].find(c.config ? " node=3 " : " node=1 "), std::string::npos) << log.lines[0];
        const std::string idle = "adshow: --idle=x: not a whole number of minutes";
        // The board's log gets the held line too, and once, although it passed through the hold.
        EXPECT_EQ(std::count(end.logged.begin(), end.logged.end(), idle), 1);
        for (const std::string& e : events) EXPECT_EQ(e.find("bad --link"), std::string::npos) << e;
    }
}

// The door and adstat read their words from one table: every word the door writes is in it, each
// once, and adstat counts every end reason under the word the door wrote.
TEST_F(LogEventsTest, TheDoorWritesOnlyTheSharedWordsAndAdstatReadsEveryEnd) {
    using Words = std::span<const std::string_view>;
    for (const Words table : {Words(log_event_words), Words(log_key_words)}) {
        // A set drops repeats, so equal sizes mean that no word stands twice in the table.
        const std::set<std::string_view> distinct(table.begin(), table.end());
        EXPECT_EQ(distinct.size(), table.size());
    }
    // Every end reason is one column of adstat's report, "unfinished" its own.
    std::set<std::string_view> reported(end_reasons.begin(), end_reasons.end());
    EXPECT_EQ(reported.size(), end_reasons.size());
    // erase gives 1 only for a word that is there and not yet taken. A reason without a column, or
    // two reasons sharing one, fails here, and what remains must be "unfinished" alone.
    for (std::string_view w : end_reason_words) EXPECT_EQ(reported.erase(w), 1u) << w;
    EXPECT_EQ(reported, std::set<std::string_view>{"unfinished"});

    // One session per reason, each with every event the door writes.
    remote_caller("Jane Caller");
    dir.write("DOOR.SYS", "COM1:\r\n");
    // EndReason::count is the number of reasons, so a new reason gets its session here without a
    // change to the loop.
    for (std::size_t i = 0; i < static_cast<std::size_t>(EndReason::count); ++i) {
        door_log_reset();
        // The fake clock and pid stay the same through the loop, so the node is what tells one
        // session's lines from another's.
        session.node = static_cast<std::uint8_t>(i + 1);
        door_log_begin();
        door_log_note(log_word(LogKey::link), "socket");
        door_log_note(log_word(LogKey::size), "80x24");
        door_log_note(log_word(LogKey::terminal), "XTERM");
        door_log_start();
        door_log_note(log_word(LogKey::size), "132x50");  // a resize after the start
        door_log_note(log_word(LogKey::charset), "utf8");
        door_log_menu_choice("1");
        door_log_ad_begin(1, "1.ANS");
        door_log_ad_end();
        door_log_missing("9.ANS");
        door_log_chat_begin();
        door_log_chat_end();
        door_log_idle_warning(60'000);
        door_log_message("User Hung up!  Returning to BBS!");
        // This ad is left open on purpose. door_log_end closes it with until=end, and adstat must
        // count it like the one closed by a key.
        door_log_ad_begin(2, "2.ANS");
        const auto reason = static_cast<EndReason>(i);
        door_end_reason(reason);
        door_log_end(0);
    }
    // The time warning comes from the waits' duty.
    session.time_limit = 3;
    door_mark_start();
    door_limits_start();
    // 61 seconds into a limit of 3 minutes leaves 1:59, and the duties run by a wait then write
    // the warning.
    clock.advance_ms(61'000);
    door_wait_duties();

    std::set<std::string_view> events_seen;
    LogStats stats;
    stats.begin_source("test");
    for (const std::string& l : log.lines) {
        LogRecord r;
        ASSERT_TRUE(log_parse_line(l, r)) << l;
        const bool event = std::find(std::begin(log_event_words), std::end(log_event_words), r.event) !=
                           std::end(log_event_words);
        // A note made after the start uses its key as the event word, so a key word is accepted in
        // that place too.
        const bool note = std::find(std::begin(log_key_words), std::end(log_key_words), r.event) !=
                          std::end(log_key_words);
        EXPECT_TRUE(event || note) << l;
        if (event) events_seen.insert(r.event);
        for (std::size_t f = 0; f < r.field_count; ++f)
            EXPECT_NE(std::find(std::begin(log_key_words), std::end(log_key_words), r.fields[f].key),
                      std::end(log_key_words))
                << l;
        // adstat's reader gets the very lines the door wrote, so the two sides are checked against
        // each other and not against a sample.
        stats.line(l);
    }
    stats.finish_source();
    // Every event word must have been written at least once. A word added to the table needs a
    // call above that logs it, or this fails.
    EXPECT_EQ(events_seen.size(), std::size(log_event_words));
    EXPECT_EQ(stats.lines_unreadable(), 0u);

    const SessionSummary summary = stats.sessions();
    EXPECT_EQ(summary.count, static_cast<std::size_t>(EndReason::count));
    // The counts stand in the order of end_reasons. Each session ended for a different reason, so
    // each column holds 1, and "unfinished" holds 0 because no session lacks its end line.
    for (std::size_t i = 0; i < end_reasons.size(); ++i)
        EXPECT_EQ(summary.ended[i], end_reasons[i] == "unfinished" ? 0u : 1u) << end_reasons[i];
    // Both ads of each session, the one on screen at the end too (until=end).
    std::uint64_t shown = 0;
    for (const AdRow& r : stats.ad_rows()) shown += r.shown;
    EXPECT_EQ(shown, 2 * static_cast<std::size_t>(EndReason::count));
}

TEST_F(LogEventsTest, NoSinkNoLog) {
    // The fake sink still exists but is no longer connected. The calls must accept a null sink,
    // and the door must end with its usual code.
    door_platform.log = nullptr;
    door_log_begin();
    door_log_start();
    door_log_ad_begin(1, "1.ANS");
    EXPECT_EQ(run_to_end([] { door_halt(exit_normal); }), 0);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
