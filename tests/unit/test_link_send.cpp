// SPDX-License-Identifier: MIT
// The send path of the caller's link: runs and single bytes give the caller the same stream, and
// a caller who floods negotiations while reading nothing is a stalled caller, never a crash.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "door/ansi.h"
#include "door/console.h"
#include "door/display.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "unit/test_link_support.h"

namespace {

using namespace std::string_literals;

// Every call but the run goes to the link, so a run arrives as one transmit per byte.
struct PerByte final : FossilDriver {
    FossilDriver& d;
    explicit PerByte(FossilDriver& link) : d(link) {}
    std::uint16_t set_line(std::int16_t p, std::uint8_t l) override { return d.set_line(p, l); }
    std::uint16_t transmit(std::int16_t p, std::uint8_t c) override { return d.transmit(p, c); }
    std::uint8_t receive(std::int16_t p) override { return d.receive(p); }
    std::uint16_t status(std::int16_t p) override { return d.status(p); }
    std::uint16_t initialise(std::int16_t p) override { return d.initialise(p); }
    void deinitialise(std::int16_t p) override { d.deinitialise(p); }
    void flush_output(std::int16_t p) override { d.flush_output(p); }
};

std::string framed(std::string_view logical) {
    std::string s;
    for (char c : logical) {
        s += c;
        if (c == '\xff') s += c;
    }
    return s;
}

class SendPath : public DoorTest {
protected:
    void fresh_kit(FossilDriver* d) {
        session = DoorSession{};
        ansi = AnsiState{};
        console_reset();
        door_platform.fossil = d;
    }

    // What the caller receives when the kit shows `name` through the link, per byte or in runs.
    std::string wire(const std::string& name, bool telnet, bool per_byte) {
        Fd door, caller;
        socket_pair(door, caller);
        const int small = 4096;
        ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        auto link = socket_link(door, telnet);
        PerByte bytes(*link);
        fresh_kit(per_byte ? static_cast<FossilDriver*>(&bytes) : link.get());
        EXPECT_TRUE(port_open());
        SlowReader reader(caller);
        show_file(Text(name));
        port_send_text("\x1b[0m");
        port_flush_output();
        port_close();
        return reader.finish();
    }

    // The bytes the kit hands the port layer (the cursor-position answers included).
    std::string logical(const std::string& name) {
        RecordingFossil rec;
        fresh_kit(&rec);
        port_open();
        show_file(Text(name));
        port_send_text("\x1b[0m");
        return rec.sent;
    }
};

TEST_F(SendPath, RunsAndSingleBytesGiveTheCallerTheSameStream) {
    TempDir dir;
    std::vector<std::string> names;
    for (const auto& f : corpus_files()) {
        names.push_back(f.filename().string());
        dir.write(names.back(), read_file(f));
    }
    // FFh, cursor-position requests and more than the send buffer, in one ad.
    std::string mixed;
    for (int i = 0; i < 3000; ++i) mixed += "\x1b[1;3"s + char('1' + i % 7) + "m\xdb\xff\xb0 row\x1b[6n\xff\xff\r\n";
    dir.write("MIXED.ANS", mixed);
    names.push_back("MIXED.ANS");
    if (names.size() == 1) GTEST_LOG_(INFO) << "corpus not found: only the built-in ad is compared";

    for (const std::string& name : names) {
        const std::string want = logical(name);
        ASSERT_FALSE(want.empty()) << name;
        for (bool telnet : {false, true}) {
            const std::string expect = telnet ? framed(want) : want;
            const std::string runs = wire(name, telnet, false);
            const std::string single = wire(name, telnet, true);
            EXPECT_EQ(runs.size(), expect.size()) << name << (telnet ? " telnet" : "");
            EXPECT_TRUE(runs == expect) << name << (telnet ? " telnet" : "") << ": runs";
            EXPECT_TRUE(single == expect) << name << (telnet ? " telnet" : "") << ": per byte";
        }
    }
}

// The caller floods requests (options it may toggle, and unknown ones) and reads nothing: the
// answers have nowhere to go. The door sending an ad, or waiting at a prompt, sees a stalled
// caller and drops the carrier within the stall limit; nothing recurses.
TEST(LinkFlood, FloodingCallerWhoReadsNothingIsAStalledCaller) {
    StallGuard stall(400);
    for (bool sending : {true, false}) {
        Fd door, caller;
        socket_pair(door, caller);
        const int small = 4096;
        ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        PairLink link(door.fd, true, true);
        door.fd = -1;
        ASSERT_EQ(link.initialise(0), fossil_signature);

        std::atomic<bool> stop{false};
        std::thread flooder([&] {
            std::string flood;
            for (int opt = 0; opt < 256; ++opt)
                flood += "\xff\xfd"s + char(opt) + "\xff\xfe\x01\xff\xfd\x01\xff\xfc\x03\xff\xfb\x03";
            while (!stop) {
                if (::send(caller, flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        const std::string row(1000, 'x');
        for (int i = 0; i < 100'000 && (link.status(0) & status_carrier); ++i) {
            if (sending) link.transmit_run(0, reinterpret_cast<const std::uint8_t*>(row.data()), row.size());
            idle_wait(25);
            while ((link.status(0) & status_data_ready) && (link.status(0) & status_carrier)) link.receive(0);
        }
        const auto took = std::chrono::steady_clock::now() - t0;
        stop = true;
        flooder.join();
        EXPECT_FALSE(link.status(0) & status_carrier) << (sending ? "sending" : "waiting");
        EXPECT_LT(took, std::chrono::seconds(20)) << (sending ? "sending" : "waiting");
        EXPECT_NE(link.describe().find("stopped reading"), std::string::npos) << link.describe();
        EXPECT_EQ(link.pending_output(), 0u);
    }
}

// Input that makes no key is read at a bounded rate: after such a read the link rests a moment
// (not polling the caller, waking by time), then reads on; keys that follow still come.
TEST(LinkFlood, InputThatMakesNoKeyIsReadAfterARest) {
    Fd door, caller;
    socket_pair(door, caller);
    PairLink link(door.fd, true, true);
    door.fd = -1;
    ASSERT_EQ(link.initialise(0), fossil_signature);
    read_available(caller, 20);  // the opening negotiation
    std::string flood;
    for (int i = 0; i < 4000; ++i) flood += "\xff\xfd\x63";  // DO 99, refused once
    write_all(caller, flood + "k");
    const std::uint64_t before = monotonic_ms();
    idle_wait(50);
    EXPECT_FALSE(link.status(0) & status_data_ready);
    if (const std::uint64_t wake = link.wake_at_ms(); wake != idle_never) {
        EXPECT_LE(wake, monotonic_ms() + fruitless_input_pause_ms) << "resting";
        EXPECT_FALSE(link.poll_events() & POLLIN) << "and not polling the caller";
    } else {
        EXPECT_GE(monotonic_ms(), before + fruitless_input_pause_ms) << "a rest ends only by time";
    }
    std::string keys;
    for (int i = 0; i < 200 && keys.empty(); ++i) {
        idle_wait(25);
        while (link.status(0) & status_data_ready) keys += static_cast<char>(link.receive(0));
    }
    EXPECT_EQ(keys, "k");
    EXPECT_EQ(link.wake_at_ms(), idle_never) << "a read that made a key ends the rest";
    EXPECT_TRUE(link.poll_events() & POLLIN);
}

// A flooder who does read gets one answer per change and the door's own bytes intact, in order.
TEST(LinkFlood, AReadingFlooderGetsTheDataIntact) {
    Fd door, caller;
    socket_pair(door, caller);
    PairLink link(door.fd, true, true);
    door.fd = -1;
    ASSERT_EQ(link.initialise(0), fossil_signature);
    std::string flood;
    for (int opt = 0; opt < 256; ++opt) flood += "\xff\xfd"s + char(opt);
    for (int i = 0; i < 20; ++i) write_all(caller, flood);
    SlowReader reader(caller);
    std::string data;
    for (int i = 0; i < 200'000; ++i) data += static_cast<char>(i * 7);
    for (std::size_t at = 0; at < data.size(); at += 333) {
        const std::size_t n = std::min<std::size_t>(333, data.size() - at);
        link.transmit_run(0, reinterpret_cast<const std::uint8_t*>(data.data() + at), n);
        if (at % 9990 == 0) idle_wait(0);
    }
    link.deinitialise(0);
    const std::string got = reader.finish();
    // Take the answers out as a telnet client does: what remains is the data, FFh single.
    std::string shown, answers;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != '\xff') {
            shown += got[i];
        } else if (got[i + 1] == '\xff') {
            shown += '\xff';
            ++i;
        } else {
            answers += got.substr(i, 3);
            i += 2;
        }
    }
    EXPECT_TRUE(shown == data) << shown.size() << " of " << data.size();
    // The opening (7), one WONT per unsupported option (253); ECHO, SGA, BINARY we asked for.
    EXPECT_EQ(answers.size(), 3u * (7 + 253));
}

}  // namespace
