// SPDX-License-Identifier: MIT
// A link that owns its telnet session lets the client's answers settle before the door's first
// screen: a client that answers has told its window and terminal type by the time the port is
// open; one that says nothing, or only types, is not waited for beyond the first bound.
#include <string>
#include <thread>

#include "platform/link.h"
#include "platform/telnet.h"
#include "unit/test_link_support.h"

namespace {

using namespace std::string_literals;

// What a client answers to the door's opening, read in pieces as they come.
struct ScriptedClient {
    int fd;
    std::string answers;   // sent once the door's opening has come
    std::string after_send;  // sent once the door asked for the terminal type
    std::thread t;
    ScriptedClient(int f, std::string a, std::string b) : fd(f), answers(std::move(a)), after_send(std::move(b)) {
        t = std::thread([this] {
            std::string got;
            char buf[512];
            bool answered = false;
            while (!answered || !after_send.empty()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0) return;
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) return;
                got.append(buf, static_cast<std::size_t>(n));
                if (!answered && got.size() >= 21) {
                    answered = true;
                    write_all(fd, answers);
                }
                if (!after_send.empty() && got.find("\xff\xfa\x18\x01\xff\xf0"s) != std::string::npos) {
                    write_all(fd, after_send);
                    after_send.clear();
                }
            }
        });
    }
    ~ScriptedClient() { t.join(); }
};

const std::string agree_all =
    "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xfb\x18"s;
const std::string ttype = "\xff\xfa\x18\x00XTERM-256COLOR\xff\xf0"s;

TEST(LinkTelnetd, AnswersSettleBeforeThePortIsOpen) {
    Fd door, caller;
    socket_pair(door, caller);
    PairLink link(door.fd, true, true);
    door.fd = -1;
    {
        ScriptedClient client(caller, agree_all, ttype);
        ASSERT_EQ(link.initialise(0), fossil_signature);
        const TelnetCodec* codec = link.telnet_codec();
        ASSERT_NE(codec, nullptr);
        EXPECT_TRUE(codec->settled());
        EXPECT_TRUE(codec->we_do(telnet::OPT_ECHO));
        EXPECT_TRUE(codec->they_do(telnet::OPT_NAWS));
        EXPECT_EQ(caller_terminal().cols, 80);
        EXPECT_EQ(caller_terminal().rows, 24);
        EXPECT_EQ(caller_terminal().type, "XTERM-256COLOR");
    }
    link.deinitialise(0);
}

// Answers make no keys, and input that makes none is read at a bounded rate: the wait for the next
// piece of answers ends with that short rest, not with the bound. The pieces are packets, so each
// is one read; a bound shorter than one slice of the wait shows a wait that slept past the rest.
TEST(LinkTelnetd, AnswersInPiecesAreAllReadWithinTheBound) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    Fd caller(sv[1]);
    const std::string pieces[] = {agree_all.substr(0, 12), agree_all.substr(12), ttype};
    for (const std::string& p : pieces) ASSERT_EQ(::send(caller, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
    caller_terminal_forget();
    struct Bounds {
        Bounds() { link_set_telnet_settle_ms(240, 240); }
        ~Bounds() { link_set_telnet_settle_ms(250, 500); }
    } bounds;
    PairLink link(sv[0], true, true);
    ASSERT_EQ(link.initialise(0), fossil_signature);
    EXPECT_TRUE(link.telnet_codec()->settled());
    EXPECT_EQ(caller_terminal().rows, 24);
    EXPECT_EQ(caller_terminal().type, "XTERM-256COLOR");
    link.deinitialise(0);
}

// Clients that never let the answers settle: the port opens all the same, with what came.
TEST(LinkTelnetd, ClientsThatDoNotAnswerAreNotWaitedFor) {
    const struct {
        const char* what;
        std::string answers, keys;
    } rows[] = {
        {"a silent client", "", ""},
        {"a raw client that types", "hello\r\n", "hello\r"},
        {"a client that agrees to the window size and never tells it", "\xff\xfb\x1f\xff\xfc\x18"s, ""},
        {"a client that refuses everything", "\xff\xfe\x01\xff\xfe\x03\xff\xfe\x00\xff\xfc\x03\xff\xfc\x00\xff\xfc\x1f\xff\xfc\x18"s, ""},
    };
    for (const auto& r : rows) {
        Fd door, caller;
        socket_pair(door, caller);
        PairLink link(door.fd, true, true);
        door.fd = -1;
        {
            ScriptedClient client(caller, r.answers, "");
            ASSERT_EQ(link.initialise(0), fossil_signature) << r.what;
        }
        EXPECT_EQ(keys_of(link), r.keys) << r.what;
        EXPECT_TRUE(link.carrier()) << r.what;
        link.deinitialise(0);
    }
}

// A board's link (:telnet) never negotiates, but reads a window size the client sends on.
TEST(LinkTelnetd, AFilteringLinkReadsResizes) {
    Fd door, caller;
    socket_pair(door, caller);
    PairLink link(door.fd, true, false);
    door.fd = -1;
    ASSERT_EQ(link.initialise(0), fossil_signature);
    const std::uint32_t before = caller_terminal_changes();
    write_all(caller, "a\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0" "b"s);
    EXPECT_EQ(keys_of(link), "ab");
    EXPECT_EQ(caller_terminal().cols, 100);
    EXPECT_EQ(caller_terminal().rows, 30);
    EXPECT_GT(caller_terminal_changes(), before);
    EXPECT_EQ(read_available(caller, 50), "") << "a filtering link answers nothing";
    link.deinitialise(0);
}

}  // namespace
