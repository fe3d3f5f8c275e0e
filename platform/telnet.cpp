// SPDX-License-Identifier: MIT
#include "platform/telnet.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace telnet;

namespace {

enum Phase : std::uint8_t { Data, Command, Option, Sub, SubIac, phase_count };
enum Class : std::uint8_t { Other, CIac, CSb, CSe, CVerb, class_count };
enum Action : std::uint8_t { Emit, EmitFF, Drop, Heard, KeepVerb, Negotiate, SubStart, SubByte, SubEnd, SubAbort };

struct Step {
    Action action;
    Phase next;
};

constexpr std::array<Class, 256> classes = [] {
    std::array<Class, 256> c{};
    c.fill(Other);
    c[IAC] = CIac;
    c[SB] = CSb;
    c[SE] = CSe;
    c[WILL] = c[WONT] = c[DO] = c[DONT] = CVerb;
    return c;
}();

// [state][class of the byte]. Outside a command every byte but IAC is data (binary mode carries
// all 256 values), read through the Enter rule. Inside a subnegotiation IAC IAC is FFh and IAC SE
// its end; IAC and anything else means the subnegotiation was cut off, and the two bytes are the
// command they make.
constexpr Step table[phase_count][class_count] = {
    //  Other              IAC                 SB                  SE                  WILL..DONT
    {{Emit, Data},       {Drop, Command},    {Emit, Data},       {Emit, Data},       {Emit, Data}},        // Data
    {{Heard, Data},      {EmitFF, Data},     {SubStart, Sub},    {Heard, Data},      {KeepVerb, Option}},  // Command
    {{Negotiate, Data},  {Negotiate, Data},  {Negotiate, Data},  {Negotiate, Data},  {Negotiate, Data}},   // Option
    {{SubByte, Sub},     {Drop, SubIac},     {SubByte, Sub},     {SubByte, Sub},     {SubByte, Sub}},      // Sub
    {{SubAbort, Data},   {SubByte, Sub},     {SubAbort, Data},   {SubEnd, Data},     {SubAbort, Data}},    // SubIac
};

// What of a subnegotiation is kept: more than any option read here needs.
constexpr std::size_t sub_keep = terminal_type_max + 8;

// Options this side performs (WILL) and asks the client to perform (DO) when it owns the line.
constexpr std::uint8_t ours[] = {OPT_ECHO, OPT_SGA, OPT_BINARY};
constexpr std::uint8_t theirs[] = {OPT_SGA, OPT_BINARY, OPT_NAWS, OPT_TTYPE};

template <std::size_t N>
constexpr bool listed(const std::uint8_t (&set)[N], std::uint8_t opt) {
    for (std::uint8_t o : set)
        if (o == opt) return true;
    return false;
}

// RFC 1143, receiving a request or an answer for one side of an option: [state][opposite queued].
// Decide: the option is off and the client wants it on; agreed if this side supports it.
enum QAct : std::uint8_t { Nothing, SendYes, SendNo, Decide };
struct QStep {
    QAct act;
    QState next;
    bool opposite;
};
constexpr QStep on_positive[4][2] = {  // WILL, or DO
    {{Decide, QNo, false}, {Decide, QNo, false}},
    {{Nothing, QYes, false}, {Nothing, QYes, false}},
    {{Nothing, QNo, false}, {Nothing, QYes, false}},      // our DONT was answered by WILL
    {{Nothing, QYes, false}, {SendNo, QWantNo, false}},
};
constexpr QStep on_negative[4][2] = {  // WONT, or DONT
    {{Nothing, QNo, false}, {Nothing, QNo, false}},
    {{SendNo, QNo, false}, {SendNo, QNo, false}},
    {{Nothing, QNo, false}, {SendYes, QWantYes, false}},
    {{Nothing, QNo, false}, {Nothing, QNo, false}},
};

// A terminal type is a name of letters, digits and punctuation; anything else shows as '?'.
char printable_type_char(std::uint8_t b) { return b > 0x20 && b < 0x7F ? static_cast<char>(b) : '?'; }

}  // namespace

void TelnetCodec::start() {
    if (!owner_) return;
    for (std::uint8_t opt : ours) {
        reply(WILL, opt);
        us_[opt].state = QWantYes;
    }
    for (std::uint8_t opt : theirs) {
        reply(DO, opt);
        him_[opt].state = QWantYes;
    }
}

void TelnetCodec::reply(std::uint8_t verb, std::uint8_t opt) {
    replies.push_back(static_cast<char>(IAC));
    replies.push_back(static_cast<char>(verb));
    replies.push_back(static_cast<char>(opt));
}

bool TelnetCodec::settled() const {
    if (!owner_) return true;
    auto waiting = [](const Option& o) { return o.state == QWantYes || o.state == QWantNo; };
    for (std::uint8_t opt : ours)
        if (waiting(us_[opt])) return false;
    for (std::uint8_t opt : theirs)
        if (waiting(him_[opt])) return false;
    if (they_do(OPT_NAWS) && !naws_told_) return false;
    if (they_do(OPT_TTYPE) && !ttype_told_) return false;
    return true;
}

void TelnetCodec::on_agreed(bool local, std::uint8_t opt) {
    if (local || opt != OPT_TTYPE || ttype_asked_) return;
    ttype_asked_ = true;
    constexpr char send[] = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(OPT_TTYPE),
                             static_cast<char>(TTYPE_SEND), static_cast<char>(IAC), static_cast<char>(SE)};
    replies.append(send, sizeof send);
}

void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t opt) {
    heard_ = true;
    if (!owner_) return;
    const bool local = verb == DO || verb == DONT;
    const bool positive = verb == DO || verb == WILL;
    Option& o = local ? us_[opt] : him_[opt];
    const QStep step = (positive ? on_positive : on_negative)[o.state][o.opposite ? 1 : 0];
    const std::uint8_t yes = local ? WILL : DO, no = local ? WONT : DONT;
    const QState before = o.state;
    o.state = step.next;
    o.opposite = step.opposite;
    switch (step.act) {
    case Nothing: break;
    case SendYes: reply(yes, opt); break;
    case SendNo: reply(no, opt); break;
    case Decide:
        if (local ? listed(ours, opt) : listed(theirs, opt)) {
            o.state = QYes;
            reply(yes, opt);
        } else if (!o.refused) {
            // A client that asks again and again (a flood) is refused once.
            o.refused = true;
            reply(no, opt);
        }
        break;
    }
    if (o.state == QYes && before != QYes) on_agreed(local, opt);
}

void TelnetCodec::subnegotiation() {
    heard_ = true;
    if (sub_.empty()) return;
    const auto opt = static_cast<std::uint8_t>(sub_[0]);
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(sub_[i]); };
    if (opt == OPT_NAWS) {
        if (sub_len_ != 5) return;  // cut off or padded: not a window size
        const auto cols = static_cast<std::uint16_t>(byte(1) << 8 | byte(2));
        const auto rows = static_cast<std::uint16_t>(byte(3) << 8 | byte(4));
        if (!naws_told_ || cols != terminal_.cols || rows != terminal_.rows) ++terminal_.size_reports;
        terminal_.cols = cols;
        terminal_.rows = rows;
        naws_told_ = true;
    } else if (opt == OPT_TTYPE && sub_.size() >= 2 && byte(1) == TTYPE_IS) {
        std::string type;
        for (std::size_t i = 2; i < sub_.size() && type.size() < terminal_type_max; ++i)
            type += printable_type_char(byte(i));
        terminal_.type = type;
        ttype_told_ = true;
    }
}

std::size_t TelnetCodec::decode(const std::uint8_t* in, std::size_t n, std::uint8_t* keys) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        Step step = table[state_][classes[b]];
        if (step.action == SubAbort) step = table[Command][classes[b]];
        Phase next = step.next;
        switch (step.action) {
        case Emit:
        case EmitFF:
            if (const int k = enter_.key(b); k >= 0) keys[out++] = static_cast<std::uint8_t>(k);
            break;
        case Drop: break;
        case Heard: heard_ = true; break;
        case KeepVerb: verb_ = b; break;
        case Negotiate: negotiate(verb_, b); break;
        case SubStart:
            sub_len_ = 0;
            sub_.clear();
            break;
        case SubByte:
            if (sub_.size() < sub_keep) sub_ += static_cast<char>(b);
            if (++sub_len_ > sub_limit) next = Data;  // no end in sight: the caller's keys come first
            break;
        case SubEnd: subnegotiation(); break;
        case SubAbort: break;  // replaced above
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

std::size_t telnet::whole_answers(std::string_view answers, std::size_t room) {
    std::size_t i = 0;
    while (i < answers.size()) {
        std::size_t len = 3;
        if (answers.size() - i >= 2 && static_cast<std::uint8_t>(answers[i + 1]) == SB) {
            const std::size_t end = answers.find(static_cast<char>(SE), i + 2);
            if (end == std::string_view::npos) break;
            len = end + 1 - i;
        }
        if (i + len > answers.size() || i + len > room) break;
        i += len;
    }
    return i;
}
