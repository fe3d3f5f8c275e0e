// SPDX-License-Identifier: MIT
// Telnet framing for a caller's link: incoming commands and negotiations are taken out of the key
// stream, outgoing FFh is doubled. A codec that owns its connection also negotiates binary mode,
// suppress-go-ahead and server echo; one that does not (the board negotiated already) only filters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telnet {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3;

// Frames outgoing data: copies `in` to `out` with FFh doubled, stopping before a byte whose
// framing does not fit in `room`. Gives the bytes written; `taken` is the input consumed.
std::size_t frame(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room, std::size_t& taken);

}  // namespace telnet

class TelnetCodec {
public:
    explicit TelnetCodec(bool owner) : owner_(owner) {}

    // The opening negotiation (nothing unless this codec owns the connection).
    void start();

    // Filters `n` received bytes into `keys` (room for `n`), returns how many keys came out.
    // Enter arrives as one CR whether the client sends CR LF, CR NUL, CR or LF alone.
    std::size_t decode(const std::uint8_t* in, std::size_t n, std::uint8_t* keys);

    // Bytes to send raw (negotiation answers), collected by start() and decode(); the link takes
    // them into its send buffer. Each option is answered at most once per change of its state
    // (RFC 1143), so `n` decoded bytes add at most n + 2 bytes here.
    std::string replies;

    // Whether an option is on, for this side (we) or the client's (they).
    bool we_do(std::uint8_t opt) const { return us_[opt] == On; }
    bool they_do(std::uint8_t opt) const { return him_[opt] == On; }

private:
    // Asked: we sent the request, no answer yet. Refused: an option we do not support, refused
    // once; asked again it is not answered again.
    enum Q : std::uint8_t { Off, On, Asked, Refused };

    void negotiate(std::uint8_t verb, std::uint8_t opt);
    void reply(std::uint8_t verb, std::uint8_t opt);

    bool owner_;
    std::uint8_t state_ = 0;
    std::uint8_t verb_ = 0;
    std::uint16_t sub_len_ = 0;
    Q us_[256] = {};
    Q him_[256] = {};
};
