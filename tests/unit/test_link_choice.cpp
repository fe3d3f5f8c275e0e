// SPDX-License-Identifier: MIT
// The link chosen at port open: --link over ADSHOW_LINK over the drop file's channel, on real
// sockets. (The fallback to standard input/output is run end to end: it would take the test's own.)
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/session.h"
#include "platform/link_choice.h"
#include "platform/platform.h"
#include "support/fakes.h"

namespace {

// The handle as the drop file wrote it: a number bare, anything else quoted with what could act on
// a terminal escaped.
TEST(LinkChoice, RefusedHandlesAreNamedAsWritten) {
    const std::pair<std::string, std::string> cases[] = {
        {"5", "DOOR32.SYS handle 5"},
        {"-1", "DOOR32.SYS handle -1"},
        {"99999999999", "DOOR32.SYS handle 99999999999"},
        {"COM1", "DOOR32.SYS handle \"COM1\""},
        {"", "DOOR32.SYS handle \"\""},
        {"-", "DOOR32.SYS handle \"-\""},
        {"3\x1b[2J", "DOOR32.SYS handle \"3\\x1B[2J\""},
    };
    for (const auto& [written, name] : cases) {
        const DropLink drop{DropLink::on_socket, -1, "DOOR32.SYS", Text(written)};
        EXPECT_EQ(drop_handle_name(drop), name);
    }
}

class LinkChoiceTest : public DoorTest {};

TEST_F(LinkChoiceTest, ReasonsNameWhatCannotBeHad) {
    struct Case {
        const char* what;
        std::optional<std::string> value;
        std::string source;
        DropLink drop;
        std::string reason;
    };
    const Case cases[] = {
        {"bad --link", "pigeon:1", "--link", {}, "bad --link \"pigeon:1\": use stdio"},
        {"empty --link", "", "--link", {}, "bad --link \"\": use stdio"},
        {"bad ADSHOW_LINK", "socket:x", "ADSHOW_LINK", {}, "bad ADSHOW_LINK \"socket:x\": socket: needs"},
        {"serial drop file, no link", std::nullopt, "", {DropLink::on_serial, -1, "DOOR32.SYS", {}},
         "DOOR32.SYS: the caller is on a serial line (comm type 1); name its device with --link=serial:PATH"},
        {"explicit link over a drop file's socket", "socket:99999", "--link",
         {DropLink::on_socket, 0, "DOOR32.SYS", Text("0")}, "descriptor 99999 is not open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.drop_link = c.drop;
        const LinkRequest request = c.value ? link_request(*c.value, c.source) : LinkRequest{};
        // A bad value is among the start's held lines; the link reports it, so it goes from there.
        door_platform.held_lines = {"other", request.error};
        auto link = make_chosen_link(request);
        EXPECT_EQ(link->initialise(0), 0);
        EXPECT_NE(link->failure_reason().str().find(c.reason), std::string::npos) << link->failure_reason().str();
        EXPECT_EQ(door_platform.held_lines,
                  request.error.empty() ? (std::vector<std::string>{"other", ""}) : std::vector<std::string>{"other"});
    }
}

// The drop file's socket carries telnet: FFh goes out doubled and IAC commands are no keys; the
// same socket named by --link=socket:N passes every byte as it is.
TEST_F(LinkChoiceTest, DropFileSocketHasTelnetFramingAndTheLinkArgumentNone) {
    for (bool by_argument : {false, true}) {
        SCOPED_TRACE(by_argument ? "--link=socket:N" : "DOOR32.SYS line 2");
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        session.drop_link = {DropLink::on_socket, sv[0], "DOOR32.SYS", Text(std::to_string(sv[0]))};
        LinkRequest request;
        if (by_argument) request = link_request("socket:" + std::to_string(sv[0]), "--link");
        auto link = make_chosen_link(request);
        ASSERT_EQ(link->initialise(0), fossil_signature) << link->failure_reason().str();
        link->transmit(0, 0xFF);
        link->flush_output(0);
        std::uint8_t got[8] = {};
        const ssize_t n = ::read(sv[1], got, sizeof got);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), n > 0 ? static_cast<std::size_t>(n) : 0),
                  by_argument ? "\xff" : "\xff\xff");

        const std::uint8_t keys[] = {0xFF, 0xFD, 0x01, 'x'};  // IAC DO ECHO, then x
        ASSERT_EQ(::write(sv[1], keys, sizeof keys), static_cast<ssize_t>(sizeof keys));
        std::string received;
        for (int i = 0; i < 200 && received.size() < (by_argument ? 4u : 1u); ++i) {
            idle_wait(5);
            while (link->status(0) & status_data_ready) received += static_cast<char>(link->receive(0));
        }
        EXPECT_EQ(received, by_argument ? "\xff\xfd\x01x" : "x");
        link->deinitialise(0);  // closes the door's descriptor of the socket
        ::close(sv[1]);
    }
}

}  // namespace
