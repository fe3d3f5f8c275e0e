// SPDX-License-Identifier: MIT
// The door's clock under a fake one: waits that block until the next duty is due, the minute and
// time-out moments, a wall clock that steps, time warnings, the inactivity limit and --max-time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/console.h"
#include "door/input.h"
#include "door/limits.h"
#include "door/output.h"
#include "door/session.h"
#include "door/status.h"
#include "support/fakes.h"

namespace {

constexpr std::uint8_t scan_alt_c = 46;
constexpr std::string_view time_up_ansi = "\r\n\x1b[1;31mYour time is up.  Returning you to the BBS...\r\n\x1b[0m";

std::string warning_bytes(std::string_view text, std::string_view color = "\x1b[1;33m") {
    // Bell, the line below the cursor's, then the colours in use again (14 on 0 at the start).
    return "\a\r\n" + std::string(color) + std::string(text) + "\r\n\x1b[1;33m\x1b[40m";
}

// Looks at what happened just before each release gives the processor away.
struct WatchedMultitask : FakeMultitask {
    std::function<void()> before_idle;
    void idle(std::uint64_t due_ms) override {
        if (before_idle) before_idle();
        FakeMultitask::idle(due_ms);
    }
};

// A remote ANSI session started from AD.CFG and DOOR.SYS, so that the real exit handler runs; the
// idle waits block as the platform's do, until the moment due (no input comes).
class LimitsTest : public DoorTest {
protected:
    TempDir dir;

    WatchedMultitask watched;

    void SetUp() override {
        DoorTest::SetUp();
        watched.clock = &clock;
        watched.until_due = true;
        door_platform.multitask = &watched;
    }

    // A fresh fixture for another case of a table.
    void restart() {
        DoorTest::TearDown();
        fossil = RecordingFossil{};
        end = ObservableEnd{};
        keyboard = FakeConsole{};
        watched = WatchedMultitask{};
        events.clear();
        SetUp();
    }

    void start_session(int minutes, int idle_minutes, int hundredths = 0, int hour = 12, int minute = 0,
                       int second = 30) {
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
        door_limits.idle_minutes = static_cast<std::int16_t>(idle_minutes);
        clock.set(hour, minute, second, hundredths);
        door_defaults();
        session.config_file_name = "AD.CFG";
        door_start();
        start_mono = clock.mono;
        mark = fossil.sent.size();
    }

    std::uint64_t start_mono = 0;
    std::size_t mark = 0;

    struct Event {
        std::uint64_t at_ms;  // since the start
        std::string sent;     // what the caller got
        std::string minutes;  // the status bar's minutes then
    };
    std::vector<Event> events;

    std::string minutes_cells() const { return row_text(25).substr(72, 8); }

    // An any-key wait (a key_waiting loop) until the door ends; every change of what the caller got
    // or of the minutes shown is an event, with the moment it happened.
    int idle_in_key_wait() {
        std::size_t seen = fossil.sent.size();
        std::string minutes = minutes_cells();
        const auto note = [&] {
            if (fossil.sent.size() == seen && minutes_cells() == minutes) return;
            events.push_back({clock.mono - start_mono, fossil.sent.substr(seen), minutes_cells()});
            seen = fossil.sent.size();
            minutes = minutes_cells();
        };
        watched.before_idle = note;
        const int code = run_to_end([&] {
            while (!key_waiting()) {
            }
        });
        note();  // the end: what the time-out or the goodbye sent
        watched.before_idle = nullptr;
        return code;
    }

    // Only the events in which the caller got something.
    void keep_sent_events() {
        std::erase_if(events, [](const Event& e) { return e.sent.empty(); });
    }

    double wakeups_per_second() const {
        return watched.wakeups * 1000.0 / static_cast<double>(clock.mono - start_mono);
    }
};

TEST_F(LimitsTest, IdleWaitWakesOnlyWhenADutyIsDueAndExactlyThen) {
    // Started 45 hundredths into 12:00:30: the minutes drop at 12:01:30.00 and every minute after,
    // that is 59.55 s after the door read the clock, and the time-out is at 12:03:30.00.
    start_session(3, 0, 45);
    EXPECT_EQ(minutes_cells(), "3 mins  ");
    EXPECT_EQ(idle_in_key_wait(), exit_normal);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].at_ms, 59'550u);
    EXPECT_EQ(events[0].minutes, "2 mins  ");
    EXPECT_EQ(events[0].sent, warning_bytes("You have 2 minutes left."));
    EXPECT_EQ(events[1].at_ms, 119'550u);
    EXPECT_EQ(events[1].sent, warning_bytes("You have 1 minute left."));
    EXPECT_EQ(events[2].at_ms, 179'550u);
    EXPECT_EQ(events[2].sent, time_up_ansi);
    EXPECT_EQ(clock.mono - start_mono, 179'550u);  // ended at its moment, not a pass later
    // One wake-up per minute: the waits blocked until each minute came.
    EXPECT_LE(watched.wakeups, 4);
    EXPECT_LE(wakeups_per_second(), 1.0);
}

TEST_F(LimitsTest, WaitKeyWakesOnlyWhenDueToo) {
    start_session(30, 10);
    std::uint8_t key = 0;
    EXPECT_EQ(run_to_end([&] { wait_key(key); }), exit_normal);
    // Nothing but the inactivity warning at 9 minutes and the end at 10: a handful of wake-ups in
    // 600 s, though a wait_key cycle releases 40 times.
    EXPECT_EQ(clock.mono - start_mono, 600'000u);
    EXPECT_LE(wakeups_per_second(), 1.0 / 30);
    EXPECT_GT(watched.idles, 40);
}

TEST_F(LimitsTest, AKeyIsTakenAtOnceInTheMiddleOfAWait) {
    start_session(30, 10);
    watched.input_at_ms = start_mono + 12'345;
    keyboard.on_empty = [&] {
        if (clock.mono >= watched.input_at_ms && keyboard.keys.empty()) {
            keyboard.type("x");
            watched.input_at_ms = ~std::uint64_t{0};
        }
    };
    std::uint8_t key = 0;
    wait_key(key);
    EXPECT_EQ(key, 'x');
    EXPECT_EQ(clock.mono - start_mono, 12'345u);
}

TEST_F(LimitsTest, TimeWarningsAtFiveTwoAndOneFromWhatTheSessionStartsWith) {
    const struct {
        int minutes;
        std::vector<std::string> warned;
    } cases[] = {
        {7, {"5 minutes", "2 minutes", "1 minute"}},
        {6, {"5 minutes", "2 minutes", "1 minute"}},
        {5, {"2 minutes", "1 minute"}},
        {3, {"2 minutes", "1 minute"}},
        {2, {"1 minute"}},
        {1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        restart();
        start_session(c.minutes, 0);
        EXPECT_EQ(idle_in_key_wait(), exit_normal);
        std::vector<std::string> warned;
        for (const Event& e : events) {
            const auto at = e.sent.find("You have ");
            if (at != std::string::npos) warned.push_back(e.sent.substr(at + 9, e.sent.find(" left") - at - 9));
        }
        EXPECT_EQ(warned, c.warned);
        EXPECT_EQ(clock.mono - start_mono, static_cast<std::uint64_t>(c.minutes) * 60'000);
    }
}

TEST_F(LimitsTest, TimeWarningCrossedDuringOutputComesAtTheNextWait) {
    start_session(10, 0);
    door_write("a long ad");
    clock.advance_ms(8 * 60'000);  // 2 minutes left by the time the ad is out
    EXPECT_EQ(fossil.sent.find("You have"), std::string::npos);
    std::uint8_t key = 0;
    keyboard.on_empty = [&] {
        if (fossil.sent.find("left.") != std::string::npos && keyboard.keys.empty()) keyboard.type("k");
    };
    wait_key(key);
    EXPECT_EQ(clock.mono - start_mono, 8u * 60'000) << "at the start of the wait, not a minute later";
    EXPECT_NE(fossil.sent.find(warning_bytes("You have 2 minutes left.")), std::string::npos);
}

TEST_F(LimitsTest, InactivityWarningThenGoodbyeWithTheTimeOutsEnd) {
    start_session(60, 10);
    EXPECT_EQ(idle_in_key_wait(), exit_normal);
    keep_sent_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at_ms, 9u * 60'000);
    EXPECT_EQ(events[0].sent, warning_bytes("Are you there?  Press a key within 1 minute or you'll be returned to the BBS.",
                                            "\x1b[1;31m"));
    EXPECT_EQ(events[1].at_ms, 10u * 60'000);
    EXPECT_EQ(events[1].sent, "\r\n\x1b[1;31mNo key for 10 minutes.  Returning you to the BBS...\r\n\x1b[0m");
    EXPECT_EQ(end.codes, std::vector<int>{exit_normal});
    EXPECT_EQ(end.logged, std::vector<std::string>{"User idle too long!  Returning to BBS!"});
    bool shown = false;
    for (int r = 1; r <= 24; ++r) shown |= row_text(r).find("User idle too long!") != std::string::npos;
    EXPECT_TRUE(shown);
    EXPECT_EQ(keyboard.cursor_start, 6);  // the exit path of a time-out: normal cursor, handler run
}

TEST_F(LimitsTest, InactivityWarningShowsOnTheBarAndAKeyClearsIt) {
    start_session(60, 10);
    EXPECT_EQ(row_text(25).substr(45, 13), "ALT-C to Chat");
    // The sysop presses a key a little after the warning.
    keyboard.on_empty = [&] {
        if (clock.mono - start_mono >= 9 * 60'000 + 20'000 && keyboard.keys.empty()) keyboard.type("s");
    };
    watched.input_at_ms = start_mono + 9 * 60'000 + 20'000;
    bool bar_warned = false;
    watched.before_idle = [&] { bar_warned |= row_text(25).substr(45, 13) == "Idle warning!"; };
    EXPECT_EQ(run_to_end([&] {
                  while (!key_waiting()) {
                  }
              }),
              -1);
    watched.before_idle = nullptr;
    EXPECT_TRUE(bar_warned);
    EXPECT_EQ(row_text(25).substr(45, 13), "ALT-C to Chat");
    EXPECT_EQ(attr_at(46, 25), 14 + 16 * 5);
    // The clock started again at the key: the next warning is 9 minutes after it.
    watched.input_at_ms = ~std::uint64_t{0};
    keyboard.on_empty = nullptr;
    const std::uint64_t key_at = clock.mono;
    const std::size_t before = fossil.sent.size();

    EXPECT_EQ(run_to_end([&] {
                  while (!key_waiting() && fossil.sent.size() == before) {
                  }
              }),
              -1);
    EXPECT_EQ(door_limits.warned_ms - key_at, 9u * 60'000);
}

TEST_F(LimitsTest, OneMinuteLimitWarnsHalfway) {
    start_session(60, 1);
    EXPECT_EQ(idle_in_key_wait(), exit_normal);
    keep_sent_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at_ms, 30'000u);
    EXPECT_NE(events[0].sent.find("within 30 seconds or"), std::string::npos);
    EXPECT_EQ(events[1].at_ms, 60'000u);
    EXPECT_NE(events[1].sent.find("No key for 1 minute."), std::string::npos);
}

TEST_F(LimitsTest, ZeroTurnsTheInactivityLimitOff) {
    start_session(20, 0);
    EXPECT_EQ(idle_in_key_wait(), exit_normal);
    EXPECT_EQ(clock.mono - start_mono, 20u * 60'000);  // only the time limit ended it
    EXPECT_EQ(end.logged, std::vector<std::string>{"Your ran outta time!"});
    EXPECT_EQ(fossil.sent.find("Are you there"), std::string::npos);
}

TEST_F(LimitsTest, TimeSpentSendingAFileIsNoInactivity) {
    start_session(60, 10);
    for (int i = 0; i < 30; ++i) {  // a 15-minute ad over a slow line
        door_write("x");
        clock.advance_ms(30'000);
    }
    const std::uint64_t file_end = clock.mono;
    EXPECT_EQ(idle_in_key_wait(), exit_normal);
    keep_sent_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at_ms + start_mono - file_end, 9u * 60'000);
    EXPECT_NE(events[0].sent.find("Are you there"), std::string::npos);
}

TEST_F(LimitsTest, NoInactivityEndDuringTheChatAndTheClockRestartsAfterIt) {
    start_session(120, 10);
    // ALT-C at once; nobody types in the chat for 30 minutes; then ALT-C ends it.
    keyboard.alt(scan_alt_c);
    const std::uint64_t chat_end = start_mono + 30 * 60'000;
    watched.input_at_ms = chat_end;
    keyboard.on_empty = [&] {
        if (clock.mono >= chat_end && session.in_chat && keyboard.keys.empty()) {
            keyboard.alt(scan_alt_c);
            watched.input_at_ms = ~std::uint64_t{0};
        }
    };
    EXPECT_EQ(idle_in_key_wait(), exit_normal);
    EXPECT_EQ(fossil.sent.find("Are you there"), fossil.sent.rfind("Are you there")) << "one warning only";
    EXPECT_EQ(clock.mono - chat_end, 10u * 60'000) << "10 minutes after the chat ended";
    EXPECT_EQ(end.logged, std::vector<std::string>{"User idle too long!  Returning to BBS!"});
}

TEST_F(LimitsTest, LineInputShowsItsTextAgainUnderAWarning) {
    start_session(60, 10);
    keyboard.type("12");
    std::string at_warning;
    keyboard.on_empty = [&] {
        if (door_limits.warnings == 0 || !keyboard.keys.empty() || !at_warning.empty()) return;
        // At once, before another key: on the caller's screen and on the sysop's, the line
        // under the warning holds what was typed, the cursor after it.
        at_warning = fossil.sent.substr(mark);
        const ConsoleModel& console = console_screen();
        const int y = console.cur_y - 1;
        EXPECT_EQ(console.cells[y][0].ch, '1');
        EXPECT_EQ(console.cells[y][1].ch, '2');
        EXPECT_EQ(console.cur_x, 3);
        EXPECT_EQ(console.cells[y - 1][0].ch, 'A');  // "Are you there?" above it
        keyboard.type("\b3\r");
    };
    Text line;
    read_line(line);
    EXPECT_EQ(line, Text("13"));
    const std::string sent = fossil.sent.substr(mark);
    EXPECT_EQ(sent.substr(0, 2), "12");
    const std::size_t w = sent.find("Are you there");
    ASSERT_NE(w, std::string::npos);
    EXPECT_EQ(sent.substr(sent.find("\x1b[1;33m\x1b[40m", w) + 12), "12\b \b3\r\n");
    ASSERT_FALSE(at_warning.empty());
    EXPECT_TRUE(at_warning.ends_with("\x1b[1;33m\x1b[40m12")) << testing::PrintToString(at_warning);
}

// A caller who sends, without end, bytes that make no key of the line editor's (each wait for a
// key then ends after one pass) or no key at all (0 bytes): the limits still end the session, on
// time. The time limit through the duties looked at when input is read; the inactivity limit
// because a 0 byte is no sign of a caller.
TEST_F(LimitsTest, AFloodOfBytesTheLineEditorDropsStillMeetsTheLimits) {
    struct EndlessFossil : RecordingFossil {
        FakeClock* clock = nullptr;
        std::uint8_t byte = 0;
        std::uint8_t receive(std::int16_t) override {
            clock->advance_ms(1);
            return byte;
        }
        std::uint16_t status(std::int16_t) override { return status_data_ready | status_carrier; }
    };
    struct Case {
        std::uint8_t byte;
        int minutes, idle_minutes;
        std::string_view local_end;
        std::uint64_t ends_at_ms;
    } cases[] = {
        {0xB0, 2, 0, "Your ran outta time!", 120'000},
        {0x1B, 2, 1, "Your ran outta time!", 120'000},  // keys are a caller's, however odd
        {0x00, 60, 1, "User idle too long!  Returning to BBS!", 60'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(static_cast<int>(c.byte)));
        restart();
        EndlessFossil flood;
        flood.clock = &clock;
        flood.byte = c.byte;
        door_platform.fossil = &flood;
        start_session(c.minutes, c.idle_minutes, 0, 12, 0, 0);
        Text line;
        EXPECT_EQ(run_to_end([&] { read_line(line); }), exit_normal);
        EXPECT_EQ(end.logged.back(), c.local_end);
        const std::uint64_t took = clock.mono - start_mono;
        EXPECT_GE(took, c.ends_at_ms);
        EXPECT_LE(took, c.ends_at_ms + 1000);
    }
}

TEST_F(LimitsTest, AWallClockThatStepsChangesNothing) {
    // 10:00:03 stepped back 10 s across the hour, then an hour forward and an hour back (daylight
    // saving, a bad correction): the caller keeps the right minutes and nothing ends early.
    const std::int64_t steps[] = {-10'000, 3'600'000, -3'600'000, -3'600'000};
    start_session(2, 0, 0, 10, 0, 3);
    for (std::int64_t s : steps) {
        clock.step_wall_ms(s);
        EXPECT_EQ(minutes_left(), 2);
        EXPECT_EQ(run_to_end(update_status_line), -1);
        EXPECT_EQ(minutes_cells(), "2 mins  ");
    }
    clock.advance_ms(59'999);
    EXPECT_EQ(minutes_left(), 2);
    clock.advance_ms(1);
    EXPECT_EQ(minutes_left(), 1);
    EXPECT_EQ(idle_in_key_wait(), exit_normal);
    EXPECT_EQ(clock.mono - start_mono, 120'000u);
}

TEST_F(LimitsTest, MaxTimeCapsTheDropFilesMinutes) {
    const struct {
        int drop_minutes, max_time, limit;
    } cases[] = {
        {120, 30, 30}, {20, 30, 20}, {120, 0, 120}, {1000, 2000, 999}, {1000, 500, 500}, {-5, 30, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drop_minutes << " capped by " << c.max_time);
        restart();
        door_limits.max_time = static_cast<std::int16_t>(c.max_time);
        run_to_end([&] { start_session(c.drop_minutes, 0); });
        EXPECT_EQ(session.time_limit, c.limit);
    }
}

TEST(MinutesOption, WholeMinutesOnly) {
    const struct {
        const char* value;
        bool ok;
        std::int16_t minutes;
    } cases[] = {
        {"10", true, 10}, {"0", true, 0},    {"007", true, 7},  {"32767", true, 32767},
        {"", false, 3},   {"abc", false, 3}, {"-1", false, 3},  {"+5", false, 3},
        {"5 ", false, 3}, {"1.5", false, 3}, {"32768", false, 3}, {"99999999999", false, 3},
    };
    for (const auto& c : cases) {
        std::int16_t m = 3;
        EXPECT_EQ(door_minutes_option(c.value, m), c.ok) << '"' << c.value << '"';
        EXPECT_EQ(m, c.minutes) << '"' << c.value << '"';
    }
}

}  // namespace
