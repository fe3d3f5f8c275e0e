// SPDX-License-Identifier: MIT
// An ad shown through the real link and the platform's held files: the caller's stream is the one
// of the file sent a Text at a time, whichever way its runs go (from the file by the kernel's copy,
// through the send buffer where sendfile is refused, or copied on a link that takes no file runs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "door/ansi.h"
#include "door/display.h"
#include "door/local_screen.h"
#include "platform/held_file.h"
#include "support/display_check.h"
#include "support/fakes.h"
#include "unit/test_link_support.h"

namespace {

int held_opens = 0;
// Passed to the platform as its hold_file, so a test can tell whether show_file really held the
// file. A null result is handed on uncounted.
std::unique_ptr<HeldFile> counted_hold(const std::string& path) {
    auto f = held_file_open(path);
    held_opens += f != nullptr;
    return f;
}

// Tries a real hold on a scratch file, since support depends on the system and its file system.
// The probe is opened by its bare name, so the working directory must be the one TempDir writes
// to.
bool leases_here() {
    TempDir dir;
    dir.write("probe", "x");
    Fd f(::open("probe", O_RDONLY | O_CLOEXEC));
    return file_hold(f);
}

// Art with queries, FFh bytes (doubled on telnet) and runs long enough to fill every buffer.
std::string art_with_queries() {
    std::string art = "\x1b[2J\x1b[6n";
    // Each round adds 13 to 15 bytes, so there are over 26,000 of them, with a query at round 0
    // and every 997th after it. Positions stay within rows 1 to 24 and columns 1 to 79; round 24,
    // for example, starts at row 1, column 25.
    for (int i = 0; art.size() < 400 * 1000; ++i) {
        art += "\x1b[" + std::to_string(1 + i % 24) + ";" + std::to_string(1 + i % 79) + "H\xdb\xff\xb0 ad ";
        if (i % 997 == 0) art += "\x1b[6n";
    }
    return art + "\x1b[6nEND";
}

// Runs show_file with the platform's own clock, multitasking and file holds instead of fakes. Each
// test puts its own link into door_platform.fossil as a bare pointer and has to put the fake back
// before that link is destroyed.
class DisplayLink : public DoorTest {
protected:
    TempDir dir;
    void SetUp() override {
        DoorTest::SetUp();
        session.ansi_enabled = true;
        session.fore_color = 7;
        session.back_color = 0;
        // The waits for room are the platform's own, which poll the link.
        door_platform.clock = linux_clock();
        door_platform.multitask = linux_multitask();
        door_platform.hold_file = counted_hold;
        held_opens = 0;
    }
    void TearDown() override {
        // The mode is set through a free function and would otherwise carry over into later tests.
        link_set_zero_copy(ZeroCopy::automatic);
        DoorTest::TearDown();
    }
};

TEST_F(DisplayLink, EveryWayGivesTheCallerTheSameStream) {
    if (!leases_here()) GTEST_SKIP() << "no file leases here: " << std::strerror(errno);
    const std::string art = art_with_queries();
    dir.write("A.ANS", art);
    session.local_mode = false;
    // The reference is recorded by the fake fossil, so it has to be taken before the loop puts
    // real links in its place.
    stream_as_texts(art);
    const std::string expected = fossil.sent;

    enum class Way { zero_copy, refused, off, blocking, pipe };
    // held says whether show_file should take a hold on the file. A refused sendfile still expects
    // one, while pipes and zero copy switched off expect none.
    const struct {
        const char* name;
        Way way;
        bool held;
    } ways[] = {
        {"sendfile", Way::zero_copy, true},
        {"sendfile refused by the file", Way::refused, true},
        {"zero copy off", Way::off, false},
        {"a blocking socket (the board's)", Way::blocking, true},
        {"pipes", Way::pipe, false},
    };
    for (const auto& w : ways) {
        for (const bool telnet : {false, true}) {
            SCOPED_TRACE(testing::Message() << w.name << (telnet ? ", telnet" : ", raw"));
            link_set_zero_copy(w.way == Way::refused ? ZeroCopy::refused
                               : w.way == Way::off   ? ZeroCopy::off
                                                     : ZeroCopy::automatic);
            Fd caller, door_in, door_out, caller_write;
            std::unique_ptr<LinkDriver> link;
            if (w.way == Way::pipe) {
                int in[2], out[2];
                ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
                ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
                door_in.fd = in[0];
                // Kept open although nothing is written to it: once the last write end closes, the
                // door's input would read as end of file.
                caller_write.fd = in[1];
                caller.fd = out[0];
                door_out.fd = out[1];
                link = make_stdio_link(telnet, door_in, door_out);
            } else {
                Fd door;
                socket_pair(door, caller);
                if (w.way != Way::blocking) ::fcntl(door, F_SETFL, ::fcntl(door, F_GETFL) | O_NONBLOCK);
                const int small = 16 * 1024;  // a small kernel buffer: the door waits for room often
                ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
                link = socket_link(door, telnet);
            }
            ASSERT_EQ(link->initialise(0), fossil_signature);
            door_platform.fossil = link.get();
            // Must be reading before show_file starts. The art is over 400,000 bytes, far more
            // than the link can buffer, so without a reader the door would stall.
            SlowReader reader(caller);
            // The position answers come from the emulator's cursor, so every pass has to start
            // from the same state to match the reference.
            ansi = AnsiState{};
            console_reset();
            held_opens = 0;
            show_file("A.ANS");
            EXPECT_EQ(held_opens, w.held ? 1 : 0);
            // Polling no descriptors just sleeps 30 ms and returns 0. A timer signal caught in
            // that time would interrupt it and give -1.
            EXPECT_EQ(::poll(nullptr, 0, 30), 0) << "the timer of the runs' calls was left armed";
            link->deinitialise(0);
            // On pipes the reader sees the end of the stream only when the write end is closed, so
            // this comes before finish.
            door_out.reset();
            const std::string got = reader.finish();
            const std::string want = telnet ? telnet_framed(expected) : expected;
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want) << "first difference at "
                                     << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
            ansi_lag_drop();
            door_platform.fossil = &fossil;
        }
    }
}

TEST_F(DisplayLink, ACallerWhoStopsReadingIsDroppedAtTheStallLimitAndTheFileLetGo) {
    if (!leases_here()) GTEST_SKIP() << "no file leases here: " << std::strerror(errno);
    dir.write("A.ANS", art_with_queries());
    session.local_mode = false;
    StallGuard stall(300);
    for (const ZeroCopy mode : {ZeroCopy::automatic, ZeroCopy::refused}) {
        SCOPED_TRACE(mode == ZeroCopy::automatic ? "sendfile" : "sendfile refused");
        link_set_zero_copy(mode);
        // No one reads from caller, but it stays open: the link sees a full buffer and not a
        // hangup, so only the stall limit can end the show.
        Fd door, caller;
        socket_pair(door, caller);
        ::fcntl(door, F_SETFL, ::fcntl(door, F_GETFL) | O_NONBLOCK);
        auto link = socket_link(door, false);
        ASSERT_EQ(link->initialise(0), fossil_signature);
        door_platform.fossil = link.get();
        ansi = AnsiState{};
        console_reset();
        held_opens = 0;
        const auto began = std::chrono::steady_clock::now();
        show_file("A.ANS");
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(held_opens, 1);
        EXPECT_FALSE(port_carrier());
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_FALSE(ansi_lagging());
        // Nobody holds the file now: an open to write it does not wait.
        Fd writer(::open("A.ANS", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        // With O_NONBLOCK, opening a leased file for writing fails at once instead of waiting, so
        // a valid descriptor proves the hold is gone. It is closed at the end of the pass, as the
        // next hold would be refused while a writer has the file open.
        EXPECT_GE(writer.fd, 0) << std::strerror(errno);
        link->deinitialise(0);
        door_platform.fossil = &fossil;
    }
}

TEST(HeldFile, OnlyARegularFileNobodyWritesIsHeld) {
    TempDir dir;
    dir.write("ad.ans", "old bytes");
    auto held = held_file_open("ad.ans");
    if (!held) GTEST_SKIP() << "no file leases here";
    EXPECT_TRUE(held->intact());
    // Let go before the file is opened for writing further down. That open has no O_NONBLOCK and
    // would wait on this test's own hold.
    held.reset();

    std::filesystem::create_directory("dir.ans");
    ASSERT_EQ(::mkfifo("fifo.ans", 0600), 0);
    EXPECT_EQ(held_file_open("dir.ans"), nullptr);
    // Opening a FIFO for reading normally blocks until a writer comes. None does here, so getting
    // an answer at all is part of the check.
    EXPECT_EQ(held_file_open("fifo.ans"), nullptr) << "and its open did not wait for a writer";
    EXPECT_EQ(held_file_open("missing.ans"), nullptr);
    Fd writer(::open("ad.ans", O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(held_file_open("ad.ans"), nullptr);
}

TEST(HeldFile, AWriterWaitsUntilTheDoorLetsGoAndTheDoorKnows) {
    TempDir dir;
    dir.write("ad.ans", "old bytes");
    auto held = held_file_open("ad.ans");
    if (!held) GTEST_SKIP() << "no file leases here";
    // The writer is a process of its own because its open blocks for as long as the file is held.
    const pid_t writer = start_writer("ad.ans");
    ASSERT_GE(writer, 0);
    // Known from the kernel's signal: the hold reads as broken once the writer waits.
    bool broken = false;
    // Waits up to 500 times 10 ms, about 5 seconds, for the signal to arrive.
    for (int i = 0; i < 500 && !broken; ++i) {
        broken = !held->intact();
        if (!broken) ::usleep(10'000);
    }
    EXPECT_TRUE(broken);
    char buf[16] = {};
    int error = 0;
    // The hold is reported broken but not yet given up, so the writer is still waiting and all 9
    // old bytes can be read.
    EXPECT_EQ(held->read_at(0, {buf, sizeof buf}, error), 9) << "nothing changed while it held";
    EXPECT_STREQ(buf, "old bytes");
    held->let_go();
    // Waits for the writer to finish before the file is read again. let_go gives up the hold but
    // not the descriptor, which now sees the 3 new bytes.
    EXPECT_TRUE(writer_wrote(writer));
    char now[16] = {};
    EXPECT_EQ(held->read_at(0, {now, sizeof now}, error), 3) << "still open for reading";
    EXPECT_STREQ(now, "new");
}

}  // namespace
