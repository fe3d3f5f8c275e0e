// SPDX-License-Identifier: MIT
// The caller's link drivers on real sockets, pipes and pseudo-terminals.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "door/display.h"
#include "platform/link.h"
#include "support/fakes.h"
#include "unit/test_link_support.h"

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// ADSHOW_LINK values

struct ParseCase {
    const char* value;
    bool ok;
    // The defaults from here on let a refused row give just its value and false. Nothing after ok
    // is compared for such a row.
    LinkSpec::Kind kind = LinkSpec::Stdio;
    bool telnet = false;
    // Compared in the socket: rows only; in the others -1 is a filler and the parser may leave
    // anything in fd.
    int fd = -1;
    const char* host = "";
    int port = 0;
    const char* path = "";
};

const ParseCase parse_cases[] = {
    {"", true, LinkSpec::Stdio, false, -1, "", 0, ""},
    {"stdio", true, LinkSpec::Stdio, false, -1, "", 0, ""},
    {"stdio:telnet", true, LinkSpec::Stdio, true, -1, "", 0, ""},
    {"socket:5", true, LinkSpec::Socket, false, 5, "", 0, ""},
    {"socket:0:telnet", true, LinkSpec::Socket, true, 0, "", 0, ""},
    {"tcp:bbs.example:2323", true, LinkSpec::Tcp, false, -1, "bbs.example", 2323, ""},
    {"tcp:127.0.0.1:23:telnet", true, LinkSpec::Tcp, true, -1, "127.0.0.1", 23, ""},
    {"tcp:[::1]:65535", true, LinkSpec::Tcp, false, -1, "::1", 65535, ""},
    {"unix:/run/bbs/node1.sock", true, LinkSpec::Unix, false, -1, "", 0, "/run/bbs/node1.sock"},
    {"unix:/tmp/a b:telnet", true, LinkSpec::Unix, true, -1, "", 0, "/tmp/a b"},
    {"listen:2323", true, LinkSpec::Listen, true, -1, "127.0.0.1", 2323, ""},
    {"listen:0.0.0.0:23", true, LinkSpec::Listen, true, -1, "0.0.0.0", 23, ""},
    {"listen:[::]:2323", true, LinkSpec::Listen, true, -1, "::", 2323, ""},
    {"listen:2323:telnet", true, LinkSpec::Listen, true, -1, "127.0.0.1", 2323, ""},
    {"serial:/dev/ttyS%d", true, LinkSpec::Serial, false, -1, "", 0, "/dev/ttyS%d"},
    {"serial:/dev/ttyUSB0:telnet", true, LinkSpec::Serial, false, -1, "", 0, "/dev/ttyUSB0:telnet"},
    {"serial:/dev/100%%", true, LinkSpec::Serial, false, -1, "", 0, "/dev/100%%"},
    // Bad values
    {"STDIO", false},
    {"pipe:3", false},
    {"stdio:5", false},
    {"stdio:", false},
    {"socket:", false},
    {"socket:telnet", false},
    {"socket:-1", false},
    {"socket:5x", false},
    {"socket:99999999999", false},
    {"tcp:host", false},
    {"tcp::23", false},
    {"tcp:host:0", false},
    {"tcp:host:65536", false},
    {"tcp:host:23x", false},
    {"tcp:::1:23", false},
    {"tcp:[::1:23", false},
    {"unix:", false},
    {"unix::telnet", false},
    {"listen:", false},
    {"listen:port", false},
    {"listen:127.0.0.1:", false},
    {"serial:", false},
    {"serial:/dev/ttyS%s", false},
    {"serial:/dev/ttyS%", false},
};

// Runs each value through link_parse and then, depending on the row, down one of two paths: a
// refused value has its message checked and is tried again through link_create, an accepted one
// has the parsed fields compared.
TEST(LinkParse, Table) {
    for (const ParseCase& c : parse_cases) {
        LinkSpec s;
        std::string error;
        const bool ok = link_parse(c.value, s, error);
        EXPECT_EQ(ok, c.ok) << c.value << ": " << error;
        if (!c.ok) {
            // Whoever reads the message has to learn which setting is at fault, so it names the
            // variable, and it must fit on one line.
            EXPECT_NE(error.find("ADSHOW_LINK"), std::string::npos) << c.value;
            EXPECT_EQ(error.find('\n'), std::string::npos) << c.value << ": one line";
            std::string e2;
            // link_create has to refuse what link_parse refuses, with no object and the very same
            // text, so that the two cannot drift apart.
            EXPECT_EQ(link_create(c.value, e2), nullptr) << c.value;
            EXPECT_EQ(e2, error);
            continue;
        }
        EXPECT_EQ(s.kind, c.kind) << c.value;
        EXPECT_EQ(s.telnet, c.telnet) << c.value;
        if (c.kind == LinkSpec::Socket) {
            EXPECT_EQ(s.fd, c.fd) << c.value;
        }
        EXPECT_EQ(s.host, c.host) << c.value;
        EXPECT_EQ(s.port, c.port) << c.value;
        EXPECT_EQ(s.path, c.path) << c.value;
        // This function takes the raw value, not the parsed LinkSpec, so it is held against the
        // parser's own answer here. It is asked about accepted values only.
        EXPECT_EQ(link_uses_stdio(c.value), c.kind == LinkSpec::Stdio) << c.value;
    }
}

// The door negotiates where it owns the telnet session: listen: and :telnetd; :telnet only filters.
TEST(LinkParse, WhoNegotiates) {
    // telnet and negotiate are separate answers: "socket:3:telnetd" sets both, "socket:3:telnet"
    // sets telnet alone and "socket:3" neither. On serial: the suffix is part of the path again
    // and sets nothing. "stdio:telnetdx" guards against matching the suffix by its first letters
    // only.
    const struct {
        const char* value;
        bool ok, telnet, negotiate;
        LinkSpec::Kind kind;
    } rows[] = {
        {"socket:3:telnetd", true, true, true, LinkSpec::Socket},
        {"socket:3:telnet", true, true, false, LinkSpec::Socket},
        {"socket:3", true, false, false, LinkSpec::Socket},
        {"stdio:telnetd", true, true, true, LinkSpec::Stdio},
        {"tcp:bbs.example:23:telnetd", true, true, true, LinkSpec::Tcp},
        {"unix:/run/n.sock:telnetd", true, true, true, LinkSpec::Unix},
        {"listen:2323", true, true, true, LinkSpec::Listen},
        {"listen:2323:telnet", true, true, true, LinkSpec::Listen},
        {"serial:/dev/ttyS0:telnetd", true, false, false, LinkSpec::Serial},
        {"socket:telnetd", false, false, false, LinkSpec::Socket},
        {"socket::telnetd", false, false, false, LinkSpec::Socket},
        {"stdio:telnetdx", false, false, false, LinkSpec::Stdio},
    };
    for (const auto& r : rows) {
        LinkSpec s;
        std::string error;
        EXPECT_EQ(link_parse(r.value, s, error), r.ok) << r.value << ": " << error;
        // The kind given in a refused row is a filler; the loop moves on before it is looked at.
        if (!r.ok) continue;
        EXPECT_EQ(s.kind, r.kind) << r.value;
        EXPECT_EQ(s.telnet, r.telnet) << r.value;
        EXPECT_EQ(s.negotiate, r.negotiate) << r.value;
    }
}

TEST(LinkParse, LongUnixPathAndOddBytesAreClearErrors) {
    LinkSpec s;
    std::string error;
    // The path is 201 characters long, while sun_path on Linux holds 108 bytes. It must be refused
    // while parsing and not be cut short later.
    EXPECT_FALSE(link_parse("unix:/" + std::string(200, 'x'), s, error));
    EXPECT_NE(error.find("longer than"), std::string::npos) << error;
    // Printed raw, ESC [2J would clear the terminal the error is shown on. The message must
    // therefore carry the four visible characters \x1B in place of the control byte.
    EXPECT_FALSE(link_parse("tcp:\x1b[2J"s, s, error));
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << "control bytes are shown escaped";
    EXPECT_NE(error.find("\\x1B"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------------
// Sockets

TEST(LinkSocket, WithoutTelnetEveryBytePassesBothWays) {
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, false);
    // initialise answers fossil_signature when the link is open and 0 when it is not. ASSERT stops
    // the test here, since everything below needs an open link.
    ASSERT_EQ(link->initialise(0), fossil_signature);

    // The two extra FFh bytes would come out as four if telnet doubling were still at work.
    send_text(*link, all_bytes() + "\xff\xff");
    link->flush_output(0);
    EXPECT_EQ(read_available(caller), all_bytes() + "\xff\xff");

    // Keys pass as they are, but for Enter: CR LF, CR NUL and a lone LF are one CR.
    write_all(caller, all_bytes() + "\r\n\xff\xfb\x01\r\0" "a\n\n"s);
    // In all_bytes the LF stands at index 10, after 09h and not after a CR, so it counts as an
    // Enter of its own and becomes CR. The CR at index 13 is followed by 0Eh and stays as it is.
    // Of the tail, CR LF gives one CR, CR NUL gives one CR and the two lone LFs give two.
    std::string keys = all_bytes();
    keys['\n'] = '\r';
    EXPECT_EQ(keys_of(*link), keys + "\r\xff\xfb\x01\r" "a\r\r");
    link->deinitialise(0);
}

TEST(LinkSocket, TelnetKeepsFFhIntactAndIacOutOfTheKeys) {
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, true);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    EXPECT_EQ(read_available(caller, 50), "") << "a board's socket is not negotiated again";

    // To a telnet receiver FF FE is the start of a command (IAC DONT). Doubling the FFh makes it
    // plain data; the FEh needs no change, so FF FE goes out as FF FF FE.
    send_text(*link, "ad \xff\xfe art\xff");
    link->flush_output(0);
    EXPECT_EQ(read_available(caller), "ad \xff\xff\xfe art\xff\xff");

    // In order: DO terminal type, WILL window size, the window size itself (00 50 00 18, that is
    // 80 by 24), then the keys 7, CR NUL, 8, CR LF and a doubled FFh. Only the keys may come
    // through, as 7, CR, 8, CR and a single FFh. The literal is split before the 7 because the
    // compiler would otherwise read it as one more hex digit of \xf0, and the s suffix keeps the
    // NULs.
    write_all(caller, "\xff\xfd\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0" "7\r\0" "8\r\n\xff\xff"s);
    EXPECT_EQ(keys_of(*link), "7\r8\r\xff");
    EXPECT_EQ(read_available(caller, 50), "") << "and never answered";
}

TEST(LinkSocket, SendBufferGoesOutWhenFullOrBeforeAWait) {
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, false);
    ASSERT_EQ(link->initialise(0), fossil_signature);

    send_text(*link, "menu");
    EXPECT_EQ(read_available(caller, 50), "") << "held in the send buffer";
    // A wait of 0 ms does not linger but still sends what is held, so a menu is on the caller's
    // screen before the door waits for a key.
    idle_wait(0);
    EXPECT_EQ(read_available(caller, 50), "menu");

    // Ten bytes more than the buffer holds: the first send_capacity bytes leave by themselves when
    // it is full, and the last 10 stay behind until the flush.
    const std::string big(FdLink::send_capacity + 10, 'x');
    send_text(*link, big);
    EXPECT_EQ(read_available(caller, 50).size(), FdLink::send_capacity) << "a full buffer goes to the kernel";
    link->flush_output(0);
    EXPECT_EQ(read_available(caller, 50).size(), 10u);
}

TEST(LinkSocket, StatusAnswersFromTheDriversOwnState) {
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, false);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    write_all(caller, "k");
    ::usleep(20'000);
    // The pause above gave the byte time to reach the kernel, so it is there to be read. status
    // must still say no, because it reports only what an earlier idle wait has taken in.
    EXPECT_FALSE(link->status(0) & status_data_ready) << "the kernel is asked in the idle wait only";
    idle_wait(100);
    EXPECT_TRUE(link->status(0) & status_data_ready);
    EXPECT_TRUE(link->status(0) & status_data_ready) << "looking takes nothing";
    EXPECT_EQ(link->receive(0), 'k');
    // The one byte was taken by receive, so data ready goes off again with no idle wait in
    // between.
    EXPECT_FALSE(link->status(0) & status_data_ready);
}

TEST(LinkSocket, PeerCloseDropsCarrierWithinOneIdleWait) {
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, false);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    // One wait with the caller still there shows that the carrier is not lost merely by looking,
    // so the drop below can only come from the close.
    idle_wait(0);
    EXPECT_TRUE(link->status(0) & status_carrier);

    caller.reset();
    const auto t0 = std::chrono::steady_clock::now();
    // The wait could last 5 s and the check below allows 4, so a wait that simply ran out cannot
    // pass.
    idle_wait(5000);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::seconds(4)) << "the close ends the wait";
    const std::uint16_t st = link->status(0);
    EXPECT_FALSE(st & status_carrier);
    EXPECT_TRUE(st & status_data_ready) << "a closed link wakes a key_waiting loop";
    // Data ready with nothing to read: receive gives 0 and does not block. A reader has to look at
    // the carrier to tell a hang-up from a key.
    EXPECT_EQ(link->receive(0), 0);
    EXPECT_NE(link->describe().find("closed"), std::string::npos) << link->describe();
    // Output after the hang-up goes nowhere and never blocks.
    send_text(*link, std::string(100'000, 'x'));
    link->flush_output(0);
    link->deinitialise(0);
}

TEST(LinkSocket, StalledReaderCountsAsGone) {
    // Brings the stall limit down to 300 ms, so that the test need not sit through the normal one.
    StallGuard stall(300);
    Fd door, caller;
    socket_pair(door, caller);
    // Small kernel buffers on both ends fill after a few kilobytes. Nobody reads from caller, so
    // from then on the sender has to wait.
    const int small = 4096;
    ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto link = socket_link(door, false);
    ASSERT_EQ(link->initialise(0), fossil_signature);

    const auto t0 = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    // The byte limit is there for a link that never drops the carrier: the loop then ends and the
    // check below fails, where it would otherwise run for good.
    while ((link->status(0) & status_carrier) && sent < 50'000'000) {
        link->transmit(0, 'x');
        ++sent;
    }
    EXPECT_FALSE(link->status(0) & status_carrier) << "after " << sent << " bytes";
    // The link counts whole milliseconds, so the limit may fall up to one early.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(299));
    // pending_output belongs to FdLink and is not reached through the pointer that socket_link
    // returns, hence the cast.
    auto* fd_link = dynamic_cast<FdLink*>(link.get());
    ASSERT_NE(fd_link, nullptr);
    EXPECT_EQ(fd_link->pending_output(), 0u) << "pending output is dropped";
    EXPECT_NE(link->describe().find("stopped reading"), std::string::npos) << link->describe();
}

TEST(LinkSocket, StalledReaderAtTheMenuCountsAsGoneToo) {
    StallGuard stall(300);
    Fd door, caller;
    socket_pair(door, caller);
    auto link = small_buffer_link(door);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    // Fill the kernel with no blocking (the buffer only goes out in idle waits) ...
    for (int round = 0; round < 200 && (link->status(0) & status_carrier); ++round) {
        // Adds 1000 bytes and lets a wait of 0 ms pass on whatever the kernel will still take. Up
        // to 200 rounds offer 200,000 bytes, far more than small buffers hold.
        send_text(*link, std::string(1000, 'm'));
        idle_wait(0);
    }
    // ... then wait as the menu does.
    for (int i = 0; i < 100 && (link->status(0) & status_carrier); ++i) idle_wait(25);
    // Nothing was sent during the last loop, so the stall had to be noticed by the idle waits
    // themselves. A hundred waits of 25 ms give up to 2.5 s for a limit of 300 ms.
    EXPECT_FALSE(link->status(0) & status_carrier);
}

// Nothing ticks in an idle wait: the stall limit names its own moment, and a hang-up signal ends
// a wait that blocks for a long time.
TEST(LinkSocket, ALongIdleWaitEndsAtTheStallLimitOrAHangup) {
    for (const bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "SIGHUP" : "stall");
        // The signal case gets a 60 s limit so that a stall cannot be what ends its wait. The
        // stall case gets 1 s, well inside the 5 s allowed below.
        StallGuard stall(hang_up ? 60'000 : 1000);
        Fd door, caller;
        socket_pair(door, caller);
        auto link = small_buffer_link(door);
        ASSERT_EQ(link->initialise(0), fossil_signature);
        if (!hang_up) {
            // Kernel and send buffer full, without a wait of the sender's.
            const std::string run(65536, 'm');
            const auto* p = reinterpret_cast<const std::uint8_t*>(run.data());
            // transmit_some returns how many bytes it took. As long as that is the whole run there
            // is still room; the first short count means that the kernel's buffer and the link's
            // own are full.
            while (link->transmit_some(0, p, run.size()) == run.size()) {
            }
        }
        idle_wait(0);
        ASSERT_TRUE(link->status(0) & status_carrier);
        // The signal has to interrupt the thread that is waiting. pthread_kill sends it to exactly
        // this one, where a signal to the process could be delivered to the helper thread.
        const pthread_t self = pthread_self();
        // Started in both cases to keep them alike; in the stall case it only sleeps and ends.
        std::thread t([self, hang_up] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (hang_up) pthread_kill(self, SIGHUP);
        });
        const auto t0 = std::chrono::steady_clock::now();
        // The moment asked for is 30 s away, so coming back in under 5 s shows that something
        // other than the deadline ended the wait.
        idle_wait_until(monotonic_ms() + 30'000);
        const auto waited = std::chrono::steady_clock::now() - t0;
        t.join();
        EXPECT_LT(waited, std::chrono::seconds(5));
        if (!hang_up) {
            // The door's next look finds the caller gone and does not block for it.
            const auto t1 = std::chrono::steady_clock::now();
            idle_wait_until(monotonic_ms() + 30'000);
            EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
            EXPECT_FALSE(link->status(0) & status_carrier);
            EXPECT_NE(link->describe().find("stopped reading"), std::string::npos) << link->describe();
        } else {
            EXPECT_FALSE(link->status(0) & status_carrier);
            // The flag is global and outlives this link. Left set, it would look like a hang-up to
            // the links of later tests.
            link_hangup_signalled = 0;
        }
    }
}

TEST(LinkSocket, HangupSignalDropsCarrier) {
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, false);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    // The default action of SIGHUP ends the process, so a handler has to be in place by now. raise
    // returns only after the handler has run, which is why a wait of 10 ms is enough.
    std::raise(SIGHUP);
    idle_wait(10);
    EXPECT_FALSE(link->status(0) & status_carrier);
    EXPECT_NE(link->describe().find("SIGHUP"), std::string::npos) << link->describe();
    link_hangup_signalled = 0;
}

// A signal handler may portably write to a volatile sig_atomic_t, and the test reads it after the
// signal has come.
volatile std::sig_atomic_t program_saw_term = 0;
void program_term_handler(int) { program_saw_term = 1; }

// The door clears its break flag while the exit handler runs; a caller who does not read must
// still not hold the ending door for the stall time.
TEST(LinkSocket, TermSignalEndsWaitsForAFullBuffer) {
    // The order matters: the program's handler must be set before initialise, which takes over
    // SIGTERM and passes it on to the handler it found. The action kept in old is put back at the
    // end.
    struct sigaction sa {}, old {};
    sa.sa_handler = program_term_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &old);
    Fd door, caller;
    socket_pair(door, caller);
    const int small = 4096;
    ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto link = socket_link(door, false);
    ASSERT_EQ(link->initialise(0), fossil_signature);  // chains to the program's handler

    const pthread_t self = pthread_self();
    std::thread stopper([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(self, SIGTERM);
    });
    const auto t0 = std::chrono::steady_clock::now();
    // With nobody reading, this blocks early in the count. Once the signal has come at 200 ms the
    // remaining calls must return without waiting, or two million of them would never fit in the
    // time allowed.
    for (int i = 0; i < 2'000'000; ++i) link->transmit(0, 'x');  // blocks until the signal
    link->flush_output(0);
    const auto took = std::chrono::steady_clock::now() - t0;
    stopper.join();
    EXPECT_EQ(program_saw_term, 1) << "the program's own handler still runs";
    // The handler used here sets no break flag, so what ended the waits was the link's own note of
    // the signal.
    EXPECT_EQ(door_break_pending, 0);
    EXPECT_LT(took, std::chrono::seconds(30)) << "well under the 60 s stall rule";
    EXPECT_TRUE(link->status(0) & status_carrier) << "a stop is no hang-up";
    // Global like the hang-up flag: left set, it would cut short the waits of later tests.
    link_stop_signalled = 0;
    sigaction(SIGTERM, &old, nullptr);
}

// Getting to the end is part of the check, since SIGPIPE would by default end the whole test
// process. There is no idle wait either, so the hang-up has to be found by the sending itself.
TEST(LinkSocket, BrokenPipeIsAHangupNotADeath) {
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, false);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    ::shutdown(caller, SHUT_RD);
    caller.reset();
    send_text(*link, std::string(100'000, 'x'));  // EPIPE, never SIGPIPE
    link->flush_output(0);
    EXPECT_FALSE(link->status(0) & status_carrier);
}

TEST(LinkSocket, HandedOverDescriptorsThatAreNoConnection) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Fd r(p[0]), w(p[1]);
    Fd unconnected(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Fd dgram(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const struct {
        // Four descriptors that cannot carry a caller: the read end of a pipe, a number taken to
        // be unused, a stream socket that was never connected, and a datagram socket. Each must be
        // refused with its own reason, of which why is a part.
        int fd;
        const char* why;
    } rows[] = {{r, "not a socket"}, {987, "not open"}, {unconnected, "not a connected socket"}, {dgram, "not a stream"}};
    for (const auto& row : rows) {
        auto link = socket_link(row.fd, false);
        EXPECT_EQ(link->initialise(0), 0) << row.fd;
        EXPECT_NE(link->failure_reason().str().find(row.why), std::string::npos) << link->failure_reason().str();
    }
}

// Binds with port 0, so that the kernel picks a free one, and reads the choice back with
// getsockname. Nothing reserves the number for the caller, who should use it soon.
std::uint16_t free_tcp_port() {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(LinkSocket, TcpConnectBackAndRefusal) {
    const std::uint16_t port = free_tcp_port();
    std::string error;
    // link_create only parses the value; connecting is left to initialise. That is why the object
    // exists here although nobody listens on the port, and the refusal shows up one step later.
    auto refused = link_create("tcp:127.0.0.1:" + std::to_string(port), error);
    ASSERT_NE(refused, nullptr) << error;
    EXPECT_EQ(refused->initialise(0), 0);
    EXPECT_NE(refused->failure_reason().str().find("refused"), std::string::npos) << refused->failure_reason().str();

    Fd board(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::bind(board, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes a connection into the backlog without accept. This lets one thread run
    // initialise to its end first and accept the connection afterwards.
    ASSERT_EQ(::listen(board, 1), 0);
    auto link = link_create("tcp:localhost:" + std::to_string(port), error);
    ASSERT_EQ(link->initialise(0), fossil_signature) << link->failure_reason().str();
    Fd node(::accept(board, nullptr, nullptr));
    send_text(*link, "hello\xff");
    link->flush_output(0);
    EXPECT_EQ(read_available(node), "hello\xff");
}

// Numeric addresses of either family are taken as they are, names are looked up; each reaches the
// board's port, and a name that does not resolve says so.
TEST(LinkSocket, ConnectBackToNumericAddressesAndNames) {
    // "localhost" may resolve to ::1 as well, where this board does not listen, so the link has to
    // end up at the IPv4 address. The last row is an IPv4 address written in IPv6 form, which
    // reaches an IPv4 listener.
    const struct {
        const char* host;  // as in the link value
        int family;        // the board listens on
    } cases[] = {
        {"127.0.0.1", AF_INET}, {"[::1]", AF_INET6}, {"localhost", AF_INET}, {"[::ffff:127.0.0.1]", AF_INET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        Fd board(::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Large enough for either family and zeroed, so the port is 0 and the kernel chooses one
        // at bind.
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (c.family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        }
        // A machine without IPv6 loopback is no failure of the link, so the row is passed over
        // with a note.
        if (board < 0 || ::bind(board, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            std::cout << "no loopback for this family here: " << c.host << "\n";
            continue;
        }
        ASSERT_EQ(::listen(board, 1), 0);
        ::getsockname(board, reinterpret_cast<sockaddr*>(&addr), &len);
        const std::uint16_t port = ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                                             : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
        std::string error;
        auto link = link_create(std::string("tcp:") + c.host + ":" + std::to_string(port), error);
        ASSERT_NE(link, nullptr) << error;
        ASSERT_EQ(link->initialise(0), fossil_signature) << link->failure_reason().str();
        Fd node(::accept(board, nullptr, nullptr));
        send_text(*link, "hi");
        link->flush_output(0);
        EXPECT_EQ(read_available(node), "hi");
        link->deinitialise(0);
    }
    std::string error;
    // Names under .invalid are reserved and never resolve, so this fails on any network.
    auto nowhere = link_create("tcp:no-such-host.invalid:2323", error);
    ASSERT_NE(nowhere, nullptr) << error;
    EXPECT_EQ(nowhere->initialise(0), 0);
    EXPECT_NE(nowhere->failure_reason().str().find("cannot find no-such-host.invalid"), std::string::npos)
        << nowhere->failure_reason().str();
    // A break stops a look-up (one that hangs on a dead name server, too).
    door_break_pending = 1;
    auto stopped = link_create("tcp:localhost:2323", error);
    ASSERT_NE(stopped, nullptr) << error;
    EXPECT_EQ(stopped->initialise(0), 0);
    EXPECT_NE(stopped->failure_reason().str().find("stopped while looking up localhost"), std::string::npos)
        << stopped->failure_reason().str();
    // The break flag is global too; later tests would find their waits stopped.
    door_break_pending = 0;
}

// A connected pair of TCP sockets over loopback: the board's end and the caller's.
void tcp_pair(Fd& a, Fd& b) {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The ASSERT_ macros need a function that returns void, which is why the two ends are handed
    // back through the parameters.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    b.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    a.fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(a.fd, 0);
}

// Gives the option's value, or -1 when it cannot be read, so that a failed call does not pass for
// an option that is on.
int sock_opt(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    return ::getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
}

// A caller who vanishes without a FIN or RST is found by keepalive, whichever way the socket came.
TEST(LinkSocket, KeepaliveOnEveryTcpLink) {
    const std::uint16_t port = free_tcp_port();
    Fd board(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::bind(board, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(board, 1), 0);
    std::string error;
    auto connected = link_create("tcp:127.0.0.1:" + std::to_string(port), error);
    ASSERT_EQ(connected->initialise(0), fossil_signature);
    Fd node(::accept(board, nullptr, nullptr));

    Fd handed, caller1, on_stdio, caller2;
    tcp_pair(handed, caller1);
    tcp_pair(on_stdio, caller2);
    const int handed_fd = handed.fd, stdio_fd = on_stdio.fd;
    auto inherited = socket_link(handed, true);
    ASSERT_EQ(inherited->initialise(0), fossil_signature);
    // The same socket serves as input and output, as when a board starts the door with the
    // connection on both.
    auto stdio = make_stdio_link(false, on_stdio, on_stdio);
    ASSERT_EQ(stdio->initialise(0), fossil_signature);

    const struct {
        const char* what;
        int fd;
    } rows[] = {{"tcp:", dynamic_cast<FdLink&>(*connected).poll_fd()}, {"socket:FD", handed_fd}, {"stdio", stdio_fd}};
    for (const auto& r : rows) {
        ASSERT_GE(r.fd, 0) << r.what;
        EXPECT_EQ(sock_opt(r.fd, SOL_SOCKET, SO_KEEPALIVE), 1) << r.what;
        const int idle = sock_opt(r.fd, IPPROTO_TCP, TCP_KEEPIDLE);
        // The longest time a vanished caller stays unnoticed on a quiet line: the idle time before
        // the first probe plus all the probes that go unanswered. With 60 s idle and 5 probes 10 s
        // apart, for example, that is 60 + 5 * 10 = 110 s, inside the 300 allowed.
        const int gone = idle + sock_opt(r.fd, IPPROTO_TCP, TCP_KEEPINTVL) * sock_opt(r.fd, IPPROTO_TCP, TCP_KEEPCNT);
        EXPECT_GT(idle, 0) << r.what;
        EXPECT_LE(idle, 120) << r.what << ": the first probe within two minutes";
        EXPECT_LE(gone, 300) << r.what;
        // Without this the kernel may hold back a small write while earlier data is
        // unacknowledged, and single echoed keys would lag.
        EXPECT_EQ(sock_opt(r.fd, IPPROTO_TCP, TCP_NODELAY), 1) << r.what;
    }
    stdio->deinitialise(0);
    inherited->deinitialise(0);
    connected->deinitialise(0);
}

TEST(LinkSocket, UnixConnectBack) {
    TempDir dir;
    const std::string path = dir.path + "/node1.sock";
    std::string error;
    // Tried before the board has bound the path, so there is no socket file yet and the system's
    // own error text must reach the reason.
    auto missing = link_create("unix:" + path + ":telnet", error);
    EXPECT_EQ(missing->initialise(0), 0);
    EXPECT_NE(missing->failure_reason().str().find("No such file"), std::string::npos) << missing->failure_reason().str();

    Fd board(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. The structure was zeroed, so the path
    // stays terminated.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(board, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(board, 1), 0);
    auto link = link_create("unix:" + path + ":telnet", error);
    ASSERT_EQ(link->initialise(0), fossil_signature) << link->failure_reason().str();
    Fd node(::accept(board, nullptr, nullptr));
    send_text(*link, "\xff");
    link->flush_output(0);
    EXPECT_EQ(read_available(node), "\xff\xff");
}

TEST(LinkSocket, ListenTakesTheFirstCallerAndNegotiates) {
    const std::uint16_t port = free_tcp_port();
    std::string error;
    auto link = link_create("listen:" + std::to_string(port), error);
    ASSERT_NE(link, nullptr) << error;

    std::atomic<int> client{-1};
    // initialise blocks until a caller comes, so the caller needs a thread of its own. It may be
    // quicker than the listener, so it tries again every 20 ms, up to 200 times, with a new socket
    // for each try.
    std::thread caller([&] {
        for (int i = 0; i < 200; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                client = s;
                return;
            }
            ::close(s);
            ::usleep(20'000);
        }
    });
    ASSERT_EQ(link->initialise(0), fossil_signature) << link->failure_reason().str();
    // Only after the join is client sure to hold the connected socket; it is still -1 if no try
    // succeeded.
    caller.join();
    Fd c(client.load());
    ASSERT_GE(int(c), 0);

    // The opening offer, in order: WILL echo, WILL suppress go-ahead, WILL binary, then DO
    // suppress go-ahead, DO binary, DO window size and DO terminal type. The s suffix is needed
    // for the 00h of the binary option.
    EXPECT_EQ(read_available(c), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00\xff\xfd\x1f\xff\xfd\x18"s);
    // The client agrees, asks for terminal type (refused), and types.
    write_all(c, "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00\xff\xfd\x18" "1\r\0"s);
    EXPECT_EQ(keys_of(*link), "1\r");
    // Only the request to send a terminal type is answered, with WONT (FC 18). The client's
    // agreements to the door's offers get no reply, as answering an answer could go on for ever.
    EXPECT_EQ(read_available(c), "\xff\xfc\x18");

    send_text(*link, "\xff");
    link->flush_output(0);
    EXPECT_EQ(read_available(c), "\xff\xff");

    // Only the first: nobody else gets in.
    Fd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The connection must fail outright, so the listening socket has to be closed once the first
    // caller is in.
    EXPECT_NE(::connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
}

TEST(LinkSocket, ListenStopsWaitingOnABreak) {
    std::string error;
    auto link = link_create("listen:" + std::to_string(free_tcp_port()), error);
    // Set before the wait begins and with no caller on the way, so only a look at this flag can
    // end initialise.
    door_break_pending = 1;
    EXPECT_EQ(link->initialise(0), 0);
    EXPECT_NE(link->failure_reason().str().find("waiting for a caller"), std::string::npos);
    door_break_pending = 0;
}

// ---------------------------------------------------------------------------------------------
// Standard input/output

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

TEST(LinkStdio, TerminalIsRawWhileOpenAndRestoredAfter) {
    int m, s;
    ASSERT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    Fd master(m), slave(s);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO) << "a fresh pty is cooked with echo on";
    // O_NONBLOCK belongs to the open file and not to this descriptor alone, so a shell sharing the
    // terminal would be left with it. The flags must therefore come back as well as the modes.
    const int flags_before = ::fcntl(slave, F_GETFL);

    // Way 0 closes the port; way 1 leaves it open and runs the restores registered for the
    // program's end. The second round also shows that a terminal given back by the first can be
    // opened again.
    for (int way = 0; way < 2; ++way) {
        auto link = make_stdio_link(false, slave, slave);
        ASSERT_EQ(link->initialise(0), fossil_signature);
        termios raw{};
        ::tcgetattr(slave, &raw);
        // With ISIG on, the 03h typed below would raise SIGINT and never arrive as a key; with
        // ICANON on, no key would arrive before a line end.
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
        EXPECT_FALSE(raw.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON));
        // Output processing would turn the LF sent below into CR LF.
        EXPECT_FALSE(raw.c_oflag & OPOST);
        EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_TRUE(::fcntl(slave, F_GETFL) & O_NONBLOCK);

        // A key is seen once (no terminal echo), CR stays CR, output is not translated.
        write_all(master, "7\r\x03");
        EXPECT_EQ(keys_of(*link), "7\r\x03");
        send_text(*link, "a\nb\xff");
        link->flush_output(0);
        EXPECT_EQ(read_available(master), "a\nb\xff");

        if (way == 0) link->deinitialise(0);
        else platform_run_at_exit();  // the program end, without the port closed
        termios after{};
        ::tcgetattr(slave, &after);
        EXPECT_TRUE(same_mode(after, before)) << "way " << way;
        EXPECT_EQ(::fcntl(slave, F_GETFL), flags_before) << "way " << way;
    }
}

TEST(LinkStdio, TerminalClosedIsAHangup) {
    int m, s;
    ASSERT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    Fd master(m), slave(s);
    auto link = make_stdio_link(false, slave, slave);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    // Closing the master side hangs up the slave, which is how a closed terminal window looks to
    // the door.
    master.reset();
    idle_wait(2000);
    EXPECT_FALSE(link->status(0) & status_carrier);
    link->deinitialise(0);
}

TEST(LinkStdio, PipesPassBytesAndEndOfInputIsAHangup) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Fd in_r(in[0]), in_w(in[1]), out_r(out[0]), out_w(out[1]);
    auto link = make_stdio_link(false, in_r, out_w);
    ASSERT_EQ(link->initialise(0), fossil_signature);
    write_all(in_w, "Q\r\n");
    EXPECT_EQ(keys_of(*link), "Q\r");
    send_text(*link, "bye\r\n");
    idle_wait(0);
    EXPECT_EQ(read_available(out_r), "bye\r\n");

    // This text is still held in the link when the input ends. The same idle wait has to notice
    // the end and send the text out, as the two pipes close independently.
    send_text(*link, "last words");
    in_w.reset();
    idle_wait(2000);
    EXPECT_FALSE(link->status(0) & status_carrier);
    EXPECT_EQ(read_available(out_r), "last words") << "output still goes out when input ends";
    link->deinitialise(0);
}

TEST(LinkStdio, ClosedDescriptorCannotBeHad) {
    auto link = make_stdio_link(false, 991, 992);
    EXPECT_EQ(link->initialise(0), 0);
    EXPECT_NE(link->failure_reason().str().find("not open"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Serial

TEST(LinkSerial, LineSettingsAndCloseOnAPty) {
    int m, s;
    char name[128];
    ASSERT_EQ(::openpty(&m, &s, name, nullptr, nullptr), 0);
    Fd master(m), slave(s);
    TempDir dir;
    // The link name ends in ttyS2, so the %d in the value must be filled with the port number 2
    // given to initialise to find the pty.
    std::filesystem::create_symlink(name, dir.path + "/ttyS2");
    termios before{};
    ::tcgetattr(slave, &before);

    std::string error;
    auto link = link_create("serial:" + dir.path + "/ttyS%d", error);
    ASSERT_NE(link, nullptr) << error;
    ASSERT_EQ(link->initialise(2), fossil_signature) << link->failure_reason().str();

    // A pty keeps eight bits and no parity whatever it is told; rate and stop bits it stores.
    const struct {
        std::uint8_t line;
        speed_t speed;
        bool two_stops;
    } rows[] = {{0x43, B300, false}, {0x63, B600, false}, {0x83, B1200, false}, {0xA3, B2400, false},
                {0xC3, B4800, false}, {0xE3, B9600, false}, {0x03, B19200, false}, {0x27, B38400, true}};
    for (const auto& r : rows) {
        // The top three bits choose the rate and bit 2 the stop bits. 43h is 010 00 0 11, giving
        // 300 baud and one stop bit; 27h is 001 00 1 11, giving 38400 and two.
        link->set_line(2, r.line);
        termios t{};
        ::tcgetattr(slave, &t);
        EXPECT_EQ(::cfgetospeed(&t), r.speed) << int(r.line);
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), r.two_stops) << int(r.line);
    }

    send_text(*link, all_bytes());
    link->flush_output(2);
    EXPECT_EQ(read_available(master), all_bytes()) << "raw, eight bits";
    // 11h is XON, which the terminal driver would swallow if software flow control were on.
    write_all(master, "\r\xff\x11");
    EXPECT_EQ(keys_of(*link), "\r\xff\x11");

    link->deinitialise(2);
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_TRUE(same_mode(after, before)) << "the board's settings come back";
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));

    // The same object must open again after a close. This second opening is the one that gets cut
    // off.
    ASSERT_EQ(link->initialise(2), fossil_signature);
    master.reset();
    idle_wait(2000);
    EXPECT_FALSE(link->status(2) & status_carrier) << "the line closing is the carrier drop on a pty";
    link->deinitialise(2);
}

// A fatal signal and the forced end of a stuck door run only the registered restores.
TEST(LinkSerial, RegisteredRestorePutsTheLineBack) {
    int m, s;
    char name[128];
    ASSERT_EQ(::openpty(&m, &s, name, nullptr, nullptr), 0);
    Fd master(m), slave(s);
    termios before{};
    ::tcgetattr(slave, &before);
    std::string error;
    auto link = link_create("serial:"s + name, error);
    ASSERT_EQ(link->initialise(0), fossil_signature) << link->failure_reason().str();
    // Moves the line away from its first settings. The ASSERT below makes sure that there is a
    // difference to put back.
    link->set_line(0, 0x43);
    termios during{};
    ::tcgetattr(slave, &during);
    ASSERT_FALSE(same_mode(during, before));

    platform_run_at_exit();
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_TRUE(same_mode(after, before));
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    // Closed only after the checks, so that the settings seen above were put back by
    // platform_run_at_exit and not by this call.
    link->deinitialise(0);
}

TEST(LinkSerial, LineByteToTermios) {
    const struct {
        std::uint8_t line;
        speed_t speed;
        tcflag_t parity, size;
        bool two_stops;
    } rows[] = {
        {0xE3, B9600, 0, CS8, false},           {0x1A, B19200, PARENB, CS7, false},
        {0x0E, B19200, PARENB | PARODD, CS7, true}, {0x30, B38400, 0, CS5, false} /* parity 10: none */,
        {0x41, B300, 0, CS6, false},
    };
    for (const auto& r : rows) {
        termios t{};
        // Starts with parity and a second stop bit already on, so a row that wants them off passes
        // only if the old bits are cleared before the new ones go in.
        t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CREAD | CLOCAL;
        // Bits 7-5 are the rate, 4-3 the parity, 2 the stop bits and 1-0 the size. 1Ah is 000 11 0
        // 10: 19200, even parity, one stop bit, 7 bits. 0Eh is 000 01 1 10: odd parity and two
        // stop bits.
        serial_line_termios(t, r.line);
        EXPECT_EQ(::cfgetospeed(&t), r.speed) << int(r.line);
        EXPECT_EQ(::cfgetispeed(&t), r.speed) << int(r.line);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), r.parity) << int(r.line);
        EXPECT_EQ(t.c_cflag & CSIZE, r.size) << int(r.line);
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), r.two_stops) << int(r.line);
        EXPECT_TRUE(t.c_cflag & CREAD) << "other flags stay";
    }
}

TEST(LinkSerial, DevicesThatCannotBeHad) {
    TempDir dir;
    // An ordinary file can be opened but has no terminal settings, so being able to open it must
    // not be enough.
    dir.write("notatty", "x");
    std::string error;
    auto file = link_create("serial:" + dir.path + "/notatty", error);
    EXPECT_EQ(file->initialise(0), 0);
    EXPECT_NE(file->failure_reason().str().find("not a serial device"), std::string::npos);
    auto missing = link_create("serial:" + dir.path + "/ttyS%d", error);
    EXPECT_EQ(missing->initialise(4), 0);
    // The reason shows the path with the port number filled in, which tells the sysop which device
    // was tried.
    EXPECT_NE(missing->failure_reason().str().find("/ttyS4"), std::string::npos) << missing->failure_reason().str();
}

// ---------------------------------------------------------------------------------------------
// The kit over a real link

class KitOverLink : public DoorTest {};

// A long file stops going out when the caller has hung up, so the next wait reports it at once.
TEST_F(KitOverLink, LongFileStopsAtAHangup) {
    TempDir dir;
    dir.write("1.ANS", std::string(1'000'000, 'x'));
    // The caller is gone before the first byte, yet some output is expected: the carrier is looked
    // at between blocks of the file and not before each byte.
    fossil.carrier = false;
    show_file("1.ANS");
    EXPECT_LT(fossil.sent.size(), 100'000u) << "one read block, then the colours back";
    EXPECT_GT(fossil.sent.size(), 0u);
}

TEST_F(KitOverLink, PortOperationsOnASocket) {
    Fd door, caller;
    socket_pair(door, caller);
    auto link = socket_link(door, true);
    // The port functions below reach the link through this pointer, while link keeps the
    // ownership. It is therefore valid only as long as this test runs.
    door_platform.fossil = link.get();
    session.port = 0;
    session.baud_rate = 57600;
    ASSERT_TRUE(port_open());
    port_send_text("Hi \xff");
    write_all(caller, "9\r\n");
    // One wait does both halves of the work: it sends the held text and takes in the caller's
    // keys.
    idle_wait(100);
    EXPECT_EQ(read_available(caller), "Hi \xff\xff") << "the idle wait sent the buffer";
    std::uint8_t ch = 0;
    ASSERT_TRUE(port_char_ready());
    port_read_byte(ch);
    EXPECT_EQ(ch, '9');
    port_read_byte(ch);
    EXPECT_EQ(ch, '\r');
    // A read with nothing waiting gives 0 and does not block. Had the LF been kept, it would show
    // up here.
    port_read_byte(ch);
    EXPECT_EQ(ch, 0) << "the LF of Enter is gone";

    caller.reset();
    idle_wait(2000);
    EXPECT_TRUE(port_char_ready()) << "the hang-up wakes a key_waiting loop";
    EXPECT_FALSE(port_carrier());
    // Resetting the colours and closing after the caller has gone is the normal way out of a door,
    // so these calls must come back without waiting for anyone.
    port_send_text("\x1b[0m");
    port_flush_output();
    port_close();
}

}  // namespace
