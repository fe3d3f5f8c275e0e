// SPDX-License-Identifier: MIT
// The transmit that never waits: it takes what fits, gives the caller the same stream as the
// waiting one, and drops a caller who hangs up, stops reading or is being stopped just as it does.
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "door/fossil.h"
#include "door/session.h"
#include "platform/caller_screen.h"
#include "platform/link_choice.h"
#include "support/fakes.h"
#include "unit/test_link_support.h"

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Every byte value, FFh every fifth byte and in runs (so the send buffer fills with one byte of
// room before an FFh, and short calls start and end on FFh).
std::string test_data() {
    std::string s;
    for (int i = 0; i < 300'000; ++i)
        s += (i % 5 == 0 || (i / 1000) % 7 == 3) ? '\xff' : static_cast<char>(i * 7);
    return s;
}

// A door end and a caller end with small kernel buffers, so the link fills after a few KiB.
struct SmallPair {
    Fd door, caller;
    SmallPair() {
        socket_pair(door, caller);
        const int small = 4096;
        ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
};


struct StreamCase {
    const char* name;
    bool telnet;
    bool chosen;  // through the link the door picks at port open (--link=socket:FD)
};

// The caller is not reading: a run far larger than every buffer comes back short, at once (the
// stall limit is the full minute, so a wait would have ended in a drop and all taken). Then the
// caller reads and the rest goes in many short calls: the caller gets exactly the stream.
TEST(LinkSome, TakesWhatFitsAndTheCallerGetsTheSameStream) {
    const StreamCase cases[] = {
        {"raw", false, false},
        {"telnet", true, false},
        {"telnet, chosen link", true, true},
    };
    const std::string data = test_data();
    for (const StreamCase& c : cases) {
        SmallPair pair;
        std::unique_ptr<FossilDriver> link;
        if (c.chosen) {
            link = make_chosen_link(
                link_request("socket:" + std::to_string(pair.door.fd) + (c.telnet ? ":telnet" : ""), "--link"));
            pair.door.fd = -1;  // the link closes it
        } else {
            link = socket_link(pair.door, c.telnet);
        }
        ASSERT_EQ(link->initialise(0), fossil_signature) << c.name;

        const std::size_t first = link->transmit_some(0, bytes_of(data), data.size());
        EXPECT_GT(first, 0u) << c.name;
        EXPECT_LT(first, data.size()) << c.name;
        EXPECT_TRUE(link->status(0) & status_carrier) << c.name;

        SlowReader reader(pair.caller);
        constexpr std::size_t sizes[] = {1, 2, 3, 5, 8, 13, 255, 1000, 4099};
        std::size_t at = first, shorts = 0;
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::size_t want = std::min(sizes[i % std::size(sizes)], data.size() - at);
            const std::size_t took = link->transmit_some(0, bytes_of(data) + at, want);
            ASSERT_LE(took, want) << c.name;
            at += took;
            if (took < want) {
                ++shorts;
                idle_wait(1);
            }
        }
        link->deinitialise(0);
        const std::string got = reader.finish();
        const std::string expect = c.telnet ? telnet_framed(data) : data;
        EXPECT_EQ(got.size(), expect.size()) << c.name;
        EXPECT_TRUE(got == expect) << c.name;
        EXPECT_GT(shorts, 0u) << c.name << ": the reader is slower than the sender";
    }
}

// A key typed while the output waits is read without a wait, as the waiting path reads it.
TEST(LinkSome, KeysComeInWhileTheOutputWaits) {
    SmallPair pair;
    auto link = socket_link(pair.door, true);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    write_all(pair.caller, "k\xff\xf1");  // a key and a telnet NOP
    const std::string data(1'000'000, 'x');
    ASSERT_LT(link->transmit_some(0, bytes_of(data), data.size()), data.size());
    ASSERT_TRUE(link->status(0) & status_data_ready);
    EXPECT_EQ(link->receive(0), 'k');
    EXPECT_FALSE(link->status(0) & status_data_ready);
}

enum class Send { run, some };

// The caller hangs up while the send buffer is full: every byte given counts as taken, and the
// door sees the same hang-up as after transmit_run (no carrier, one byte waiting, the reason).
TEST(LinkSome, AHangUpTakesEverythingAndLooksAsWithTheRun) {
    struct Case {
        const char* name;
        int how_closed;  // SHUT_RDWR: the socket closed; SHUT_WR: only the caller's sending ends
    } cases[] = {{"closed", SHUT_RDWR}, {"end of input while the output waits", SHUT_WR}};
    for (const Case& c : cases) {
        std::string reason[2];
        for (Send how : {Send::run, Send::some}) {
            SmallPair pair;
            auto link = socket_link(pair.door, false);
            ASSERT_EQ(link->initialise(0), fossil_signature);
            const std::string fill(8'000, 'f');
            for (int i = 0; i < 20; ++i) link->transmit_some(0, bytes_of(fill), fill.size());
            ASSERT_TRUE(link->status(0) & status_carrier);
            if (c.how_closed == SHUT_WR)
                ::shutdown(pair.caller, SHUT_WR);
            else
                pair.caller.reset();

            const std::string data(200'000, 'x');
            if (how == Send::some)
                EXPECT_EQ(link->transmit_some(0, bytes_of(data), data.size()), data.size()) << c.name;
            else
                link->transmit_run(0, bytes_of(data), data.size());
            const std::uint16_t st = link->status(0);
            EXPECT_FALSE(st & status_carrier) << c.name;
            EXPECT_TRUE(st & status_data_ready) << c.name << ": the hang-up wakes a key wait";
            EXPECT_EQ(link->receive(0), 0) << c.name;
            EXPECT_EQ(link->transmit_some(0, bytes_of(data), data.size()), data.size()) << c.name << ": after";
            reason[how == Send::some] = link->describe();
            link->deinitialise(0);
        }
        EXPECT_EQ(reason[1], reason[0]) << c.name;
    }
}

// A caller who never reads is dropped after the stall limit however the sender loops: calling
// again at once, or waiting between calls as a door that draws meanwhile would.
TEST(LinkSome, ACallerWhoNeverReadsIsDroppedAsByTheWait) {
    StallGuard stall(300);
    struct Case {
        const char* name;
        int wait_ms;  // idle wait between calls; -1 none
    } cases[] = {{"calling again at once", -1}, {"waiting between calls", 0}, {"waiting 20 ms", 20}};
    for (const Case& c : cases) {
        SmallPair pair;
        auto link = socket_link(pair.door, false);
        ASSERT_EQ(link->initialise(0), fossil_signature);
        const std::string row(1000, 'r');
        const auto t0 = Clock::now();
        while ((link->status(0) & status_carrier) && Clock::now() - t0 < std::chrono::seconds(20)) {
            link->transmit_some(0, bytes_of(row), row.size());
            if (c.wait_ms >= 0) idle_wait(c.wait_ms);
        }
        EXPECT_FALSE(link->status(0) & status_carrier) << c.name;
        // The link counts whole milliseconds, so the limit may fall up to one early.
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(299)) << c.name;
        EXPECT_NE(link->describe().find("stopped reading"), std::string::npos) << c.name << ": " << link->describe();
        EXPECT_EQ(dynamic_cast<FdLink&>(*link).pending_output(), 0u) << c.name;
        EXPECT_EQ(link->transmit_some(0, bytes_of(row), row.size()), row.size()) << c.name;
    }
}

// Signals are seen by the call itself: SIGHUP is a hang-up (all taken); a stop lets a caller who
// does not read hold the door only for the short grace, and is no hang-up.
TEST(LinkSome, SignalsEndTheSendingAsInTheWait) {
    const std::string data(1'000'000, 'x');
    {
        SmallPair pair;
        auto link = socket_link(pair.door, false);
        ASSERT_EQ(link->initialise(0), fossil_signature);
        ASSERT_LT(link->transmit_some(0, bytes_of(data), data.size()), data.size());
        std::raise(SIGHUP);
        EXPECT_EQ(link->transmit_some(0, bytes_of(data), data.size()), data.size());
        EXPECT_FALSE(link->status(0) & status_carrier);
        EXPECT_NE(link->describe().find("SIGHUP"), std::string::npos) << link->describe();
        link_hangup_signalled = 0;
    }
    {
        SmallPair pair;
        auto link = socket_link(pair.door, false);
        ASSERT_EQ(link->initialise(0), fossil_signature);
        ASSERT_LT(link->transmit_some(0, bytes_of(data), data.size()), data.size());
        link_stop_signalled = 1;  // as the SIGTERM handler sets it
        const auto t0 = Clock::now();
        std::size_t took = 0;
        while (took < data.size() && Clock::now() - t0 < std::chrono::seconds(20))
            took = link->transmit_some(0, bytes_of(data), data.size());
        const auto waited = Clock::now() - t0;
        EXPECT_EQ(took, data.size());
        EXPECT_LT(waited, std::chrono::seconds(5)) << "the grace, far short of the stall limit";
        EXPECT_TRUE(link->status(0) & status_carrier) << "a stop is no hang-up";
        link_stop_signalled = 0;
    }
}

// A driver that cannot tell takes every byte, one transmit each; the port layer passes the
// count on, and with no driver or no open port every byte goes nowhere.
class PortSome : public DoorTest {};

TEST_F(PortSome, TheDefaultTakesAllAndThePortLayerPassesTheCount) {
    ASSERT_TRUE(port_open());
    fossil.calls.clear();
    EXPECT_EQ(fossil.transmit_some(0, bytes_of("ab\xff"s), 3), 3u);
    EXPECT_EQ(port_send_some("cd"), 2u);
    EXPECT_EQ(fossil.sent, "ab\xff" "cd");
    EXPECT_EQ(fossil.functions(), (std::vector<std::uint8_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(port_send_some(""), 0u);
    EXPECT_EQ(fossil.calls.size(), 5u) << "an empty run makes no call";
    door_platform.fossil = nullptr;
    EXPECT_EQ(port_send_some("lost"), 4u);
    // A link that was never opened (or was closed) takes everything too, as the run drops it.
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, false);
    door_platform.fossil = link.get();
    EXPECT_EQ(port_send_some("lost"), 4u);
    EXPECT_EQ(read_available(caller, 20), "");
}

// The caller screen lets a cp437 caller's bytes through to the link's own count; a UTF-8
// caller's screen is drawn from its model and takes everything at once.
struct ShortLink : RecordingFossil {
    std::size_t limit = 4;
    int some_calls = 0;
    std::size_t transmit_some(std::int16_t port, const std::uint8_t* bytes, std::size_t n) override {
        ++some_calls;
        n = std::min(n, limit);
        transmit_run(port, bytes, n);
        return n;
    }
};

TEST_F(PortSome, TheCallerScreenForwardsOnlyForACp437Caller) {
    session.local_mode = false;
    session.ansi_enabled = true;
    const std::string art = "\x1b[1;33mHello\xdb\xb0";
    for (CallerCharset charset : {CallerCharset::cp437, CallerCharset::utf8}) {
        ShortLink link;
        CallerScreen screen(&link, charset);
        ASSERT_EQ(screen.initialise(0), fossil_signature);
        const std::size_t took = screen.transmit_some(0, bytes_of(art), art.size());
        if (charset == CallerCharset::cp437) {
            EXPECT_EQ(took, link.limit);
            EXPECT_EQ(link.sent, art.substr(0, link.limit));
            EXPECT_EQ(link.some_calls, 1);
        } else {
            screen.flush_output(0);
            EXPECT_EQ(took, art.size());
            EXPECT_EQ(link.some_calls, 0);
            EXPECT_NE(link.sent.find("Hello\xe2\x96\x88\xe2\x96\x91"), std::string::npos) << "painted as UTF-8";
        }
    }
}

}  // namespace
