// SPDX-License-Identifier: MIT
// The caller's charset: the choice, the probe, UTF-8 keys and the painted caller-side screen.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "door/fossil.h"
#include "door/input.h"
#include "door/output.h"
#include "platform/caller_screen.h"
#include "support/fakes.h"

namespace {

using namespace std::string_literals;

// Time moves only when the probe waits; what the terminal answers arrives at scripted times.
struct ScriptWaiter : CallerWaiter {
    RecordingFossil* link = nullptr;
    std::uint64_t t = 0;
    std::vector<std::pair<std::uint64_t, std::string>> script;
    std::size_t next = 0;
    std::uint64_t now_ms() override { return t; }
    void wait(int ms) override {
        t += static_cast<std::uint64_t>(ms);
        for (; next < script.size() && script[next].first <= t; ++next)
            for (char c : script[next].second) link->input.push_back(static_cast<std::uint8_t>(c));
    }
};

class CallerScreenTest : public DoorTest {
protected:
    ScriptWaiter waiter;
    void SetUp() override {
        DoorTest::SetUp();
        waiter.link = &fossil;
        session.local_mode = false;
        session.ansi_enabled = true;
    }
    // Keys the door reads through the screen, until nothing is waiting.
    static std::string drain_keys(CallerScreen& s) {
        std::string k;
        while (s.status(0) & status_data_ready) k += static_cast<char>(s.receive(0));
        return k;
    }
};

TEST(CallerCharset, OptionWinsOverEnvironmentAndBadValuesGiveCp437) {
    struct Case {
        std::optional<std::string> option;
        const char* env;
        CallerCharset want;
        bool error;
    } cases[] = {
        {std::nullopt, nullptr, CallerCharset::automatic, false},
        {"utf8", nullptr, CallerCharset::utf8, false},
        {"UTF8", "cp437", CallerCharset::utf8, false},
        {std::nullopt, "cp437", CallerCharset::cp437, false},
        {std::nullopt, "Auto", CallerCharset::automatic, false},
        {"cp437", "nonsense", CallerCharset::cp437, false},
        {"latin1", "utf8", CallerCharset::cp437, true},
        {"", nullptr, CallerCharset::cp437, true},
        {std::nullopt, "utf-8\x1b[2J", CallerCharset::cp437, true},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(caller_charset_choose(c.option, c.env, error), c.want) << c.option.value_or("-");
        EXPECT_EQ(!error.empty(), c.error) << error;
        if (c.error) {
            EXPECT_NE(error.find("cp437, utf8 or auto"), std::string::npos);
        }
    }
}

TEST(Utf8Keys, SequencesBecomeTheirCodePage437Byte) {
    const std::pair<std::string, std::string> cases[] = {
        {"A1\r", "A1\r"},
        {"\xC3\xA9", "\x82"},                    // e acute
        {"\xE2\x96\x88", "\xDB"},                // full block
        {"\xC3\x87\xC3\xBC", "\x80\x81"},        // C cedilla, u umlaut
        {"\xE2\x82\xAC", ""},                    // the euro sign: not in code page 437
        {"\xF0\x9F\x98\x80x", "x"},              // a 4-byte form: dropped
        {"\xC0\xAF\xE0\x80\xAFy", "y"},          // overlong forms
        {"\xED\xA0\x80z", "z"},                  // a surrogate
        {"\x80\xBF\xFE\xFFq", "q"},              // stray and impossible bytes
        {"\xC3" "A", "A"},                       // broken off: the next byte counts
        {"\xE2\x96" "\xC3\xA9", "\x82"},
        {"\xF4\x90\x80\x80w", "w"},              // past U+10FFFF
    };
    for (const auto& [in, want] : cases) {
        Utf8KeyDecoder d;
        std::string got;
        for (char c : in) {
            const int k = d.feed(static_cast<std::uint8_t>(c));
            if (k >= 0) got += static_cast<char>(k);
        }
        EXPECT_EQ(got, want) << testing::PrintToString(in);
    }
}

TEST(Utf8Keys, AFloodOfRandomBytesNeverMakesAKeyOutsideTheMapping) {
    std::mt19937 rng(14);
    Utf8KeyDecoder d;
    int keys = 0;
    for (int i = 0; i < 200000; ++i) {
        const int k = d.feed(static_cast<std::uint8_t>(rng()));
        ASSERT_LT(k, 256);
        keys += k >= 0;
    }
    EXPECT_GT(keys, 0);
}

struct ProbeCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> answers;
    CallerCharset want;
    std::string keys;  // what the door reads afterwards
};

class Probe : public CallerScreenTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, DecidesConsumesTheAnswersAndKeepsTheKeys) {
    const ProbeCase& c = GetParam();
    waiter.script = c.answers;
    CallerScreen screen(&fossil, CallerCharset::automatic, &waiter);
    door_platform.fossil = &screen;
    EXPECT_EQ(drain_keys(screen), c.keys);
    EXPECT_EQ(screen.charset(), c.want) << screen.reason();
    // Keys after the probe come through in either mode.
    fossil.input.push_back('z');
    EXPECT_EQ(drain_keys(screen), "z");
    EXPECT_TRUE(fossil.sent.starts_with("\x1b[6n\xC3\xA9\x1b[6n")) << fossil.sent;
    EXPECT_LE(waiter.t, 1000u + idle_slice_ms);
    ASSERT_FALSE(end.logged.empty());
    EXPECT_NE(end.logged.back().find(std::string(caller_charset_name(c.want))), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Probe,
    testing::Values(
        ProbeCase{"utf8", {{25, "\x1b[3;5R\x1b[3;6R"}}, CallerCharset::utf8, ""},
        ProbeCase{"cp437", {{25, "\x1b[3;5R"}, {50, "\x1b[3;7R"}}, CallerCharset::cp437, ""},
        ProbeCase{"none", {}, CallerCharset::cp437, ""},
        ProbeCase{"split", {{25, "\x1b"}, {50, "[12"}, {75, ";79R\x1b["}, {100, "12;80"}, {125, "R"}},
                  CallerCharset::utf8, ""},
        ProbeCase{"twice", {{25, "\x1b[1;1R\x1b[1;1R\x1b[1;2R\x1b[1;2R"}}, CallerCharset::utf8, ""},
        ProbeCase{"malformed", {{25, "\x1b[;5R\x1b[3;xR\x1b[3;5R"}, {50, "\x1b[3;R\x1b[3;6R"}},
                  CallerCharset::utf8, "\x1b[3;xR"},
        // Typed during the probe: kept in order, read as the charset chosen (e acute is 82h).
        ProbeCase{"keys", {{25, "7\x1b[2;2R\xC3"}, {50, "\xA9\x1b[A\x1b[2;3R\r"}}, CallerCharset::utf8,
                  "7\x82\x1b[A\r"},
        ProbeCase{"keys cp437", {{25, "7\x1b[2;2R\x82"}, {50, "\x1b[2;4R\r"}}, CallerCharset::cp437, "7\x82\r"}),
    [](const auto& p) {
        std::string n = p.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST_F(CallerScreenTest, AnswersLaterThanTheProbeAreStillNoKeys) {
    auto type = [&](std::string_view s) {
        for (char c : s) fossil.input.push_back(static_cast<std::uint8_t>(c));
    };
    // Only the first answer in time, or none: the rest may still come over a slow line.
    for (const char* in_time : {"\x1b[4;4R", ""}) {
        SCOPED_TRACE(in_time);
        waiter = ScriptWaiter{};
        waiter.link = &fossil;
        fossil.input.clear();
        waiter.script = {{25, in_time}};
        CallerScreen screen(&fossil, CallerCharset::automatic, &waiter);
        EXPECT_EQ(drain_keys(screen), "");
        EXPECT_EQ(screen.charset(), CallerCharset::cp437);
        // A lone ESC typed meanwhile is a key once nothing follows it.
        type("\x1b");
        EXPECT_EQ(drain_keys(screen), "");
        waiter.t += 60;
        EXPECT_EQ(drain_keys(screen), "\x1b");
        type(*in_time ? "\x1b[4;" : "\x1b[4;4R\x1b[4;");
        EXPECT_EQ(drain_keys(screen), "");
        type("6R7");
        EXPECT_EQ(drain_keys(screen), "7");
        // Once both are in, the bytes are the caller's, whatever they look like.
        type("\x1b[1;1R");
        EXPECT_EQ(drain_keys(screen), "\x1b[1;1R");
    }
    // So they are when the answers never come, after the window.
    waiter = ScriptWaiter{};
    waiter.link = &fossil;
    CallerScreen silent(&fossil, CallerCharset::automatic, &waiter);
    EXPECT_EQ(drain_keys(silent), "");
    waiter.t += CallerScreen::late_answer_window_ms;
    type("\x1b[1;1R");
    EXPECT_EQ(drain_keys(silent), "\x1b[1;1R");
}

// The idle wait blocks for what the screen holds back: a lone ESC among late answers is a key
// after the escape timeout, and the window for late answers ends; outside it nothing is named.
TEST_F(CallerScreenTest, TheMomentsItNamesForTheIdleWait) {
    CallerScreen settled(&fossil, CallerCharset::cp437, &waiter);
    EXPECT_EQ(drain_keys(settled), "");
    EXPECT_EQ(settled.wake_at_ms(), idle_never);

    CallerScreen screen(&fossil, CallerCharset::automatic, &waiter);
    EXPECT_EQ(drain_keys(screen), "");
    const std::uint64_t window_end = waiter.t + CallerScreen::late_answer_window_ms;
    EXPECT_EQ(screen.wake_at_ms(), window_end);
    fossil.input.push_back(0x1b);
    EXPECT_EQ(drain_keys(screen), "");
    EXPECT_EQ(screen.wake_at_ms(), waiter.t + key_escape_timeout_ms);
    waiter.t += key_escape_timeout_ms;
    EXPECT_EQ(screen.wake_at_ms(), window_end) << "a moment passed is no moment to wait for";
    EXPECT_EQ(drain_keys(screen), "\x1b");
    EXPECT_EQ(screen.wake_at_ms(), window_end);
    waiter.t = window_end;
    EXPECT_EQ(drain_keys(screen), "");
    EXPECT_EQ(screen.wake_at_ms(), idle_never);
}

TEST_F(CallerScreenTest, TheProbeTakesItsGlyphOffTheScreenAgain) {
    waiter.script = {{25, "\x1b[3;5R\x1b[3;6R"}};
    CallerScreen screen(&fossil, CallerCharset::automatic, &waiter);
    screen.status(0);
    EXPECT_NE(fossil.sent.find("\x1b[3;5H \x1b[3;5H"), std::string::npos) << fossil.sent;

    fossil.sent.clear();
    waiter.t = 0;
    waiter.next = 0;
    waiter.script = {{25, "\x1b[3;5R\x1b[3;7R"}};
    CallerScreen cp(&fossil, CallerCharset::automatic, &waiter);
    cp.status(0);
    EXPECT_NE(fossil.sent.find("\x1b[3;5H  \x1b[3;5H"), std::string::npos) << fossil.sent;
}

TEST_F(CallerScreenTest, NoProbeForAnAsciiSessionOrASetCharset) {
    session.ansi_enabled = false;
    CallerScreen ascii(&fossil, CallerCharset::automatic, &waiter);
    ascii.status(0);
    EXPECT_EQ(ascii.charset(), CallerCharset::cp437);
    EXPECT_EQ(fossil.sent, "");

    session.ansi_enabled = true;
    CallerScreen set(&fossil, CallerCharset::cp437, &waiter);
    door_platform.fossil = &set;
    door_write("\xDB\x1b[2J");
    EXPECT_EQ(fossil.sent, "\xDB\x1b[2J");  // a cp437 caller gets the bytes as they are
    EXPECT_EQ(waiter.t, 0u);
}

TEST_F(CallerScreenTest, AUtf8CallerGetsThePaintedModel) {
    CallerScreen screen(&fossil, CallerCharset::utf8, &waiter);
    door_platform.fossil = &screen;
    door_clear_screen();
    set_fore(14);
    door_write("\xC9\xCD\xBB Hi");
    // Long output paints at most every 50 ms; the wait paints at once.
    screen.before_wait();
    EXPECT_EQ(fossil.sent.find('\xC9'), std::string::npos);
    EXPECT_NE(fossil.sent.find("\x1b[0;1;33;40m\u2554\u2550\u2557 Hi"), std::string::npos) << fossil.sent;
    EXPECT_EQ(screen.model().cells[0][0].ch, 0xC9);
    EXPECT_EQ(screen.model().cells[0][0].attr, 0x0E);

    // Only what changed goes out, and the cursor is placed where the model has it.
    fossil.sent.clear();
    door_write("!");
    screen.before_wait();
    EXPECT_EQ(fossil.sent, "\x1b[?25l\x1b[0;1;33;40m!\x1b[?25h");

    // The local emulator's position answer never reaches the caller-side model.
    fossil.sent.clear();
    port_send_text("\x1b[1;8R");
    screen.before_wait();
    EXPECT_EQ(fossil.sent, "");
}

TEST_F(CallerScreenTest, LongOutputIsPaintedEvery50Ms) {
    waiter.t = 1000;
    CallerScreen screen(&fossil, CallerCharset::utf8, &waiter);
    door_platform.fossil = &screen;
    door_write("a");  // the first paint
    const std::size_t first = fossil.sent.size();
    door_write("b");
    EXPECT_EQ(fossil.sent.size(), first);
    waiter.t += 50;
    door_write("c");
    EXPECT_NE(fossil.sent.find("bc"), std::string::npos);
}

TEST_F(CallerScreenTest, TypedUtf8LettersReachTheKeyWaitAsCodePage437) {
    CallerScreen screen(&fossil, CallerCharset::utf8, &waiter);
    door_platform.fossil = &screen;
    for (char c : "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!\r"s) fossil.input.push_back(static_cast<std::uint8_t>(c));
    std::string keys;
    for (int i = 0; i < 7; ++i) {
        std::uint8_t k = 0;
        wait_key(k);
        keys += static_cast<char>(k);
    }
    EXPECT_EQ(keys, "caf\x82 !\r");
    // read_line then takes what a BBS terminal's 82h gives: its editor keeps 32 to 126 only.
    for (char c : "\xC3\xA9t\r"s) fossil.input.push_back(static_cast<std::uint8_t>(c));
    Text line;
    read_line(line);
    EXPECT_EQ(line.view(), "t");
}

}  // namespace
