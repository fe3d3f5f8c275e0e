// SPDX-License-Identifier: MIT
// A file on display goes to the caller first and is drawn on the local screen after: whatever the
// order of the work, the caller's bytes and the local screen must end as when each block is drawn
// and then sent.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "door/ansi.h"
#include "door/local_screen.h"
#include "door/display.h"
#include "door/input.h"
#include "door/output.h"
#include "support/corpus.h"
#include "support/display_check.h"
#include "support/fake_held.h"
#include "support/fake_spool.h"
#include "support/fakes.h"

namespace {

// A slow caller's link: takes at most `room` bytes a call without waiting, and a send that waits
// takes `wait_ms` of the clock. Records how often the local screen was behind at a call.
struct SlowFossil : RecordingFossil {
    FakeClock* clock = nullptr;
    std::size_t room = 512;
    std::uint64_t wait_ms = 20;
    int calls_while_behind = 0;
    std::minstd_rand* vary = nullptr;  // when set: room is 0 to 2 * room, drawn anew at each call
    std::size_t transmit_some(std::int16_t port, const std::uint8_t* p, std::size_t n) override {
        if (ansi_lagging()) ++calls_while_behind;
        const std::size_t taken = std::min(n, vary ? (*vary)() % (2 * room + 1) : room);
        for (std::size_t i = 0; i < taken; ++i) transmit(port, p[i]);
        return taken;
    }
    void transmit_run(std::int16_t port, const std::uint8_t* p, std::size_t n) override {
        clock->mono += wait_ms;
        RecordingFossil::transmit_run(port, p, n);
    }
};

// Art with colour, movement, scrolling and a sequence left open at the end of the file.
std::string sample_art(std::size_t size) {
    std::string art;
    for (int i = 0; art.size() < size; ++i) {
        art += "\x1b[" + std::to_string(30 + i % 8) + ";" + std::to_string(40 + (i / 8) % 8) + "m";
        art += std::string(1 + i % 37, static_cast<char>(0xB0 + i % 3));
        if (i % 5 == 0) art += "\r\n";
        if (i % 11 == 0) art += "\x1b[" + std::to_string(1 + i % 20) + ";" + std::to_string(1 + i % 70) + "H";
    }
    return art;
}

#define EXPECT_SAME_STREAM(got, expected)                                                       \
    EXPECT_TRUE((got) == (expected)) << "streams differ from byte "                              \
                                     << std::mismatch((got).begin(), (got).end(), (expected).begin(), \
                                                      (expected).end()).first -                   \
                                            (got).begin()

// What the door writes after an ad; "1m" ends a colour sequence that an ad may leave open.
void prompt() {
    door_write("1mafter");
    write_rainbow("Press Any Key");
    door_writeln("");
}

// Where the bytes that wait to be drawn are kept: the ring in memory, or the platform's spool,
// roomy, with a bound that the tests' files pass, or one that runs out of room mid-file.
struct Storage {
    const char* name;
    bool spool;
    std::uint64_t bound = 0;
    std::uint64_t room = ~std::uint64_t{0};
};
void PrintTo(const Storage& s, std::ostream* out) { *out << s.name; }
constexpr Storage storages[] = {
    {"ring", false},
    {"spool", true, 512 * 1024},
    {"small_spool", true, 96 * 1024},
    {"spool_that_fills", true, 512 * 1024, 150 * 1000},
};

class Lag : public DoorTest, public testing::WithParamInterface<Storage> {
protected:
    TempDir dir;
    FakeSpool spool;
    void SetUp() override {
        DoorTest::SetUp();
        session.ansi_enabled = true;
        session.fore_color = 7;
        session.back_color = 0;
        if (GetParam().spool) {
            spool.bound_bytes = GetParam().bound;
            spool.room = GetParam().room;
            door_platform.spool = &spool;
        }
    }
    // How many of a file's bytes may wait to be drawn at most.
    std::size_t bound() const { return GetParam().spool ? GetParam().bound : ansi_lag_kept_max; }
    void fresh(bool local) {
        session.local_mode = local;
        session.fore_color = 7;
        session.back_color = 0;
        ansi = AnsiState{};
        console_reset();
        fossil.sent.clear();
    }
    // The door's steps around an ad, with the file ending inside a colour sequence that the prompt
    // completes.
    void ad_and_prompt(const std::string& name) {
        show_file(Text(name));
        prompt();
    }
    // The same steps in a local session, where every byte is drawn as it comes.
    Screen drawn_as_it_goes(const std::string& name) {
        fresh(true);
        ad_and_prompt(name);
        return screen_now();
    }
};

TEST_P(Lag, TheCallerGetsAdAndPromptBeforeTheLocalScreenDrawsThem) {
    const std::string art = sample_art(300 * 1000) + "\x1b[1;3";
    dir.write("A.ANS", art);
    const Screen expected = drawn_as_it_goes("A.ANS");

    fresh(false);
    ad_and_prompt("A.ANS");
    EXPECT_TRUE(ansi_lagging()) << "the link took everything at once: nothing was drawn yet";
    EXPECT_TRUE(fossil.sent.substr(0, art.size()) == art);
    EXPECT_NE(fossil.sent.find("after", art.size()), std::string::npos);
    EXPECT_SAME_SCREEN(screen_now(), expected);
    EXPECT_FALSE(ansi_lagging());
}

TEST_P(Lag, ASlowLinkHasTheLocalScreenDrawnWhileItIsFullAFastOneNot) {
    const std::string art = sample_art(300 * 1000);
    dir.write("A.ANS", art);
    const Screen expected = drawn_as_it_goes("A.ANS");
    // A full link that frees room at once (a fast caller) draws nothing while sending.
    for (const std::uint64_t wait_ms : {20, 0}) {
        SCOPED_TRACE(wait_ms);
        SlowFossil link;
        link.clock = &clock;
        link.wait_ms = wait_ms;
        door_platform.fossil = &link;
        fresh(false);
        show_file("A.ANS");
        EXPECT_EQ(ansi_lagging(), wait_ms == 0);
        EXPECT_GT(link.calls_while_behind, 0);
        prompt();
        EXPECT_TRUE(link.sent.substr(0, art.size()) == art);
        EXPECT_SAME_SCREEN(screen_now(), expected);
    }
}

TEST_P(Lag, TextCompletingAQueryIsAnsweredInItsPlace) {
    // The file leaves "ESC [" open; the door's next text ends it with 'n'.
    dir.write("A.ANS", sample_art(70 * 1000) + "\x1b[");
    fresh(false);
    show_file("A.ANS");
    const std::size_t before = fossil.sent.size();
    door_write("6n");
    const std::string tail = fossil.sent.substr(before);
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail.substr(0, 2), "6n");
    EXPECT_EQ(tail[2], '\x1b') << "the answer follows the query at once";
    EXPECT_EQ(tail.back(), 'R');
}

TEST_P(Lag, AFileNotReadableAgainIsDrawnAsItGoes) {
    const std::string art = sample_art(200 * 1000);
    dir.write("A.ANS", art);
    const Screen expected = drawn_as_it_goes("A.ANS");

    ASSERT_EQ(::mkfifo("F.ANS", 0600), 0);
    std::thread writer([&art] {
        std::ofstream out("F.ANS", std::ios::binary);
        out.write(art.data(), static_cast<std::streamsize>(art.size()));
    });
    fresh(false);
    show_file("F.ANS");
    writer.join();
    EXPECT_FALSE(ansi_lagging());
    prompt();
    EXPECT_TRUE(fossil.sent.substr(0, art.size()) == art);
    EXPECT_SAME_SCREEN(screen_now(), expected);
}

// A link that lets `change` happen to the file once the caller has been sent 100 KB (the door
// has read 128 KiB by then).
struct Changing : RecordingFossil {
    std::function<void()> change;
    std::size_t transmit_some(std::int16_t port, const std::uint8_t* p, std::size_t n) override {
        if (change && sent.size() >= 100 * 1000) std::exchange(change, nullptr)();
        return RecordingFossil::transmit_some(port, p, n);
    }
};

TEST_P(Lag, AFileRewrittenWhileItIsShownIsDrawnAndAnsweredAsItWasSent) {
    // The caller gets the file as it was read. An editor or rsync writing in place, or an ad
    // rotation putting a new file in its place, must not change what the local screen draws or
    // what the position answers say. A query, the move that decides where the cursor stands,
    // 300 KB that only change colours, a query and text: the change moves the move, long sent.
    const std::string colours = "\x1b[1;31m\x1b[37m";
    std::string art = "\x1b[6n\x1b[5;10H";
    while (art.size() < 300 * 1000) art += colours;
    art += "\x1b[6nHERE";
    dir.write("A.ANS", art);
    fresh(false);
    stream_as_texts(art);
    const std::string expected = fossil.sent;
    const Screen expected_screen = screen_now();
    ASSERT_EQ(row_text(5).substr(9, 4), "HERE");

    // Same size, the move elsewhere.
    std::string other = art;
    other.replace(4, 7, "\x1b[7;20H");
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"rewritten in place", [&] { dir.write("A.ANS", other); }},
        {"replaced", [&] {
             dir.write("N.ANS", other);
             std::filesystem::rename("N.ANS", "A.ANS");
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        Changing link;
        link.change = c.change;
        dir.write("A.ANS", art);
        door_platform.fossil = &link;
        fresh(false);
        show_file("A.ANS");
        EXPECT_FALSE(link.change) << "the file did not change while it was shown";
        EXPECT_TRUE(ansi_lagging());
        EXPECT_SAME_STREAM(link.sent, expected);
        EXPECT_SAME_SCREEN(screen_now(), expected_screen);
        door_platform.fossil = &fossil;
    }
}

TEST_P(Lag, AFileCutShortWhileItIsShownIsDrawnAsItWasSent) {
    // Cut to 1000 bytes after the caller got 100 KB: the caller's stream ends where the reading
    // did, and the local screen shows all of that, not what is left of the file.
    const std::string art = sample_art(300 * 1000);
    const std::string colours_back = "\x1b[0;37m\x1b[40m";
    Changing link;
    link.change = [] { std::filesystem::resize_file("A.ANS", 1000); };
    dir.write("A.ANS", art);
    door_platform.fossil = &link;
    fresh(false);
    show_file("A.ANS");
    ASSERT_FALSE(link.change);
    ASSERT_GT(link.sent.size(), 100 * 1000 + colours_back.size());
    const std::size_t got = link.sent.size() - colours_back.size();
    EXPECT_EQ(link.sent.substr(got), colours_back);
    EXPECT_TRUE(link.sent.substr(0, got) == art.substr(0, got));
    const Screen shown = screen_now();

    door_platform.fossil = &fossil;
    dir.write("B.ANS", art.substr(0, got));
    fresh(true);
    show_file("B.ANS");
    EXPECT_SAME_SCREEN(shown, screen_now());
}

TEST_P(Lag, WhatWaitsToBeDrawnIsBounded) {
    // A fast caller takes a long file at once: past the bound, the oldest bytes are drawn as the
    // next are read, so what is left to draw at the end (and the memory kept for it) stays small.
    const std::string art = sample_art(4 * bound());
    dir.write("A.ANS", art);
    const Screen expected = drawn_as_it_goes("A.ANS");
    // The cells as they stand, not drawn further: their change count says how much was drawn.
    const ConsoleModel& cells = console_detail::local_model;
    fresh(false);
    const std::uint64_t start = cells.changes;
    show_file("A.ANS");
    const std::uint64_t while_sending = cells.changes - start;
    prompt();
    ASSERT_TRUE(ansi_lagging());
    EXPECT_SAME_SCREEN(screen_now(), expected);
    const std::uint64_t at_end = cells.changes - start - while_sending;
    // Three quarters of the file drawn while it was sent, at most a quarter (and the prompt) after.
    EXPECT_GT(while_sending, 2 * at_end);
}

TEST_P(Lag, TheEndDrawsWhatWaitsBeforeTheLastPaint) {
    struct Capture : FakeConsole {
        std::vector<Cell> last;
        void refresh(const ConsoleModel& m, bool urgent) override {
            FakeConsole::refresh(m, urgent);
            last.assign(&m.cells[0][0], &m.cells[0][0] + screen_rows * screen_cols);
        }
    } capture;
    door_platform.console = &capture;
    dir.write("A.ANS", sample_art(300 * 1000));
    const Screen expected = drawn_as_it_goes("A.ANS");

    fresh(false);
    capture.last.clear();
    EXPECT_EQ(run_to_end([] {
                  show_file("A.ANS");
                  prompt();
                  door_halt(0);
              }),
              0);
    EXPECT_TRUE(capture.last == expected.cells);
}

TEST_P(Lag, CorpusAdsEndTheSameOnBothScreens) {
    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        const std::string art = read_file(path.string());
        dir.write("C.ANS", art);
        const Screen expected = drawn_as_it_goes("C.ANS");
        fresh(false);
        ad_and_prompt("C.ANS");
        EXPECT_SAME_SCREEN(screen_now(), expected);
    }
}

// Queries at piece and block edges, one left open at a block's end, text that a parameter run
// swallows up to an 'n', random art with queries in it, and the corpus ads that hold queries.
std::vector<std::string> query_arts(std::minstd_rand& random) {
    std::string crafted = sample_art(60 * 1000);
    crafted.resize(64 * 1024 - 3, '.');
    crafted += "\x1b[6n\x1b[?7hello then n" + sample_art(70 * 1000) + "\x1b[2;5H\x1b[6n";
    std::string noise;
    const std::string_view pieces[] = {"\x1b[", "\x1b", "6n", ";", "1", "m", "H", "\r\n", "\b", "\t", "\f", "\x1b[?25l", "n", "abc", "\xdb\xdb"};
    while (noise.size() < 200 * 1000) noise += pieces[random() % std::size(pieces)];
    // Queries far apart, the follower jumping back from each: a saved position set at the start and
    // read long after, and a window set on the way.
    const auto lines = [](int n) {
        std::string l;
        for (int i = 0; i < n; ++i) l += "\x1b[3" + std::to_string(i % 8) + "m" + std::string(20 + i % 50, '\xdb') + "\r\n";
        return l;
    };
    const std::string far = "\x1b[5;7H\x1b[s" + lines(2000) + "\x1b[6n" + lines(600) + "\x1b[3;20r" + lines(500) +
                            "\x1b[6n" + lines(400) + "\x1b[u\x1b[6n" + lines(300) + "\x1b[6n";
    std::vector<std::string> arts = {crafted, noise, far};
    // Corpus files joined, each with a query after it and some within (windows set, sequences
    // that run on through text, saves and restores, lines that go up as they go).
    std::string joined;
    for (const auto& path : corpus_files()) {
        const std::string art = read_file(path);
        if (art.find("\x1b[6n") != std::string::npos) arts.push_back(art);
        const std::string name = path.filename().string();
        for (const char* pick : {"cp_1", "cpbug1", "pablodraw__readme", "we-countdown", "nauwh", "rad-piranha", "xtc2"}) {
            if (name.find(pick) == std::string::npos) continue;
            std::string shown = art.substr(0, art.find('\x1a'));
            for (int i = 0; i < 3; ++i) shown.insert(random() % (shown.size() + 1), "\x1b[6n");
            joined += shown + "\x1b[0m\r\n\x1b[6n";
        }
    }
    if (!joined.empty()) arts.push_back(joined);
    return arts;
}

TEST_P(Lag, QueriesKeepTheirPlaceWhateverTheLinkTakes) {
    std::minstd_rand random(20261222);
    for (const std::string& art : query_arts(random)) {
        dir.write("Q.ANS", art);
        fresh(false);
        stream_as_texts(art);
        const std::string expected = fossil.sent;
        ASSERT_GT(expected.size(), art.find('\x1a') == std::string::npos ? art.size() : art.find('\x1a'))
            << "the art asks for positions";
        const Screen expected_screen = screen_now();
        for (const std::uint64_t wait_ms : {0, 20}) {
            SCOPED_TRACE(testing::Message() << art.size() << " bytes, wait " << wait_ms);
            SlowFossil link;
            link.clock = &clock;
            link.wait_ms = wait_ms;
            link.room = 3000;
            link.vary = &random;
            door_platform.fossil = &link;
            fresh(false);
            show_file("Q.ANS");
            EXPECT_SAME_STREAM(link.sent, expected);
            EXPECT_SAME_SCREEN(screen_now(), expected_screen);
            door_platform.fossil = &fossil;
        }
    }
}

TEST_P(Lag, AHangUpMidFileDropsWhatWaitsToBeDrawn) {
    // The carrier drops 100 KB in: the door stops at the end of that 64 KiB block, as it did when
    // each block was drawn before it was sent. The door is ending: what the local screen has not
    // drawn by then is dropped rather than drawn, so the screen shows the start of what was sent
    // as far as it was drawn (a whole number of read pieces), and nothing waits.
    struct Dropping : RecordingFossil {
        std::size_t left = 100 * 1000;
        std::uint16_t transmit(std::int16_t port, std::uint8_t ch) override {
            if (left > 0 && --left == 0) carrier = false;
            return RecordingFossil::transmit(port, ch);
        }
    } link;
    const std::string art = sample_art(400 * 1000);
    constexpr std::size_t sent = 2 * 64 * 1024;
    dir.write("A.ANS", art);
    door_platform.fossil = &link;
    fresh(false);
    show_file("A.ANS");
    EXPECT_EQ(link.sent.size(), sent + std::string("\x1b[0;37m\x1b[40m").size());
    EXPECT_FALSE(ansi_lagging());
    const Screen shown = screen_now();
    door_platform.fossil = &fossil;

    std::size_t drawn = sent + 1;
    for (std::size_t n = 0; n <= sent && drawn > sent; n += 16 * 1024) {
        dir.write("B.ANS", art.substr(0, n));
        fresh(true);
        show_file("B.ANS");
        if (screen_now() == shown) drawn = n;
    }
    EXPECT_LE(drawn, sent) << "the local screen shows no start of what was sent";
    // A spool roomy enough keeps all that was sent: nothing of it was drawn.
    if (GetParam().spool && GetParam().bound >= sent && GetParam().room >= sent) {
        EXPECT_EQ(drawn, 0u);
    }
}

TEST_P(Lag, AHangUpAfterTheFileEndsWithoutDrawingWhatWaits) {
    dir.write("A.ANS", sample_art(300 * 1000));
    fresh(false);
    show_file("A.ANS");
    prompt();
    ASSERT_TRUE(ansi_lagging());
    const ConsoleModel& cells = console_detail::local_model;
    const std::uint64_t before = cells.changes;
    fossil.carrier = false;
    EXPECT_EQ(run_to_end([] {
                  std::uint8_t key = 0;
                  wait_key(key);
              }),
              exit_normal);
    EXPECT_FALSE(ansi_lagging());
    // The hang-up message, not the rest of the file.
    EXPECT_LT(cells.changes - before, 1000u);
}

TEST_P(Lag, ALongCatchUpLetsTheLinkSendBetweenItsSteps) {
    // What the link holds for the caller (the prompt after the ad) goes out before the local
    // screen draws what waits, and again between the steps of a long drawing.
    struct Pushing : RecordingFossil {
        std::vector<std::uint64_t> at_changes;  // the local screen's change count at each push
        void push(std::int16_t) override { at_changes.push_back(console_detail::local_model.changes); }
    } link;
    door_platform.fossil = &link;
    const std::string art = sample_art(300 * 1000);
    dir.write("A.ANS", art);
    fresh(false);
    ad_and_prompt("A.ANS");
    ASSERT_TRUE(ansi_lagging());
    const std::uint64_t before = console_detail::local_model.changes;
    link.at_changes.clear();
    screen_now();
    ASSERT_FALSE(link.at_changes.empty());
    EXPECT_EQ(link.at_changes.front(), before) << "the link was not given its turn before the drawing";
    if (bound() > 2 * 64 * 1024 && GetParam().room > art.size()) {
        EXPECT_GT(link.at_changes.size(), 2u);
    }
    door_platform.fossil = &fossil;
}

INSTANTIATE_TEST_SUITE_P(Storages, Lag, testing::ValuesIn(storages),
                         [](const testing::TestParamInfo<Storage>& p) { return std::string(p.param.name); });

class Spool : public Lag {};

TEST_P(Spool, KeepsAllThatWaitsAndGivesItBackAsItIsDrawn) {
    const std::string art = sample_art(300 * 1000);
    dir.write("A.ANS", art);
    const Screen expected = drawn_as_it_goes("A.ANS");
    fresh(false);
    ad_and_prompt("A.ANS");
    EXPECT_EQ(spool.peak_held, art.size()) << "a fast caller: nothing was drawn while it was sent";
    EXPECT_EQ(spool.held.size(), art.size());
    EXPECT_SAME_SCREEN(screen_now(), expected);
    EXPECT_TRUE(spool.held.empty()) << "what was drawn is given back";
    EXPECT_EQ(spool.base, art.size());

    // The next file starts it again from offset 0.
    const int resets = spool.resets;
    show_file("A.ANS");
    EXPECT_GT(spool.resets, resets);
    EXPECT_EQ(spool.end(), art.size());
}

TEST_P(Spool, RunningOutOfRoomOrReadsLosesNothingTheCallerGets) {
    // The spool fills at the first byte, inside a read piece, at a piece's edge or late: what
    // waited in it is drawn, in order, and the file goes on in the ring; the caller's stream and
    // the local screen are as without a spool. A read that fails loses the local screen's copy
    // and the door goes on.
    const std::string art = sample_art(200 * 1000) + "\x1b[6n" + sample_art(100 * 1000) + "\x1b[6nEND";
    dir.write("A.ANS", art);
    fresh(false);
    stream_as_texts(art);
    const std::string expected = fossil.sent;
    const Screen expected_screen = screen_now();
    const struct {
        std::uint64_t room, reads_fail_from;
        bool same_screen;
    } cases[] = {
        {0, ~0ull, true},           {1, ~0ull, true},          {16 * 1024, ~0ull, true},
        {16 * 1024 + 1, ~0ull, true}, {250 * 1000, ~0ull, true}, {~0ull, 100 * 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room << ", reads fail from " << c.reads_fail_from);
        for (const std::uint64_t wait_ms : {0, 20}) {
            SCOPED_TRACE(wait_ms);
            SlowFossil link;
            link.clock = &clock;
            link.wait_ms = wait_ms;
            link.room = 3000;
            door_platform.fossil = &link;
            spool.room = c.room;
            spool.reads_fail_from = c.reads_fail_from;
            spool.failed_appends = 0;
            fresh(false);
            show_file("A.ANS");
            if (c.same_screen) {
                EXPECT_SAME_STREAM(link.sent, expected);
                EXPECT_SAME_SCREEN(screen_now(), expected_screen);
            } else {
                // Answers past the lost bytes cannot be worked out; the file's bytes still go out.
                EXPECT_TRUE(link.sent.substr(0, 200 * 1000) == expected.substr(0, 200 * 1000));
                EXPECT_NE(link.sent.find("END"), std::string::npos);
                screen_now();
            }
            EXPECT_FALSE(ansi_lagging());
            if (c.room < art.size()) {
                EXPECT_EQ(spool.failed_appends, 1) << "a full spool is not tried again for the file";
            }
            door_platform.fossil = &fossil;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Storages, Spool, testing::Values(storages[1]),
                         [](const testing::TestParamInfo<Storage>& p) { return std::string(p.param.name); });

// A file the platform holds: its runs go to the caller from the file itself, and the local screen
// keeps nothing of it until the hold breaks.
class Held : public Lag {
protected:
    FileFossil link;
    std::minstd_rand random{20261226};
    void SetUp() override {
        Lag::SetUp();
        fake_held = FakeHeld{};
        door_platform.hold_file = fake_hold_file;
        door_platform.fossil = &link;
        link.clock = &clock;
    }
    // The caller's stream and the local screen when the file is sent a Text at a time.
    std::pair<std::string, Screen> as_texts(const std::string& art) {
        door_platform.fossil = &fossil;
        fresh(false);
        stream_as_texts(art);
        std::pair<std::string, Screen> r{fossil.sent, screen_now()};
        door_platform.fossil = &link;
        return r;
    }
    void show(const std::string& name) {
        fresh(false);
        link.sent.clear();
        link.from_file = 0;
        show_file(Text(name));
    }
};

TEST_P(Held, TheCallerAndTheLocalScreenGetWhatTheyGetWithoutAHold) {
    for (const std::string& art : query_arts(random)) {
        dir.write("Q.ANS", art);
        const auto [expected, expected_screen] = as_texts(art);
        for (const std::uint64_t wait_ms : {0, 20}) {
            SCOPED_TRACE(testing::Message() << art.size() << " bytes, wait " << wait_ms);
            link.room = 3000;
            link.vary = &random;
            link.wait_ms = wait_ms;
            multitask.idle_ms = static_cast<int>(wait_ms);
            spool.peak_held = 0;
            show("Q.ANS");
            EXPECT_SAME_STREAM(link.sent, expected);
            EXPECT_GT(link.from_file, art.size() / 2) << "the runs went from the file";
            EXPECT_EQ(link.runs_while_broken, 0u);
            EXPECT_EQ(spool.peak_held, 0u) << "nothing is copied while the file is held";
            EXPECT_SAME_SCREEN(screen_now(), expected_screen);
            EXPECT_FALSE(fake_held.open) << "the file is let go once drawn";
        }
    }
}

TEST_P(Held, AFileChangedWhileItIsShownGivesBothScreensAndTheAnswersWhatWasRead) {
    // As AFileRewrittenWhileItIsShownIsDrawnAndAnsweredAsItWasSent, with the writer waiting for
    // the hold: its change lands when the door lets go. The caller has been sent 100 KB by then,
    // in the door's first read of a held file (a ring's worth) on a slow link, its second on a
    // fast one.
    const std::string colours = "\x1b[1;31m\x1b[37m";
    std::string art = "\x1b[6n\x1b[5;10H";
    while (art.size() < 300 * 1000) art += colours;
    art += "\x1b[6nHERE";
    std::string moved = art;
    moved.replace(4, 7, "\x1b[7;20H");
    const std::string more = "\x1b[2;2H\x1b[6nMORE";
    const struct {
        const char* name;
        std::function<void(std::string&)> change;
        std::size_t cut_to;  // the caller gets what was read up to the change, and what is left after
    } cases[] = {
        {"rewritten in place", [&](std::string& f) { f = moved; }, 0},
        {"grown", [&](std::string& f) { f += more; }, 0},
        {"cut short", [](std::string& f) { f.resize(1000); }, 1000},
        {"cut ahead of the reading", [](std::string& f) { f.resize(280 * 1024); }, 280 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t room : {std::size_t{1} << 30, std::size_t{3000}}) {
            SCOPED_TRACE(room);
            const std::size_t read_then = (room > art.size() ? 2 : 1) * ansi_lag_kept_max;
            const std::string got = c.cut_to ? art.substr(0, std::max(read_then, c.cut_to))
                                    : c.name[0] == 'g' ? art + more : art;
            dir.write("A.ANS", got);
            const auto [expected, expected_screen] = as_texts(got);
            dir.write("A.ANS", art);
            link.room = room;
            link.change = [&c] { fake_held.write(c.change); };
            show("A.ANS");
            ASSERT_FALSE(link.change) << "the file did not change while it was shown";
            EXPECT_FALSE(fake_held.waiting) << "the writer was kept waiting past the display";
            EXPECT_EQ(link.runs_while_broken, 0u);
            EXPECT_SAME_STREAM(link.sent, expected);
            EXPECT_SAME_SCREEN(screen_now(), expected_screen);
            EXPECT_FALSE(fake_held.open);
        }
    }

    // Put in its place by a rename: the file held is no longer the one named, and stays as it was.
    dir.write("A.ANS", art);
    const auto [expected, expected_screen] = as_texts(art);
    link.change = [&] {
        dir.write("N.ANS", moved);
        std::filesystem::rename("N.ANS", "A.ANS");
    };
    show("A.ANS");
    EXPECT_TRUE(fake_held.held) << "nothing made the door let go";
    EXPECT_SAME_STREAM(link.sent, expected);
    EXPECT_SAME_SCREEN(screen_now(), expected_screen);
    EXPECT_FALSE(fake_held.open) << "let go once drawn";
}

TEST_P(Held, NoHoldOrNoFileRunsIsTheCopiedWay) {
    const std::string art = sample_art(200 * 1000) + "\x1b[6n" + sample_art(10 * 1000);
    dir.write("A.ANS", art);
    const auto [expected, expected_screen] = as_texts(art);
    fake_held.refuse = true;
    show("A.ANS");
    EXPECT_EQ(link.from_file, 0u);
    EXPECT_SAME_STREAM(link.sent, expected);
    EXPECT_SAME_SCREEN(screen_now(), expected_screen);

    fake_held.refuse = false;
    door_platform.fossil = &fossil;  // a driver that takes no runs of a file: never held
    fresh(false);
    show_file("A.ANS");
    EXPECT_EQ(fake_held.holds, 0);
    EXPECT_SAME_STREAM(fossil.sent, expected);
}

TEST_P(Held, AHangUpMidFileLetsGoAtOnce) {
    const std::string art = sample_art(400 * 1000);
    dir.write("A.ANS", art);
    link.change_after = 1000;  // in the second read block
    link.change = [this] { link.carrier = false; };
    show("A.ANS");
    EXPECT_EQ(link.sent.size(), 2 * ansi_lag_kept_max + std::string("\x1b[0;37m\x1b[40m").size());
    EXPECT_FALSE(ansi_lagging());
    EXPECT_FALSE(fake_held.open);
}

TEST_P(Held, TheFileIsLetGoAtTheNextKeyWaitAtTheLatest) {
    // A slow caller and a fast one: the prompt goes out, and the key wait draws what waits first.
    // (A prompt without the rainbow, whose colours follow the clock that the waits move.)
    const std::string art = sample_art(300 * 1000);
    dir.write("A.ANS", art);
    const auto plain_prompt = [] { door_writeln("1mafter Press Any Key"); };
    fresh(true);
    show_file("A.ANS");
    plain_prompt();
    const Screen expected = screen_now();
    for (const int wait_ms : {20, 0}) {
        SCOPED_TRACE(wait_ms);
        link.room = wait_ms ? 3000 : std::size_t{1} << 30;
        multitask.idle_ms = wait_ms;
        show("A.ANS");
        plain_prompt();
        EXPECT_NE(link.sent.find("after", art.size()), std::string::npos);
        EXPECT_EQ(fake_held.open, wait_ms == 0) << "a fast caller's ad waits in the file to be drawn";
        EXPECT_FALSE(key_waiting());
        EXPECT_FALSE(fake_held.open);
        EXPECT_SAME_SCREEN(screen_now(), expected);
    }
}

TEST_P(Held, AWriterAfterTheFileIsReadGetsItOnceWhatWaitsIsKept) {
    // The ad is read and sent, its drawing half done (a ring's worth read back at a time), when
    // someone comes to write the file: what still waits is kept, and drawn as it was sent.
    const std::string art = sample_art(300 * 1000);
    dir.write("A.ANS", art);
    fresh(true);
    show_file("A.ANS");
    const Screen expected = screen_now();
    show("A.ANS");
    ASSERT_TRUE(fake_held.open) << "a fast caller's ad waits in the file to be drawn";
    ASSERT_TRUE(ansi_catch_up_some(100 * 1000));
    fake_held.write([](std::string& f) { f.assign(f.size(), 'X'); });
    EXPECT_FALSE(ansi_lag_held()) << "the writer waits on the door";
    EXPECT_FALSE(fake_held.open);
    EXPECT_SAME_SCREEN(screen_now(), expected);
}

TEST_P(Held, AReadErrorIsTheIoErrorStop) {
    dir.write("A.ANS", sample_art(1000));
    fake_held.read_error = EIO;
    EXPECT_EQ(run_to_end([this] { show("A.ANS"); }), EIO);
}

INSTANTIATE_TEST_SUITE_P(Storages, Held, testing::Values(storages[0], storages[1], storages[3]),
                         [](const testing::TestParamInfo<Storage>& p) { return std::string(p.param.name); });

}  // namespace
