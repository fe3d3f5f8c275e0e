// SPDX-License-Identifier: MIT
// Telnet framing for a caller's link: incoming commands and negotiations are taken out of the key
// stream, outgoing FFh is doubled. A codec that owns its connection also negotiates (RFC 1143's
// Q method): server echo, suppress-go-ahead and binary both ways, the window size (NAWS) and the
// terminal type (TTYPE); one that does not (the board negotiated already) only filters. Either
// reads what the client tells of its window and terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telnet {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;
constexpr std::uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;

// RFC 1143: the state of one side of an option.
enum QState : std::uint8_t { QNo, QYes, QWantNo, QWantYes };

// Longest terminal type kept (RFC 1091 allows 40 characters); the rest is cut.
constexpr std::size_t terminal_type_max = 40;
// A subnegotiation longer than this is not one: its bytes are keys again.
constexpr std::uint16_t sub_limit = 8192;
// Decoding n bytes adds at most n + answer_slack bytes of answers: a command cut between reads
// is answered when its last byte comes, and the terminal type is asked for once.
constexpr std::size_t answer_slack = 8;

// Frames outgoing data: copies `in` to `out` with FFh doubled, stopping before a byte whose
// framing does not fit in `room`. Gives the bytes written; `taken` is the input consumed.
std::size_t frame(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room, std::size_t& taken);

// How many bytes from the front of `answers` (commands the codec made) are whole commands that
// fit in `room`: data may follow any of them, never the middle of one.
std::size_t whole_answers(std::string_view answers, std::size_t room);

}  // namespace telnet

// Enter as the door reads it from every link: CR, CR LF, CR NUL and a lone LF are one CR.
struct EnterRule {
    bool after_cr = false;
    // The key for data byte `b`, or -1 when it is the rest of an Enter already given.
    int key(std::uint8_t b) {
        if (after_cr && (b == '\n' || b == 0)) {
            after_cr = false;
            return -1;
        }
        after_cr = b == '\r';
        return b == '\n' ? '\r' : b;
    }
    // The same over a run, in place; gives how many keys are left.
    std::size_t apply(std::uint8_t* p, std::size_t n) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (const int k = key(p[i]); k >= 0) p[out++] = static_cast<std::uint8_t>(k);
        return out;
    }
};

// What the client told of its terminal. 0 columns or rows: not told (RFC 1073's "unknown").
struct TelnetTerminal {
    std::uint16_t cols = 0, rows = 0;
    std::string type;                // printable ASCII, at most terminal_type_max; empty: not told
    std::uint32_t size_reports = 0;  // window-size reports that changed the size
};

class TelnetCodec {
public:
    explicit TelnetCodec(bool owner) : owner_(owner) {}

    // The opening negotiation (nothing unless this codec owns the connection).
    void start();

    // Filters `n` received bytes into `keys` (room for `n`), returns how many keys came out.
    // Enter arrives as one CR whether the client sends CR LF, CR NUL, CR or LF alone.
    std::size_t decode(const std::uint8_t* in, std::size_t n, std::uint8_t* keys);

    // Bytes to send raw (negotiation answers), collected by start() and decode(); the link takes
    // them into its send buffer. Each request is answered at most once per change of its
    // option's state, and an option we refuse is refused once, so `n` decoded bytes add at most
    // n + telnet::answer_slack bytes here.
    std::string replies;

    // Whether an option is on, for this side (we) or the client's (they).
    bool we_do(std::uint8_t opt) const { return us_[opt].state == telnet::QYes; }
    bool they_do(std::uint8_t opt) const { return him_[opt].state == telnet::QYes; }

    const TelnetTerminal& terminal() const { return terminal_; }
    // The client has sent a telnet command of any kind: it speaks telnet.
    bool heard() const { return heard_; }
    // Every request of the opening has its answer, and what the client agreed to tell (window
    // size, terminal type) has come.
    bool settled() const;

private:
    // An option's state on one side, and whether the opposite is queued (RFC 1143).
    struct Option {
        telnet::QState state = telnet::QNo;
        bool opposite = false;
        bool refused = false;  // refused once; asked again, not answered again
    };

    void negotiate(std::uint8_t verb, std::uint8_t opt);
    void reply(std::uint8_t verb, std::uint8_t opt);
    void subnegotiation();
    void on_agreed(bool local, std::uint8_t opt);

    bool owner_;
    std::uint8_t state_ = 0;
    std::uint8_t verb_ = 0;
    std::uint16_t sub_len_ = 0;
    std::string sub_;  // the subnegotiation being read, option first (unescaped, bounded)
    EnterRule enter_;
    bool heard_ = false;
    bool ttype_asked_ = false;
    bool ttype_told_ = false;
    bool naws_told_ = false;
    TelnetTerminal terminal_;
    Option us_[256] = {};
    Option him_[256] = {};
};
