// SPDX-License-Identifier: MIT
#include "platform/telnet.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace telnet;

namespace {

enum State : std::uint8_t { Data, AfterCr, Command, Option, Sub, SubIac, state_count };
enum Class : std::uint8_t { Other, CIac, CSb, CSe, CVerb, CCr, CLf, CNul, class_count };
enum Action : std::uint8_t { Emit, EmitFF, EmitCr, Drop, KeepVerb, Negotiate, SubByte };

struct Step {
    Action action;
    State next;
};

constexpr std::array<Class, 256> classes = [] {
    std::array<Class, 256> c{};
    c.fill(Other);
    c[IAC] = CIac;
    c[SB] = CSb;
    c[SE] = CSe;
    c[WILL] = c[WONT] = c[DO] = c[DONT] = CVerb;
    c['\r'] = CCr;
    c['\n'] = CLf;
    c[0] = CNul;
    return c;
}();

// [state][class of the byte]. Outside a command every byte but IAC is data (binary mode carries
// all 256 values); the LF or NUL that a client sends after CR for Enter is dropped, and a lone LF
// (netcat and other raw clients) is Enter too.
constexpr Step table[state_count][class_count] = {
    //  Other             IAC                 SB                 SE                 WILL..DONT          CR                 LF                 NUL
    {{Emit, Data},      {Drop, Command},   {Emit, Data},      {Emit, Data},      {Emit, Data},       {Emit, AfterCr},   {EmitCr, Data},    {Emit, Data}},     // Data
    {{Emit, Data},      {Drop, Command},   {Emit, Data},      {Emit, Data},      {Emit, Data},       {Emit, AfterCr},   {Drop, Data},      {Drop, Data}},     // AfterCr
    {{Drop, Data},      {EmitFF, Data},    {SubByte, Sub},    {Drop, Data},      {KeepVerb, Option}, {Drop, Data},      {Drop, Data},      {Drop, Data}},     // Command
    {{Negotiate, Data}, {Negotiate, Data}, {Negotiate, Data}, {Negotiate, Data}, {Negotiate, Data},  {Negotiate, Data}, {Negotiate, Data}, {Negotiate, Data}}, // Option
    {{SubByte, Sub},    {SubByte, SubIac}, {SubByte, Sub},    {SubByte, Sub},    {SubByte, Sub},     {SubByte, Sub},    {SubByte, Sub},    {SubByte, Sub}},   // Sub
    {{SubByte, Sub},    {SubByte, Sub},    {SubByte, Sub},    {Drop, Data},      {SubByte, Sub},     {SubByte, Sub},    {SubByte, Sub},    {SubByte, Sub}},   // SubIac
};

// A subnegotiation that never ends must not swallow the caller's keys for good.
constexpr std::uint16_t sub_limit = 1024;

// Options this side performs (WILL) and asks the client to perform (DO) when it owns the line.
constexpr std::uint8_t ours[] = {OPT_ECHO, OPT_SGA, OPT_BINARY};
constexpr std::uint8_t theirs[] = {OPT_SGA, OPT_BINARY};

template <std::size_t N>
constexpr bool listed(const std::uint8_t (&set)[N], std::uint8_t opt) {
    for (std::uint8_t o : set)
        if (o == opt) return true;
    return false;
}

}  // namespace

void TelnetCodec::start() {
    if (!owner_) return;
    for (std::uint8_t opt : ours) {
        reply(WILL, opt);
        us_[opt] = Asked;
    }
    for (std::uint8_t opt : theirs) {
        reply(DO, opt);
        him_[opt] = Asked;
    }
}

void TelnetCodec::reply(std::uint8_t verb, std::uint8_t opt) {
    replies.push_back(static_cast<char>(IAC));
    replies.push_back(static_cast<char>(verb));
    replies.push_back(static_cast<char>(opt));
}

// Answers only changes of state, so two sides never echo a request back and forth.
void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t opt) {
    if (!owner_) return;
    const bool local = verb == DO || verb == DONT;
    const bool want = verb == DO || verb == WILL;
    Q& q = local ? us_[opt] : him_[opt];
    const bool supported = local ? listed(ours, opt) : listed(theirs, opt);
    if (want) {
        if (!supported) {
            // A client that asks again and again (a flood) is refused once.
            if (q != Refused) reply(local ? WONT : DONT, opt);
            q = Refused;
            return;
        }
        if (q == Off) reply(local ? WILL : DO, opt);
        q = On;
    } else if (q != Refused) {
        if (q == On) reply(local ? WONT : DONT, opt);
        q = Off;
    }
}

std::size_t TelnetCodec::decode(const std::uint8_t* in, std::size_t n, std::uint8_t* keys) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        const Step step = table[state_][classes[b]];
        State next = step.next;
        switch (step.action) {
        case Emit: keys[out++] = b; break;
        case EmitFF: keys[out++] = IAC; break;
        case EmitCr: keys[out++] = '\r'; break;
        case Drop: break;
        case KeepVerb: verb_ = b; break;
        case Negotiate: negotiate(verb_, b); break;
        case SubByte:
            if (state_ != Sub && state_ != SubIac) sub_len_ = 0;
            if (++sub_len_ > sub_limit) next = Data;
            break;
        }
        state_ = next;
    }
    return out;
}

std::size_t telnet::frame(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room,
                          std::size_t& taken) {
    std::size_t i = 0, o = 0;
    while (i < n && o < room) {
        const std::size_t span = std::min(n - i, room - o);
        const void* ff = std::memchr(in + i, IAC, span);
        const std::size_t plain = ff ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - (in + i)) : span;
        std::memcpy(out + o, in + i, plain);
        i += plain;
        o += plain;
        if (!ff) continue;
        if (room - o < 2) break;
        out[o++] = IAC;
        out[o++] = IAC;
        ++i;
    }
    taken = i;
    return o;
}
