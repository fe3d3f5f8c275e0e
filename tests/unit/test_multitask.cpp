// SPDX-License-Identifier: MIT
// Multitasker detection at start and which release the waits use.
#include <gtest/gtest.h>

#include <chrono>

#include "door/limits.h"
#include "door/multitask.h"
#include "door/session.h"
#include "platform/platform.h"
#include "support/fakes.h"

namespace {

using MultitaskTest = DoorTest;

// Runs the multitasker detection and the waits built on it, first against a fake that plays back
// chosen DOS and Windows answers, then against the real Linux platform. The table tests load
// register values into the fake, with dos packing the major version into the low byte.
// door_defaults turns those answers into two session flags, and the fake's counters show which
// release followed. The later tests measure real elapsed time, so each has a lower bound and
// mostly an upper one too. They share one idle wait, which has to be drained of old wakes before
// timing starts.
std::uint16_t dos(std::uint8_t major, std::uint8_t minor) {
    return static_cast<std::uint16_t>(minor << 8 | major);  // AL major, AH minor
}

// Hex 00, 01, 80 and FF count as absent, and the other sampled values as present. 7F and 81 stand
// on either side of 80, so a test of the sign bit alone would fail here.
TEST_F(MultitaskTest, WindowsInstallationCheckAnswers) {
    const struct {
        std::uint8_t al;
        bool present;
    } cases[] = {
        {0x00, false}, {0x01, false}, {0x80, false}, {0xFF, false},
        {0x02, true},  {0x03, true},  {0x04, true},  {0x7F, true}, {0x81, true}, {0xFE, true},
    };
    for (const auto& c : cases) {
        multitask.windows_al = c.al;
        // The cast makes a failure print AL as a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(windows_present(), c.present) << "AL " << int(c.al);
    }
}

// The high byte of the result is the major version divided by ten, and the low byte is the minor.
// 20.30 gives 2 and 30, hex 021E, while 9.0 gives 0 because the division drops the remainder.
TEST_F(MultitaskTest, DosVersionKeepsMajorOverTenAndTheMinor) {
    const struct {
        std::uint16_t reported;
        std::uint16_t result;
    } cases[] = {
        {dos(6, 22), 0x0016}, {dos(7, 10), 0x000A}, {dos(9, 0), 0x0000},
        {dos(10, 0), 0x0100}, {dos(20, 30), 0x021E}, {dos(30, 0), 0x0300},
    };
    for (const auto& c : cases) {
        multitask.dos = c.reported;
        EXPECT_EQ(dos_version(), c.result) << std::hex << c.reported;
    }
}

// DESQview wins over the other two, then Windows or a DOS major of ten and up sets the shared
// flag, and what is left falls to the idle call. Each row expects exactly one of the three
// counters to reach 1.
TEST_F(MultitaskTest, DetectionAtStartAndTheReleaseItChooses) {
    const struct {
        const char* name;
        bool desqview;
        std::uint8_t windows_al;
        std::uint16_t dos;
        bool want_desqview, want_windows_os2;
        int pauses, releases, idles;
    } cases[] = {
        {"none", false, 0x00, dos(6, 22), false, false, 0, 0, 1},
        {"DESQview inside Windows", true, 0x03, dos(6, 22), true, false, 1, 0, 0},
        {"DESQview under OS/2", true, 0x00, dos(20, 0), true, false, 1, 0, 0},
        {"Windows enhanced", false, 0x03, dos(6, 22), false, true, 0, 1, 0},
        {"Windows/386 2.x (01h)", false, 0x01, dos(6, 22), false, false, 0, 0, 1},
        {"Windows/386 2.x (FFh)", false, 0xFF, dos(6, 22), false, false, 0, 0, 1},
        {"standard or real mode", false, 0x80, dos(7, 10), false, false, 0, 0, 1},
        {"Windows 2.x under OS/2", false, 0x01, dos(20, 0), false, true, 0, 1, 0},
        {"OS/2 1.x", false, 0x00, dos(10, 0), false, true, 0, 1, 0},
        {"DOS 9", false, 0x00, dos(9, 99), false, false, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake drops the counts of the row before, so the numbers below come from a single
        // release.
        multitask = FakeMultitask{};
        multitask.desqview = c.desqview;
        multitask.windows_al = c.windows_al;
        multitask.dos = c.dos;
        session.desqview = !c.want_desqview;  // door_defaults must set both
        session.windows_os2 = !c.want_windows_os2;
        door_defaults();
        EXPECT_EQ(session.desqview, c.want_desqview);
        EXPECT_EQ(session.windows_os2, c.want_windows_os2);
        release_time_slice();
        EXPECT_EQ(multitask.pauses, c.pauses);
        EXPECT_EQ(multitask.releases, c.releases);
        EXPECT_EQ(multitask.idles, c.idles);
    }
}

TEST_F(MultitaskTest, ReleaseWithNoMultitaskerTouchesNothingOfTheDoor) {
    session.time_limit = 30;
    session.poll_count = 123;
    console_write_cell(1, 25, 'x', 0x5E);
    // Held by value, so the comparison below has the state from before the release.
    const ConsoleModel before = console_screen();
    release_time_slice();
    EXPECT_EQ(multitask.idles, 1);
    EXPECT_EQ(session.poll_count, 123);
    EXPECT_EQ(console_screen().changes, before.changes);
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(keyboard.refreshes, 0);
}

TEST_F(MultitaskTest, LinuxReportsNoMultitaskerAndItsReleaseBlocksUntilTheDueMoment) {
    door_platform.multitask = linux_multitask();
    door_platform.clock = linux_clock();
    // A pending wake would end the first timed release at once and break its lower bound.
    idle_wait(0);  // a wake left by an earlier test
    door_defaults();
    EXPECT_FALSE(session.desqview);
    EXPECT_FALSE(session.windows_os2);
    // Below 256 the high byte is zero, so the reported major is under ten and cannot be taken for
    // OS/2.
    EXPECT_LT(dos_version(), 256);

    // Nothing registered with the idle wait: the release blocks until the next duty is due.
    door_limits.idle_minutes = 0;
    door_limits.status_due_ms = monotonic_ms() + 200;
    auto t0 = std::chrono::steady_clock::now();
    release_time_slice();
    // The due moment is fixed before t0 is read and counts whole milliseconds, so the wait may
    // measure slightly under 200 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(195));

    // Once that moment has passed and the duty has not run, a release does not block at all.
    t0 = std::chrono::steady_clock::now();
    // Forty calls share the 50 ms, so even a 2 ms sleep in each would add up to 80 and fail.
    for (int i = 0; i < 40; ++i) release_time_slice();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

    // The inactivity limit's moment counts too.
    door_limits.idle_minutes = 10;
    door_limits.status_due_ms = monotonic_ms() + 60'000;
    // With a limit of ten minutes the warning comes nine minutes after the last activity. Setting
    // that activity to now + 150 - 540000 puts the warning at now + 150, well ahead of the status
    // duty a minute away.
    door_limits.active_ms = monotonic_ms() + 150 - 9 * 60'000;  // the warning is due in 150 ms
    t0 = std::chrono::steady_clock::now();
    release_time_slice();
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(145));
    // Waiting for the status duty instead would take about 60 seconds, so this bound shows that
    // the earlier moment was chosen.
    EXPECT_LT(waited, std::chrono::milliseconds(900));
}

// Something registered with the idle wait that only needs time: a lone ESC waiting for its 50 ms.
struct TimedProbe : Pollable {
    // Names no moment until a test sets one.
    std::uint64_t due = idle_never;
    int waits = 0;
    // There is no descriptor to watch, so wake_at_ms is the probe's one means of ending a wait.
    int poll_fd() const override { return -1; }
    short poll_events() const override { return 0; }
    void on_ready(short) override {}
    void before_wait() override { ++waits; }
    std::uint64_t wake_at_ms() const override { return due; }
};

TEST(IdleWait, EndsAtTheEarliestMomentAPollableNames) {
    idle_wait(0);  // a wake left by an earlier test
    TimedProbe probe;
    idle_register(&probe);
    probe.due = monotonic_ms() + 80;
    auto t0 = std::chrono::steady_clock::now();
    // The caller's own limit is a minute off, so a return after about 80 ms can be put down to the
    // probe.
    idle_wait_until(monotonic_ms() + 60'000);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(75));
    EXPECT_LT(waited, std::chrono::milliseconds(600));
    // One call means the wait slept through in a single step and did not wake in between to look
    // at the clock.
    EXPECT_EQ(probe.waits, 1);
    // The probe is a local registered by address, so it has to leave the idle wait before this
    // scope ends.
    idle_unregister(&probe);
}

// The odd part of the remaining time is waited first, so that the whole longest waits after it end
// exactly on the moment. With 500 ms plus five longest waits to go, the first timeout is 500; with
// exactly five, it is one full longest wait. A moment that is now or past gives 0.
TEST(IdleTimeout, BlocksUntilTheMomentOnAGridOfLongestWaits) {
    constexpr std::uint64_t m = idle_longest_ms;
    static_assert(m >= 60'000, "an idle door wakes at most once a minute");
    const struct {
        std::uint64_t now, until;
        int timeout;
    } cases[] = {
        {1000, 900, 0},            {1000, 1000, 0},              {1000, 1001, 1},
        {1000, 1000 + m - 1, static_cast<int>(m - 1)},           {1000, 1000 + m, static_cast<int>(m)},
        {1000, 1001 + m, 1},       // 1 ms, then whole longest waits
        {1000, 1000 + 5 * m, static_cast<int>(m)},               {1000, 1500 + 5 * m, 500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idle_timeout_ms(c.now, c.until), c.timeout) << c.now << " until " << c.until;
    }
    // Only the range is checked: above zero so that the wait really blocks, and no longer than the
    // longest wait.
    const int never = idle_timeout_ms(5, idle_never);
    EXPECT_GT(never, 0);
    EXPECT_LE(never, static_cast<int>(m));
}

}  // namespace
