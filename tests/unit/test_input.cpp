// SPDX-License-Identifier: MIT
// Key input: the pass counters, the carrier watch, the ALT-C hand-off and the line editor.
#include <string>
#include <vector>

#include "door/console.h"
#include "door/input.h"
#include "door/session.h"
#include "support/fakes.h"

namespace {

// Drives the key functions with scripted input: a fake keyboard, a fake port, a settable clock and
// a counter of releases to the multitasker. The fixture starts each test in local mode, and the
// keyboard's on_empty hook runs when a test for a key finds the script empty, so it serves both to
// count passes and to deliver a key late. Calls expected to end the door run inside run_to_end,
// which gives the exit code, or -1 when the code returned normally. Remote tests switch the
// session with remote_ascii before the wait starts.
constexpr std::uint8_t scan_alt_c = 46;
constexpr std::uint8_t scan_up = 72;

class InputTest : public DoorTest {
protected:
    int keyboard_tests = 0;  // key-waiting tests that found the script empty: one per pass

    void SetUp() override {
        DoorTest::SetUp();
        session.local_mode = true;
        session.desqview = false;
        session.windows_os2 = false;
        session.node = 1;
        session.time_limit = 60;
        session.start_hour = 12;
        session.status_fore = 14;
        session.status_back = 5;
        console_set_window(1, 1, 80, 24);
        keyboard.on_empty = [this] { ++keyboard_tests; };
    }

    void remote_ascii() {
        session.local_mode = false;
        session.ansi_enabled = false;
    }

    // The next key-waiting test with an empty script finds `key` after `passes` empty ones.
    void key_after(int passes, std::uint8_t key) {
        // This replaces the counting hook but goes on with the same counter, so keyboard_tests
        // must be 0 when the wait starts. With passes = 100 the 101st empty test adds the key, and
        // that same pass finds it.
        keyboard.on_empty = [this, passes, key] {
            if (++keyboard_tests == passes + 1) keyboard.keys.push_back(key);
        };
    }

    // The caller's time is already up: the next status refresh ends the door.
    void time_already_up() {
        session.time_limit = 1;
        // The session starts at 12 with one minute allowed, so 12:02 is past the limit.
        clock.set(12, 2, 0);
    }

    bool screen_has(std::string_view s) const {
        for (int r = 1; r <= screen_rows; ++r)
            if (row_text(r).find(s) != std::string::npos) return true;
        return false;
    }
};

TEST_F(InputTest, KeyWaitingReleasesAt500And5000) {
    for (int i = 1; i <= 499; ++i) ASSERT_FALSE(key_waiting());
    EXPECT_EQ(multitask.idles, 0);
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(multitask.idles, 1);
    // 500 is a single point, not a step: calls 501 to 4999 release nothing, and the 5000th
    // releases and puts the counter back to 0. A second round therefore adds two more, 4 in all.
    for (int i = 501; i <= 4999; ++i) ASSERT_FALSE(key_waiting());
    EXPECT_EQ(multitask.idles, 1);
    EXPECT_EQ(session.poll_count, 4999);
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(multitask.idles, 2);
    EXPECT_EQ(session.poll_count, 0);
    for (int i = 1; i <= 5000; ++i) ASSERT_FALSE(key_waiting());
    EXPECT_EQ(multitask.idles, 4);
    EXPECT_TRUE(fossil.calls.empty());  // local: the port is never polled
}

TEST_F(InputTest, KeyWaitingRefreshesTheStatusLineEvery5000Calls) {
    time_already_up();
    // The counter lives in the session, so it has to start from 0 for the refresh to fall on the
    // 5000th call.
    session.poll_count = 0;
    for (int i = 1; i <= 4999; ++i) ASSERT_EQ(run_to_end([] { key_waiting(); }), -1) << i;
    EXPECT_EQ(run_to_end([] { key_waiting(); }), 0);
    EXPECT_TRUE(screen_has("Your ran outta time!"));
}

TEST_F(InputTest, KeyWaitingConsumesTheKeyItFinds) {
    keyboard.type("ab");
    EXPECT_TRUE(key_waiting());
    std::uint8_t key = 0;
    wait_key(key);
    EXPECT_EQ(key, 'b');
    EXPECT_FALSE(key_waiting());
}

TEST_F(InputTest, WaitKeyReleasesEvery100EmptyPasses) {
    struct Case {
        int empty_passes;  // passes before the one that finds the key
        int releases;
    };
    // Releases are empty passes divided by 100, rounded down: 3999 gives 39, 4100 gives 41. The
    // refresh on pass 4000 does not upset the count.
    const Case cases[] = {{0, 0}, {99, 0}, {100, 1}, {3999, 39}, {4000, 40}, {4099, 40}, {4100, 41}, {8000, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.empty_passes);
        multitask.idles = 0;
        keyboard_tests = 0;
        key_after(c.empty_passes, 'k');
        std::uint8_t key = 0;
        wait_key(key);
        EXPECT_EQ(key, 'k');
        EXPECT_EQ(multitask.idles, c.releases);
    }
}

TEST_F(InputTest, WaitKeyRefreshesTheStatusLineOnPass4000) {
    time_already_up();
    int at = 0;
    // No key ever arrives, so only the expired time can end this wait.
    keyboard.on_empty = [&] { ++at; };
    std::uint8_t key = 0;
    EXPECT_EQ(run_to_end([&] { wait_key(key); }), 0);
    EXPECT_EQ(at, 4000);
    EXPECT_TRUE(screen_has("Your ran outta time!"));
}

TEST_F(InputTest, WaitKeyPassCounterStartsAgainOnEveryCall) {
    time_already_up();
    keyboard_tests = 0;
    // Two waits of 3000 empty passes make 6000; a counter kept between calls would reach 4000 in
    // the second and end the door.
    key_after(3000, 'a');
    std::uint8_t key = 0;
    ASSERT_EQ(run_to_end([&] { wait_key(key); }), -1);
    keyboard_tests = 0;
    key_after(3000, 'b');
    ASSERT_EQ(run_to_end([&] { wait_key(key); }), -1);
    EXPECT_EQ(key, 'b');
}

TEST_F(InputTest, CarrierLossEndsTheDoorOnTheLocalScreenOnly) {
    remote_ascii();
    fossil.carrier = false;
    fossil.input.push_back('x');  // a byte waiting does not help: the carrier is tested first
    std::uint8_t key = 0;
    EXPECT_EQ(run_to_end([&] { wait_key(key); }), 0);
    EXPECT_TRUE(row_text(2).starts_with("User Hung up!  Returning to BBS!"));
    EXPECT_EQ(end.logged, std::vector<std::string>{"User Hung up!  Returning to BBS!"});
    EXPECT_TRUE(fossil.sent.empty());
    for (auto f : fossil.functions()) EXPECT_NE(f, 0x02);
}

TEST_F(InputTest, HangUpInAnyKeyLoopIsSeenWhenAKeyComes) {
    remote_ascii();
    fossil.carrier = false;
    // Without a key the lost carrier is not acted on, so these return false; the local key typed
    // next brings the loss to light.
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(key_waiting());
    keyboard.type("z");
    EXPECT_EQ(run_to_end([] { key_waiting(); }), 0);
}

TEST_F(InputTest, BreakEndsAnyKeyWaitWith255) {
    for (int i = 0; i < 10; ++i) ASSERT_FALSE(key_waiting());
    door_break_pending = 1;
    EXPECT_EQ(run_to_end([] { key_waiting(); }), 255);
    // Set again so that the second wait does not depend on what the first left in the flag.
    door_break_pending = 1;
    std::uint8_t key = 0;
    EXPECT_EQ(run_to_end([&] { wait_key(key); }), 255);
}

TEST_F(InputTest, KeysFromBothSides) {
    remote_ascii();
    std::uint8_t key = 0;

    fossil.input.push_back('r');
    wait_key(key);
    EXPECT_EQ(key, 'r');
    EXPECT_TRUE(session.key_from_remote);

    keyboard.type("l");
    wait_key(key);
    EXPECT_EQ(key, 'l');
    EXPECT_FALSE(session.key_from_remote);

    // Both in one pass: the local key wins, but the flag tells a port byte was taken.
    fossil.input.push_back('p');
    keyboard.type("s");
    wait_key(key);
    EXPECT_EQ(key, 's');
    EXPECT_TRUE(session.key_from_remote);
    EXPECT_TRUE(fossil.input.empty());

    // A 0 byte from the port is no key.
    fossil.input.push_back(0);
    fossil.input.push_back('q');
    wait_key(key);
    EXPECT_EQ(key, 'q');
}

TEST_F(InputTest, ExtendedKeysReadAsTheirScanCodes) {
    std::uint8_t key = 0;
    // An extended key comes back as its bare scan code: 72 is 'H' and 59 is ';', so the value
    // alone cannot tell an arrow from a letter.
    keyboard.alt(scan_up);
    read_local_key(key);
    EXPECT_EQ(key, 'H');
    keyboard.alt(59);  // F1
    wait_key(key);
    EXPECT_EQ(key, ';');
    // '.' is byte 46, not ALT-C.
    keyboard.type(".");
    read_local_key(key);
    EXPECT_EQ(key, '.');
    EXPECT_FALSE(session.in_chat);
}

TEST_F(InputTest, AltCRunsTheChatInsideAnAnyKeyWait) {
    session.ansi_enabled = true;
    keyboard.alt(scan_alt_c);
    keyboard.type("hi\x1b");  // typed in the chat; ESC ends it
    keyboard.type("k");       // the wait still needs its key
    keyboard.type("n");
    // The bound turns a wait that never gets its key into a failure instead of a hang.
    int calls = 0;
    while (!key_waiting()) ASSERT_LT(++calls, 100000);
    EXPECT_FALSE(session.in_chat);
    EXPECT_FALSE(session.chat_exit);
    EXPECT_TRUE(screen_has("You are now in CHAT, ALT-C quits"));
    EXPECT_TRUE(screen_has("hi"));
    ASSERT_EQ(keyboard.keys.size(), 1u);
    EXPECT_EQ(keyboard.keys.front(), 'n');
}

TEST_F(InputTest, SecondAltCEndsTheChatAndOpensNoOther) {
    session.ansi_enabled = true;
    keyboard.alt(scan_alt_c);
    keyboard.type("x");
    // Read inside the chat, this one only asks it to end, and the wait then goes on to 'k'.
    keyboard.alt(scan_alt_c);
    keyboard.type("k");
    std::uint8_t key = 0;
    wait_key(key);
    EXPECT_EQ(key, 'k');
    EXPECT_FALSE(session.in_chat);
    EXPECT_FALSE(session.chat_exit);
    int banners = 0;
    for (int r = 1; r <= 24; ++r) banners += row_text(r).find("You are now in CHAT") != std::string::npos;
    EXPECT_EQ(banners, 1);
}

TEST_F(InputTest, AltCDuringAChatAsksItToEnd) {
    // The flag is set by hand with no chat loop running, so chat_exit stays up to be seen, and
    // in_chat stays true because the key reader does not clear it.
    session.in_chat = true;
    keyboard.alt(scan_alt_c);
    std::uint8_t key = 0;
    read_local_key(key);
    EXPECT_EQ(key, scan_alt_c);
    EXPECT_TRUE(session.chat_exit);
    EXPECT_TRUE(session.in_chat);
}

TEST_F(InputTest, ReadPrintableKeyDropsOtherKeys) {
    // Dropped are ESC, 127, bytes from 128 up and control bytes, LF among them although CR passes
    // below.
    keyboard.type("\x1b\x7f\x80\xff\x01\x0a");
    keyboard.alt(80);  // down arrow reads as 'P', which is printable
    std::uint8_t key = 0;
    read_printable_key(key);
    EXPECT_EQ(key, 'P');
    for (int k : {8, 9, 13, 32, 126}) {
        keyboard.keys.push_back(static_cast<std::uint8_t>(k));
        read_printable_key(key);
        EXPECT_EQ(key, k);
    }
}

TEST_F(InputTest, ReadLineEditing) {
    struct Case {
        std::string name, typed, result, sent;
    };
    // Kept and echoed text can differ: of 300 characters 255 are kept and all 300 sent. Backspace
    // sends BS, space, BS to wipe a character, but only when the line has one. The split literal
    // "\x1b" "a" stops the hex escape from taking the a.
    const Case cases[] = {
        {"plain", "17\r", "17", "17\r\n"},
        {"empty", "\r", "", "\r\n"},
        {"BS on empty writes nothing", "\b\b\r", "", "\r\n"},
        {"BS removes", "ab\bc\r", "ac", "ab\b \bc\r\n"},
        {"TAB kept", "a\tb\r", "a\tb", "a\tb\r\n"},
        {"others dropped silently", "\x1b" "a\x7f\x80" "b\r", "ab", "ab\r\n"},
        {"256th character echoed, not kept", std::string(300, 'x') + "\r", std::string(255, 'x'),
         std::string(300, 'x') + "\r\n"},
    };
    remote_ascii();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fossil.sent.clear();
        for (char ch : c.typed) fossil.input.push_back(static_cast<std::uint8_t>(ch));
        Text line = "stale";
        read_line(line);
        EXPECT_EQ(line.str(), c.result);
        EXPECT_EQ(fossil.sent, c.sent);
    }
}

TEST_F(InputTest, ReadLineShowsOnBothScreensAndTakesLocalArrows) {
    remote_ascii();
    keyboard.type("a");
    // The arrow is stored as its scan code, 72, so the line gains an 'H'.
    keyboard.alt(scan_up);
    keyboard.type("\r");
    Text line;
    read_line(line);
    EXPECT_EQ(line, std::string_view("aH"));
    EXPECT_EQ(fossil.sent, "aH\r\n");
    EXPECT_TRUE(row_text(1).starts_with("aH "));
    EXPECT_EQ(console_row(), 2);
    EXPECT_EQ(console_column(), 1);
}

}  // namespace
