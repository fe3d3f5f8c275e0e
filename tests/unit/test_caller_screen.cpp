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
#include "platform/link.h"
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
    // However late they come: a client in line mode holds them, with the line, until Enter.
    waiter = ScriptWaiter{};
    waiter.link = &fossil;
    CallerScreen held(&fossil, CallerCharset::automatic, &waiter);
    EXPECT_EQ(drain_keys(held), "");
    waiter.t += 7000;
    EXPECT_EQ(drain_keys(held), "");
    type("\x1b[1;1R\x1b[1;2Rxq\r");
    EXPECT_EQ(drain_keys(held), "xq\r");
    type("\x1b[1;1R");
    EXPECT_EQ(drain_keys(held), "\x1b[1;1R");
}

TEST(CallerQueries, CountedAsATerminalReadsThemWholeOrInPieces) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"\x1b[6n", 1},
        {"\x1b[06n", 1},
        {"\x1b[6;1n", 1},          // the first parameter decides
        {"\x1b[?6n", 1},           // the private form: answered too
        {"\x1b[1;1H\x1b[6n\x1b[2J\x1b[6n\x1b[6n", 3},
        {"6n n \x1b[6", 0},        // text, and a sequence not ended yet
        {"\x1b[5n\x1b[n\x1b[16n\x1b[1;6n\x1b[99999999996n", 0},  // other reports, other parameters
        {"\x1b[>6n\x1b[6?n\x1b[?6?n\x1b[6 n", 0},  // other markers, a late '?', an intermediate
        {"\x1b[6m n\x1b[6[n", 0},  // another final ends it first
        {"\x1b[6\x18n\x1b[6\x1an", 0},  // CAN and SUB cut it
        {"\x1b[6\rn", 1},          // other controls act inside it and leave it open
        {"\x1b\x1b[6n\x1b[\x1b[6n", 2},  // ESC starts again
        {"\x1b[6\x82" "n\x1bn\x1b" "6n", 0},   // a byte from 80h ends it; ESC n is no control sequence
        {"\x1b[3;7R\x1b[1;2R", 0},       // the door's own answers
    };
    for (const auto& [bytes, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        CallerQueryCounter whole;
        EXPECT_EQ(whole.count(p, bytes.size()), want);
        CallerQueryCounter bytewise, stepped;
        std::size_t n = 0, steps = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            n += bytewise.count(p + i, 1);
            steps += stepped.step(p[i]);
        }
        EXPECT_EQ(n, want);
        EXPECT_EQ(steps, want);
        EXPECT_EQ(bytewise.state, whole.state);
        EXPECT_EQ(stepped.state, whole.state);
    }
    // The fast walk is the table's, byte for byte, over random bytes rich in the ones that matter.
    std::mt19937 rng(61);
    const std::string alphabet = "\x1b[6n?;0>: \x18\r\x82mAx";
    for (int round = 0; round < 200; ++round) {
        std::string bytes(1 + rng() % 300, ' ');
        for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        CallerQueryCounter fast, slow;
        std::size_t steps = 0;
        for (std::uint8_t b : bytes) steps += slow.step(b);
        ASSERT_EQ(fast.count(p, bytes.size()), steps) << testing::PrintToString(bytes);
        ASSERT_EQ(fast.state, slow.state);
    }
}

TEST(CallerQueries, TheScannerTakesBothFormsOfTheAnswer) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[3;7R", ""},
        {"\x1b[?3;7R", ""},
        {"\x1b[?3;7;1R", ""},
        {"\x1b[3;7;1R", ""},  // a page only in the private form: not an answer, not a key
        {"\x1b[?3R\x1b[3;7;1;1R\x1b[;7R", ""},
        {"\x1b[A\x1b[3;xR", "\x1b[A\x1b[3;xR"},
    };
    for (const auto& [in, keys] : cases) {
        PositionAnswerScanner s;
        std::string got;
        int answers = 0;
        for (char c : in) {
            int row = 0, col = 0;
            if (s.feed(static_cast<std::uint8_t>(c), got, row, col)) {
                ++answers;
                EXPECT_EQ(row, 3);
                EXPECT_EQ(col, 7);
            }
        }
        s.flush(got);
        EXPECT_EQ(got, keys) << testing::PrintToString(in);
        EXPECT_EQ(answers, in.starts_with("\x1b[?3;7") || in == "\x1b[3;7R" ? 1 : 0) << testing::PrintToString(in);
    }
}

// The caller's terminal answers the queries of the art it is sent (a cp437 caller gets the bytes
// as they are); those answers are no keys, whenever they come, and a key of the same shape is one
// when nothing is asked.
TEST_F(CallerScreenTest, AnswersToTheArtsQueriesAreNoKeysAndLookAlikeKeysStillAre) {
    auto type = [&](std::string_view s) {
        for (char c : s) fossil.input.push_back(static_cast<std::uint8_t>(c));
    };
    struct Case {
        CallerCharset charset;
        bool ansi;
        bool reaches_terminal;  // the art's bytes reach the caller's terminal as they are
    } cases[] = {
        {CallerCharset::cp437, true, true},
        {CallerCharset::cp437, false, true},
        {CallerCharset::utf8, false, true},  // plain text as UTF-8: ESC and ASCII as they are
        {CallerCharset::utf8, true, false},  // the painted model: the terminal is never asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(caller_charset_name(c.charset)) + (c.ansi ? " ansi" : " ascii"));
        fossil.input.clear();
        session.ansi_enabled = c.ansi;
        CallerScreen screen(&fossil, c.charset, &waiter);
        door_platform.fossil = &screen;
        // Shift-F3 with nothing asked is a key.
        type("\x1b[1;2R");
        EXPECT_EQ(drain_keys(screen), "\x1b[1;2R");

        // As a file goes out: its bytes as they are, in pieces of any size.
        const auto send = [&](std::string_view bytes) {
            screen.transmit_run(0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        };
        send("art\x1b[6nmore\x1b[");
        send("6n");
        EXPECT_EQ(screen.outstanding_queries(), c.reaches_terminal ? 2u : 0u);
        // So the door works out no answers for a terminal that never sees the queries.
        EXPECT_EQ(screen.terminal_sees_queries(0), c.reaches_terminal);
        if (!c.reaches_terminal) continue;
        // The first answer in pieces, with a key typed before it; the second 7 s later, held
        // with the caller's line by a line-mode client.
        type("1\x1b[");
        EXPECT_EQ(drain_keys(screen), "1");
        type("3;7R");
        EXPECT_EQ(drain_keys(screen), "");
        waiter.t += 7000;
        EXPECT_EQ(drain_keys(screen), "");
        type("\x1b[3;12Rq\r");
        EXPECT_EQ(drain_keys(screen), "q\r");
        EXPECT_EQ(screen.outstanding_queries(), 0u);
        // Both answered: the same shape is the caller's key again.
        type("\x1b[1;2R");
        EXPECT_EQ(drain_keys(screen), "\x1b[1;2R");
        // An ESC key while an answer is awaited is a key once nothing follows it.
        send("\x1b[6n");
        type("\x1b");
        EXPECT_EQ(drain_keys(screen), "");
        waiter.t += 60;
        EXPECT_EQ(drain_keys(screen), "\x1b");
        type("\x1b[?3;1;1R");
        EXPECT_EQ(drain_keys(screen), "");
        EXPECT_EQ(screen.outstanding_queries(), 0u);
    }
}

// The idle wait blocks for what the screen holds back: a lone ESC while position reports are owed
// is a key after the escape timeout; otherwise nothing is named.
TEST_F(CallerScreenTest, TheMomentsItNamesForTheIdleWait) {
    CallerScreen settled(&fossil, CallerCharset::cp437, &waiter);
    EXPECT_EQ(drain_keys(settled), "");
    EXPECT_EQ(settled.wake_at_ms(), idle_never);

    CallerScreen screen(&fossil, CallerCharset::automatic, &waiter);
    EXPECT_EQ(drain_keys(screen), "");
    ASSERT_GT(screen.outstanding_queries(), 0u) << "the probe's reports are owed";
    EXPECT_EQ(screen.wake_at_ms(), idle_never) << "owed reports alone name no moment";
    fossil.input.push_back(0x1b);
    EXPECT_EQ(drain_keys(screen), "");
    EXPECT_EQ(screen.wake_at_ms(), waiter.t + key_escape_timeout_ms);
    waiter.t += key_escape_timeout_ms;
    EXPECT_EQ(screen.wake_at_ms(), idle_never) << "a moment passed is no moment to wait for";
    EXPECT_EQ(drain_keys(screen), "\x1b");
    EXPECT_EQ(screen.wake_at_ms(), idle_never);
}

// Input that makes no key is read at a bounded rate, but answers the terminal owes are no flood:
// an ad full of queries leaves no wait on the key typed after their answers. The clock stands
// still here, so any rest would hold the key back.
TEST_F(CallerScreenTest, OwedAnswersAreReadAtOnceAndOnlyAFloodRests) {
    const std::string query = "\x1b[6n", answer = "\x1b[3;7R";
    std::string queries, answers;
    for (int i = 0; i < 200; ++i) {
        queries += query;
        answers += answer;
    }
    const struct {
        CallerCharset charset;
        std::string sent, typed;
        bool rests;
    } rows[] = {
        {CallerCharset::cp437, queries, answers + "x", false},
        // A UTF-8 caller's bytes that no character set has, with nothing asked.
        {CallerCharset::utf8, "", std::string(200, '\xff') + "x", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(caller_charset_name(r.charset));
        fossil.input.clear();
        CallerScreen screen(&fossil, r.charset, &waiter);
        door_platform.fossil = &screen;
        screen.transmit_run(0, reinterpret_cast<const std::uint8_t*>(r.sent.data()), r.sent.size());
        for (char c : r.typed) fossil.input.push_back(static_cast<std::uint8_t>(c));
        // As the door's wait looks again at each wake, the clock still.
        std::string keys;
        for (int wake = 0; wake < 100 && keys.empty(); ++wake) keys = drain_keys(screen);
        EXPECT_EQ(keys, r.rests ? "" : "x");
        if (!r.rests) {
            EXPECT_EQ(screen.outstanding_queries(), 0u);
            continue;
        }
        // The rest ends by time alone, a short one each budget of bytes.
        for (int i = 0; i < 10 && keys.empty(); ++i) {
            waiter.t += fruitless_input_pause_ms;
            keys = drain_keys(screen);
        }
        EXPECT_EQ(keys, "x");
    }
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

namespace {

// What the caller's telnet client tells, as a telnet link reports it; back to nothing told at the
// end of the test.
struct ToldTerminal {
    static inline std::uint32_t reports = 1000;
    ToldTerminal(std::uint16_t cols, std::uint16_t rows, std::string type = {}) { tell(cols, rows, std::move(type)); }
    ~ToldTerminal() { tell(0, 0, {}); }
    static void tell(std::uint16_t cols, std::uint16_t rows, std::string type) {
        TelnetTerminal t;
        t.cols = cols;
        t.rows = rows;
        t.type = std::move(type);
        t.size_reports = ++reports;
        caller_terminal_report(t);
    }
};

TEST_F(CallerScreenTest, AUtf8CallerIsPaintedWithinTheRowsItReported) {
    ToldTerminal told(80, 24);
    CallerScreen screen(&fossil, CallerCharset::utf8, &waiter);
    door_platform.fossil = &screen;
    door_clear_screen();
    door_write("\x1b[24;1HRow24\x1b[25;1HRow25");
    screen.before_wait();
    EXPECT_NE(fossil.sent.find("Row24"), std::string::npos) << fossil.sent;
    EXPECT_EQ(fossil.sent.find("Row25"), std::string::npos) << "row 25 is not there to paint";
    EXPECT_EQ(fossil.sent.find("\x1b[25"), std::string::npos) << "nothing is sent to row 25, which would land on 24";

    // Resized in the middle of an ad: the window is cleared and painted whole at its new size.
    fossil.sent.clear();
    ToldTerminal::tell(80, 25, {});
    screen.before_wait();
    EXPECT_NE(fossil.sent.find("\x1b[2J"), std::string::npos) << fossil.sent;
    EXPECT_NE(fossil.sent.find("Row24"), std::string::npos) << fossil.sent;
    EXPECT_NE(fossil.sent.find("Row25"), std::string::npos) << fossil.sent;

    // A window of 0 or 65535 rows: the model's 25 are painted, never more.
    for (std::uint16_t rows : {std::uint16_t{0}, std::uint16_t{65535}}) {
        fossil.sent.clear();
        ToldTerminal::tell(80, rows, {});
        door_write("\x1b[25;1HLast!");
        screen.before_wait();
        EXPECT_NE(fossil.sent.find("Last!"), std::string::npos) << rows << ": " << fossil.sent;
        EXPECT_EQ(fossil.sent.find("\x1b[26"), std::string::npos) << rows;
    }
}

TEST_F(CallerScreenTest, ACp437CallersBytesDoNotDependOnTheReportedSize) {
    ToldTerminal told(80, 24);
    CallerScreen screen(&fossil, CallerCharset::cp437, &waiter);
    door_platform.fossil = &screen;
    door_write("\x1b[25;1H\xDB\xB0");
    ToldTerminal::tell(40, 10, {});
    screen.before_wait();
    EXPECT_EQ(fossil.sent, "\x1b[25;1H\xDB\xB0");
}

// Only terminal types that say the charset beyond doubt skip the probe.
TEST_F(CallerScreenTest, TheTerminalTypeDecidesOnlyWhenItSaysTheCharset) {
    const struct {
        const char* type;
        bool probed;
    } rows[] = {
        {"SYNCTERM", false}, {"syncterm", false}, {"ANSI-BBS", false}, {"PCANSI", false},
        {"XTERM-256COLOR", true}, {"ANSI", true}, {"VT100", true}, {"", true}, {"SYNCTERMX", true},
    };
    for (const auto& r : rows) {
        ToldTerminal told(80, 25, r.type);
        fossil.sent.clear();
        waiter.t = 0;
        CallerScreen screen(&fossil, CallerCharset::automatic, &waiter);
        screen.status(0);
        EXPECT_EQ(fossil.sent.find("\x1b[6n") != std::string::npos, r.probed) << r.type;
        if (!r.probed) {
            EXPECT_EQ(screen.charset(), CallerCharset::cp437) << r.type;
            EXPECT_NE(screen.reason().find(r.type), std::string::npos) << screen.reason();
        }
    }
}

}  // namespace
