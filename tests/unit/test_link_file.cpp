// SPDX-License-Identifier: MIT
// Runs of a file on the link: the kernel's copy where it can be had, the send buffer's way
// elsewhere, the same stream either way and the same rules as every other byte sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "platform/link.h"
#include "support/fakes.h"
#include "unit/test_link_support.h"

namespace {

// An ad's bytes with FFh alone, doubled and at the ends of runs, long enough to fill every buffer.
std::string file_bytes_sample() {
    std::string s = "\xff";
    s += all_bytes();
    s += "\xff\xff";
    for (int i = 0; i < 400; ++i) s += all_bytes().substr(static_cast<std::size_t>(i % 7));
    s += std::string(100'000, 'a') + "\x1b[0m\xff";
    return s;
}

// A socket listening on a free loopback port; its address.
sockaddr_in tcp_listen(Fd& listener) {
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    return a;
}

// A TCP connection over loopback: the door's end (accepted, as a board's would be) and the caller's.
void tcp_pair(Fd& door, Fd& caller) {
    Fd listener;
    const sockaddr_in a = tcp_listen(listener);
    caller.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(caller, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    door.fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(door.fd, 0);
}

Fd open_file(const std::string& name, const std::string& bytes) {
    {
        Fd w(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        write_all(w, bytes);
    }
    return Fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
}

enum class Way { zero_copy, blocking_socket, blocking_small, blocking_tcp, unsized, refused, refused_blocking, pipe, off };
const char* way_name(Way w) {
    switch (w) {
    case Way::zero_copy: return "non-blocking socket (sendfile)";
    case Way::blocking_socket: return "blocking socket (sendfile sized to its room)";
    case Way::blocking_small: return "blocking socket with a 4 KiB send buffer";
    case Way::blocking_tcp: return "blocking TCP connection over loopback";
    case Way::unsized: return "blocking socket, calls not sized (only the timer ends a wait)";
    case Way::refused: return "sendfile refused by the file";
    case Way::refused_blocking: return "sendfile refused by the file, blocking socket";
    case Way::pipe: return "stdio on pipes";
    case Way::off: return "forced through the buffer";
    }
    return "";
}

bool blocks(Way w) {
    return w == Way::blocking_socket || w == Way::blocking_small || w == Way::blocking_tcp || w == Way::unsized ||
           w == Way::refused_blocking;
}

ZeroCopy zero_copy_of(Way w) {
    switch (w) {
    case Way::refused:
    case Way::refused_blocking: return ZeroCopy::refused;
    case Way::unsized: return ZeroCopy::unsized;
    case Way::off: return ZeroCopy::off;
    default: return ZeroCopy::automatic;
    }
}

// A link of the way asked for, and the caller's end that reads what it sends (and writes keys).
struct Linked {
    std::unique_ptr<LinkDriver> link;
    Fd caller_read, caller_write;
    Fd pipe_door_in, pipe_door_out;
    FdLink* fd_link() const { return dynamic_cast<FdLink*>(link.get()); }
};

void make_link(Way way, bool telnet, Linked& l, int sndbuf = 0) {
    link_set_zero_copy(zero_copy_of(way));
    if (way == Way::blocking_small && sndbuf == 0) sndbuf = 4096;
    if (way == Way::pipe) {
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        l.pipe_door_in.fd = in[0];
        l.caller_write.fd = in[1];
        l.caller_read.fd = out[0];
        l.pipe_door_out.fd = out[1];
        l.link = make_stdio_link(telnet, l.pipe_door_in, l.pipe_door_out);
    } else {
        Fd door, caller;
        if (way == Way::blocking_tcp) {
            tcp_pair(door, caller);
            // The caller's window as small as the door's buffer, or loopback holds megabytes.
            if (sndbuf) ::setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &sndbuf, sizeof sndbuf);
        } else {
            socket_pair(door, caller);
        }
        if (!blocks(way)) ::fcntl(door, F_SETFL, ::fcntl(door, F_GETFL) | O_NONBLOCK);
        if (sndbuf) ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        l.caller_write.fd = ::dup(caller);
        l.caller_read.fd = caller.fd;
        caller.fd = -1;
        l.link = socket_link(door, telnet);
    }
    ASSERT_EQ(l.link->initialise(0), fossil_signature);
}

struct ZeroCopyReset {
    ~ZeroCopyReset() { link_set_zero_copy(ZeroCopy::automatic); }
};

TEST(LinkFile, TheStreamIsThatOfTransmitRunOfTheSameBytesEveryWay) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes = file_bytes_sample();
    Fd file = open_file("ad.ans", bytes);
    const std::uint64_t from = 3, to = bytes.size() - 2;
    const std::string run = bytes.substr(from, to - from);
    for (Way way : {Way::zero_copy, Way::blocking_socket, Way::blocking_small, Way::blocking_tcp, Way::unsized,
                    Way::refused, Way::refused_blocking, Way::pipe, Way::off}) {
        for (bool telnet : {false, true}) {
            for (bool given : {false, true}) {
                for (bool some : {false, true}) {
                    SCOPED_TRACE(std::string(way_name(way)) + (telnet ? ", telnet" : ", raw") +
                                 (given ? ", the sender's copy given" : ", read from the file") +
                                 (some ? ", transmit_file_some in a loop" : ", transmit_file_run"));
                    Linked l;
                    make_link(way, telnet, l);
                    SlowReader reader(l.caller_read);
                    FdLink& link = *l.fd_link();
                    send_text(link, "before\xff");
                    FileRun r{file, from, to, given ? reinterpret_cast<const std::uint8_t*>(run.data()) : nullptr};
                    if (some) {
                        std::uint64_t done = 0;
                        for (int spins = 0; done < r.size() && spins < 100'000; ++spins) {
                            FileRun rest = r;
                            rest.from += done;
                            if (rest.bytes) rest.bytes += done;
                            const FileSent s = link.transmit_file_some(0, rest);
                            EXPECT_FALSE(s.ended);
                            done += s.taken;
                            if (done < r.size()) idle_wait(1);
                        }
                        EXPECT_EQ(done, r.size());
                    } else {
                        const FileSent s = link.transmit_file_run(0, r);
                        EXPECT_EQ(s.taken, r.size());
                        EXPECT_FALSE(s.ended);
                    }
                    send_text(link, "after");
                    link.deinitialise(0);
                    l.pipe_door_out.reset();
                    const std::string want =
                        telnet ? telnet_framed("before\xff" + run + "after") : "before\xff" + run + "after";
                    const std::string got = reader.finish();
                    // Telnet negotiation bytes of a link that negotiates come first; these do not.
                    EXPECT_EQ(got.size(), want.size());
                    EXPECT_TRUE(got == want) << "first difference at " << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
                }
            }
        }
    }
}

// A caller who reads nothing: the sender is let go at the stall limit however it loops, and what
// the caller types meanwhile is read.
TEST(LinkFile, AStalledCallerIsDroppedAtTheLimitAndItsKeysStillReadHoweverTheSenderLoops) {
    ZeroCopyReset reset;
    StallGuard stall(300);
    TempDir dir;
    const std::string bytes(4'000'000, 'x');
    Fd file = open_file("big.ans", bytes);
    for (Way way : {Way::zero_copy, Way::blocking_socket, Way::blocking_tcp, Way::unsized}) {
        for (bool some : {false, true}) {
            SCOPED_TRACE(std::string(way_name(way)) + (some ? ", transmit_file_some in a loop" : ", transmit_file_run"));
            Linked l;
            make_link(way, false, l, 4096);
            FdLink& link = *l.fd_link();
            write_all(l.caller_write, "7\r");
            std::string keys;
            const auto take_keys = [&] {
                while ((link.status(0) & status_carrier) && (link.status(0) & status_data_ready))
                    keys += static_cast<char>(link.receive(0));
            };
            const FileRun r{file, 0, bytes.size()};
            const auto t0 = std::chrono::steady_clock::now();
            if (some) {
                std::uint64_t done = 0;
                while (done < r.size() && (link.status(0) & status_carrier) &&
                       std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
                    FileRun rest = r;
                    rest.from += done;
                    done += link.transmit_file_some(0, rest).taken;
                    take_keys();
                    idle_wait(5);
                }
            } else {
                EXPECT_EQ(link.transmit_file_run(0, r).taken, r.size()) << "the rest goes nowhere";
            }
            const auto took = std::chrono::steady_clock::now() - t0;
            take_keys();
            EXPECT_FALSE(link.status(0) & status_carrier);
            EXPECT_NE(link.describe().find("stopped reading"), std::string::npos) << link.describe();
            EXPECT_GE(took, std::chrono::milliseconds(290));
            EXPECT_LT(took, std::chrono::seconds(5));
            // Keys read while the run waited stay to be taken after the carrier is gone.
            for (std::string::size_type i = keys.size(); i < 2; ++i) keys += static_cast<char>(link.receive(0));
            EXPECT_EQ(keys, "7\r");
            EXPECT_EQ(link.pending_output(), 0u);
        }
    }
}

// A sender that waits in the idle wait after a refused run is woken when the caller reads again,
// not at the next duty.
TEST(LinkFile, TheIdleWaitWakesWhenTheSocketHasRoomForTheRestOfARun) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes(2'000'000, 'z');
    Fd file = open_file("big.ans", bytes);
    for (Way way : {Way::zero_copy, Way::blocking_socket, Way::unsized}) {
        SCOPED_TRACE(way_name(way));
        Linked l;
        make_link(way, false, l, 4096);
        FdLink& link = *l.fd_link();
        const FileSent s = link.transmit_file_some(0, FileRun{file, 0, bytes.size()});
        ASSERT_LT(s.taken, bytes.size());
        EXPECT_EQ(link.pending_output(), 0u) << "the run went straight to the socket";
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            char buf[65536];
            if (::read(l.caller_read, buf, sizeof buf) < 0) buf[0] = 0;  // what it read does not matter
        });
        idle_wait(0);  // a wake left by an earlier test
        const auto t0 = std::chrono::steady_clock::now();
        idle_wait_until(monotonic_ms() + 30'000);
        const auto waited = std::chrono::steady_clock::now() - t0;
        reader.join();
        EXPECT_LT(waited, std::chrono::seconds(5));
        EXPECT_GT(link.transmit_file_some(0, FileRun{file, s.taken, bytes.size()}).taken, 0u);
    }
}

// The same where the rest waited behind a full send buffer (through the buffer, or telnet doubling
// FFh) and the caller took all of it before the wait began: the wait does not sleep to its end
// with the socket free for the rest.
TEST(LinkFile, TheIdleWaitWakesForTheRestOfARunWhoseBufferWentBeforeTheWait) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes(4'000'000, '\xff');
    Fd file = open_file("big.ans", bytes);
    for (Way way : {Way::off, Way::zero_copy, Way::blocking_socket}) {
        for (bool telnet : {false, true}) {
            SCOPED_TRACE(std::string(way_name(way)) + (telnet ? ", telnet" : ", raw"));
            Linked l;
            make_link(way, telnet, l);
            FdLink& link = *l.fd_link();
            const FileSent s = link.transmit_file_some(0, FileRun{file, 0, bytes.size()});
            ASSERT_LT(s.taken, bytes.size());
            SlowReader reader(l.caller_read);  // takes everything from now on
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto t0 = std::chrono::steady_clock::now();
            idle_wait_until(monotonic_ms() + 3'000);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
            EXPECT_GT(link.transmit_file_some(0, FileRun{file, s.taken, s.taken + 1000}).taken, 0u);
            link.deinitialise(0);
            reader.finish();
        }
    }
}

// A sender that gives up after a refused run (the door ends the display): the idle wait still
// drops a caller who reads nothing at the stall limit, and never spins meanwhile.
TEST(LinkFile, ARefusedRunLeftBehindStillEndsAtTheStallLimitWithoutSpinning) {
    ZeroCopyReset reset;
    StallGuard stall(300);
    TempDir dir;
    const std::string bytes(2'000'000, 'q');
    Fd file = open_file("big.ans", bytes);
    for (Way way : {Way::zero_copy, Way::blocking_socket}) {
        SCOPED_TRACE(way_name(way));
        Linked l;
        make_link(way, false, l, 4096);
        FdLink& link = *l.fd_link();
        ASSERT_LT(link.transmit_file_some(0, FileRun{file, 0, bytes.size()}).taken, bytes.size());
        idle_wait(0);  // a wake left by an earlier test
        int waits = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while ((link.status(0) & status_carrier) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
            idle_wait(1000);
            ++waits;
        }
        EXPECT_FALSE(link.status(0) & status_carrier);
        EXPECT_NE(link.describe().find("stopped reading"), std::string::npos) << link.describe();
        EXPECT_LE(waits, 3);
    }
}

TEST(LinkFile, AHangUpOrAStopEndsARunAtOnce) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes(4'000'000, 'y');
    Fd file = open_file("big.ans", bytes);
    for (Way way : {Way::zero_copy, Way::blocking_socket, Way::blocking_tcp, Way::unsized}) {
        for (bool stop : {false, true}) {
            SCOPED_TRACE(std::string(way_name(way)) + (stop ? ", stopped" : ", hung up"));
            Linked l;
            make_link(way, false, l, 4096);
            FdLink& link = *l.fd_link();
            std::thread other([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (stop) {
                    link_stop_signalled = 1;
                } else {
                    // Reads a little, then hangs up.
                    char buf[1000];
                    if (::read(l.caller_read, buf, sizeof buf) < 0) buf[0] = 0;  // what it read does not matter
                    ::shutdown(l.caller_read, SHUT_RDWR);
                }
            });
            const auto t0 = std::chrono::steady_clock::now();
            const FileSent s = link.transmit_file_run(0, FileRun{file, 0, bytes.size()});
            const auto took = std::chrono::steady_clock::now() - t0;
            other.join();
            EXPECT_EQ(s.taken, bytes.size()) << "the rest goes nowhere";
            EXPECT_LT(took, std::chrono::seconds(5)) << "well inside the 60 s stall limit";
            EXPECT_EQ(static_cast<bool>(link.status(0) & status_carrier), stop) << link.describe();
            link_stop_signalled = 0;
        }
    }
}

// A file shorter than the run (it shrank since the sender looked): the caller gets what the file
// holds, never a byte past its end, and the sender learns where it ended.
TEST(LinkFile, AFileThatShrankEndsTheRunWhereItEnds) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes = file_bytes_sample();
    Fd file = open_file("ad.ans", bytes);
    for (Way way : {Way::zero_copy, Way::blocking_socket, Way::refused, Way::pipe}) {
        for (bool telnet : {false, true}) {
            SCOPED_TRACE(std::string(way_name(way)) + (telnet ? ", telnet" : ", raw"));
            Linked l;
            make_link(way, telnet, l);
            SlowReader reader(l.caller_read);
            FdLink& link = *l.fd_link();
            const std::uint64_t from = 10;
            const FileSent s = link.transmit_file_run(0, FileRun{file, from, bytes.size() + 5000});
            EXPECT_TRUE(s.ended);
            EXPECT_EQ(s.taken, bytes.size() - from);
            const FileSent past = link.transmit_file_some(0, FileRun{file, bytes.size() + 1, bytes.size() + 9});
            EXPECT_TRUE(past.ended);
            EXPECT_EQ(past.taken, 0u);
            link.deinitialise(0);
            l.pipe_door_out.reset();
            const std::string want = bytes.substr(from);
            EXPECT_TRUE(reader.finish() == (telnet ? telnet_framed(want) : want));
        }
    }
}

// On a socket that blocks, a call never waits for a caller who reads nothing: sized to the room
// the socket has, or cut short by the timer where the size was misjudged.
TEST(LinkFile, OnABlockingSocketACallReturnsAtOnceWhenTheCallerReadsNothing) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes(4'000'000, 'w');
    Fd file = open_file("big.ans", bytes);
    for (Way way : {Way::blocking_socket, Way::blocking_tcp, Way::unsized}) {
        for (bool telnet : {false, true}) {
            SCOPED_TRACE(std::string(way_name(way)) + (telnet ? ", telnet" : ", raw"));
            Linked l;
            make_link(way, telnet, l, 4096);
            FdLink& link = *l.fd_link();
            std::uint64_t done = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 20; ++i) done += link.transmit_file_some(0, FileRun{file, done, bytes.size()}).taken;
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
            EXPECT_GT(done, 0u);
            EXPECT_LT(done, 100'000u) << "no more than the socket holds";
            EXPECT_TRUE(link.status(0) & status_carrier);
            EXPECT_EQ(link.pending_output(), 0u) << "the run went straight to the socket";
        }
    }
}

// A sleep of `ms` that a signal would cut short: whether it slept the whole time.
bool slept_undisturbed(int ms) { return ::poll(nullptr, 0, ms) == 0; }

// The timer that bounds a call on a blocking socket stays armed over a series of runs, and is
// disarmed when the sender leaves the series, the link waits or closes: nothing else the door does while
// it draws or sleeps meets its signal.
TEST(LinkFile, TheCallTimerStaysArmedOverASeriesAndNeverOutsideIt) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes(200'000, 'q');
    Fd file = open_file("ad.ans", bytes);
    enum class Leave { end_of_series, idle_wait, closed };
    for (Leave leave : {Leave::end_of_series, Leave::idle_wait, Leave::closed}) {
        SCOPED_TRACE(static_cast<int>(leave));
        Linked l;
        make_link(Way::blocking_socket, false, l);
        SlowReader reader(l.caller_read);
        FdLink& link = *l.fd_link();
        std::uint64_t done = 0;
        for (int spins = 0; done < bytes.size() && spins < 10'000; ++spins) {
            const FileSent s = link.transmit_file_some(0, FileRun{file, done, bytes.size()});
            done += s.taken;
            if (done < bytes.size()) link.end_file_runs(0), idle_wait(1);
        }
        ASSERT_EQ(done, bytes.size());
        EXPECT_FALSE(slept_undisturbed(50)) << "armed after the series' last call";
        if (leave == Leave::end_of_series) link.end_file_runs(0);
        if (leave == Leave::idle_wait) idle_wait(0);
        if (leave == Leave::closed) link.deinitialise(0);
        EXPECT_TRUE(slept_undisturbed(50));
        link.deinitialise(0);
        EXPECT_EQ(reader.finish().size(), bytes.size());
    }
}

// A forked child has no timer of its parent's: its calls on a blocking socket are still bounded,
// by a timer of its own.
TEST(LinkFile, AForkedChildsCallsOnABlockingSocketAreStillCutShort) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes(4'000'000, 'f');
    Fd file = open_file("big.ans", bytes);
    Linked l;
    make_link(Way::unsized, false, l, 4096);  // only the timer ends a call's wait
    FdLink& link = *l.fd_link();
    std::uint64_t done = link.transmit_file_some(0, FileRun{file, 0, bytes.size()}).taken;  // the timer made
    link.end_file_runs(0);
    ASSERT_GT(done, 0u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(5);  // a call that waits for good ends the child here
        for (int i = 0; i < 20; ++i) done += link.transmit_file_some(0, FileRun{file, done, bytes.size()}).taken;
        ::_exit(done < bytes.size() && (link.status(0) & status_carrier) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the child waited in a call until killed" : "the child's link went wrong");
}

// A real SIGTERM while a run waits on a caller who reads nothing, with a handler that restarts
// calls (as the door's may): the run ends within the stop's grace and the carrier stays.
TEST(LinkFile, ASignalledStopEndsAWaitingRunAfterTheGrace) {
    ZeroCopyReset reset;
    TempDir dir;
    const std::string bytes(4'000'000, 'v');
    Fd file = open_file("big.ans", bytes);
    static volatile std::sig_atomic_t terms = 0;
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) { terms = terms + 1; };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ASSERT_EQ(::sigaction(SIGTERM, &sa, &old), 0);
    for (Way way : {Way::zero_copy, Way::blocking_socket, Way::blocking_tcp, Way::unsized}) {
        SCOPED_TRACE(way_name(way));
        terms = 0;
        Linked l;
        make_link(way, false, l, 4096);
        FdLink& link = *l.fd_link();
        const pthread_t self = ::pthread_self();
        std::thread other([self] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::pthread_kill(self, SIGTERM);
        });
        const auto t0 = std::chrono::steady_clock::now();
        const FileSent s = link.transmit_file_run(0, FileRun{file, 0, bytes.size()});
        const auto took = std::chrono::steady_clock::now() - t0;
        other.join();
        EXPECT_EQ(terms, 1) << "the handler before the link's still runs";
        EXPECT_EQ(s.taken, bytes.size()) << "the rest goes nowhere";
        EXPECT_GE(took, std::chrono::milliseconds(550)) << "the grace is had";
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_TRUE(link.status(0) & status_carrier) << link.describe();
        link_stop_signalled = 0;
    }
    ::sigaction(SIGTERM, &old, nullptr);
}

// A hang-up signalled while a long run goes to a caller who still reads (the board saw the
// modem drop; the socket stays open): the run ends at once, the rest going nowhere.
TEST(LinkFile, AHangUpSignalledMidRunEndsItAtOnce) {
    ZeroCopyReset reset;
    TempDir dir;
    Fd file(::open("big.ans", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    constexpr std::uint64_t size = 4'000'000'000;  // sparse: far more than goes in a second
    ASSERT_EQ(::ftruncate(file, size), 0);
    for (Way way : {Way::zero_copy, Way::blocking_socket, Way::blocking_tcp}) {
        for (bool some : {false, true}) {
            SCOPED_TRACE(std::string(way_name(way)) + (some ? ", transmit_file_some in a loop" : ", transmit_file_run"));
            Linked l;
            make_link(way, false, l);
            FdLink& link = *l.fd_link();
            std::thread reader([fd = l.caller_read.fd] {
                static char buf[1 << 16];
                while (::read(fd, buf, sizeof buf) > 0) {
                }
            });
            const pthread_t self = ::pthread_self();
            std::thread other([self] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::pthread_kill(self, SIGHUP);
            });
            const auto t0 = std::chrono::steady_clock::now();
            std::uint64_t done = 0;
            if (some) {
                // Offered until all is taken: once the caller is gone, the rest is taken at once.
                while (done < size && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
                    done += link.transmit_file_some(0, FileRun{file, done, size}).taken;
                    idle_wait(0);
                }
            } else {
                done = link.transmit_file_run(0, FileRun{file, 0, size}).taken;
            }
            const auto took = std::chrono::steady_clock::now() - t0;
            other.join();
            EXPECT_EQ(done, size) << "the rest goes nowhere";
            EXPECT_LT(took, std::chrono::seconds(1));
            EXPECT_FALSE(link.status(0) & status_carrier);
            EXPECT_NE(link.describe().find("SIGHUP"), std::string::npos) << link.describe();
            ::shutdown(l.caller_read, SHUT_RDWR);
            reader.join();
            link_hangup_signalled = 0;
        }
    }
}

// A file cut short while its run goes out: the caller gets the bytes up to the new end, in order,
// and nothing past it; the sender learns where it ended.
TEST(LinkFile, AFileThatShrinksMidRunEndsWhereItNowEnds) {
    ZeroCopyReset reset;
    TempDir dir;
    std::string bytes;
    for (int i = 0; bytes.size() < 2'000'000; ++i) bytes += std::to_string(i) + (i % 97 ? " " : "\xff\r\n");
    constexpr std::size_t shrunk = 1'000'000;
    for (Way way : {Way::zero_copy, Way::blocking_socket, Way::blocking_small, Way::blocking_tcp, Way::refused_blocking}) {
        for (bool telnet : {false, true}) {
            SCOPED_TRACE(std::string(way_name(way)) + (telnet ? ", telnet" : ", raw"));
            Fd file = open_file("ad.ans", bytes);
            Linked l;
            make_link(way, telnet, l, 16384);
            FdLink& link = *l.fd_link();
            std::string got;
            std::thread reader([&] {
                char buf[4096];
                bool cut = false;
                for (;;) {
                    const ssize_t n = ::read(l.caller_read, buf, sizeof buf);
                    if (n <= 0) return;
                    got.append(buf, static_cast<std::size_t>(n));
                    if (!cut && got.size() >= 100'000) {
                        cut = true;
                        Fd w(::open("ad.ans", O_WRONLY | O_CLOEXEC));
                        EXPECT_EQ(::ftruncate(w, shrunk), 0);
                    }
                    if (!cut) std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            const FileSent s = link.transmit_file_run(0, FileRun{file, 0, bytes.size()});
            link.deinitialise(0);
            reader.join();
            EXPECT_TRUE(s.ended);
            EXPECT_EQ(s.taken, shrunk);
            const std::string want = bytes.substr(0, shrunk);
            EXPECT_TRUE(got == (telnet ? telnet_framed(want) : want)) << got.size();
        }
    }
}

// Every socket takes the kernel's copy (a board's, which blocks, and the door's own, which do
// not); a pipe or a terminal never does. Seen from the send buffer: with a caller who reads
// nothing, a run the kernel copies leaves it empty, one taken through it leaves it holding bytes.
TEST(LinkFile, SocketsOfEveryKindTakeTheKernelsCopyAndPipesAndTerminalsNever) {
    ZeroCopyReset reset;
    TempDir dir;
    Fd file(::open("big.ans", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    constexpr std::uint64_t size = 64'000'000;  // more than any loopback connection holds
    ASSERT_EQ(::ftruncate(file, size), 0);
    enum Kind { board_socket, stdio_socket, own_unix, own_tcp, pipes, terminal };
    for (Kind kind : {board_socket, stdio_socket, own_unix, own_tcp, pipes, terminal}) {
        static constexpr const char* names[] = {"socket:N (blocking)", "stdio on a blocking socket", "unix:", "tcp:",
                                                "stdio on pipes", "stdio on a terminal"};
        SCOPED_TRACE(names[kind]);
        std::unique_ptr<LinkDriver> link;
        Fd caller, door_in, door_out, listener;
        std::string error;
        if (kind == board_socket) {
            Fd door;
            socket_pair(door, caller);
            link = socket_link(door, false);
        } else if (kind == stdio_socket) {
            socket_pair(door_in, caller);
            link = make_stdio_link(false, door_in, door_in);
        } else if (kind == own_unix) {
            const std::string path = dir.path + "/node.sock";
            listener.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            path.copy(a.sun_path, sizeof a.sun_path - 1);
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(::listen(listener, 1), 0);
            link = link_create("unix:" + path, error);
        } else if (kind == own_tcp) {
            const sockaddr_in a = tcp_listen(listener);
            link = link_create("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), error);
        } else if (kind == pipes) {
            int in[2], out[2];
            ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
            door_in.fd = in[0];
            listener.fd = in[1];  // the caller's keys: open, never written
            caller.fd = out[0];
            door_out.fd = out[1];
            link = make_stdio_link(false, door_in, door_out);
        } else {
            int m = -1, t = -1;
            ASSERT_EQ(::openpty(&m, &t, nullptr, nullptr, nullptr), 0);
            caller.fd = m;
            door_in.fd = t;
            link = make_stdio_link(false, door_in, door_in);
        }
        ASSERT_NE(link, nullptr) << error;
        ASSERT_EQ(link->initialise(0), fossil_signature) << link->failure_reason().str();
        if (kind == own_unix || kind == own_tcp) caller.fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(caller.fd, 0);
        FdLink& fd_link = dynamic_cast<FdLink&>(*link);
        const FileSent s = fd_link.transmit_file_some(0, FileRun{file, 0, size});
        EXPECT_GT(s.taken, 0u);
        EXPECT_LT(s.taken, size);
        const bool kernel = kind != pipes && kind != terminal;
        EXPECT_EQ(fd_link.pending_output() == 0, kernel) << fd_link.pending_output() << " bytes in the send buffer";
        caller.reset();  // the caller goes: what waits is dropped
        link->deinitialise(0);
    }
}

// While a hold is intact the file cannot change under the kernel's copy: a writer's open waits,
// the door learns of it, and the writer goes on once the door lets go.
TEST(LinkFile, AHeldFileKeepsItsBytesUntilTheDoorLetsGo) {
    TempDir dir;
    Fd file = open_file("ad.ans", "old bytes");
    if (!file_hold(file)) GTEST_SKIP() << "no file leases here: " << std::strerror(errno);
    EXPECT_TRUE(file_hold_intact(file));

    const pid_t writer = start_writer("ad.ans");
    ASSERT_GE(writer, 0);
    bool broken = false;
    for (int i = 0; i < 500 && !broken; ++i) {
        broken = !file_hold_intact(file);
        if (!broken) ::poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(broken) << "the door learns that someone waits to write";
    char buf[16] = {};
    EXPECT_EQ(::pread(file, buf, sizeof buf, 0), 9) << "nothing changed while it held";
    EXPECT_STREQ(buf, "old bytes");
    file_hold_release(file);
    EXPECT_TRUE(writer_wrote(writer));
    char now[16] = {};
    EXPECT_EQ(::pread(file, now, sizeof now, 0), 3);
    EXPECT_STREQ(now, "new");

    // Open for writing elsewhere: no hold.
    Fd w(::open("ad.ans", O_WRONLY | O_CLOEXEC));
    Fd again(::open("ad.ans", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(file_hold(again));
}

}  // namespace
