// SPDX-License-Identifier: MIT
// The telnet codec both ways. The door's codec meets a client's: their answers go to each other as
// the link's drain hands them on, between the caller's random bytes, and must fall quiet (no
// negotiation loop). The door's framing of random data, decoded again, gives the data back with
// Enter as the door reads it. A twin codec fed the same bytes one at a time must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/telnet.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string decode(TelnetCodec& c, const std::uint8_t* p, std::size_t n) {
    std::string keys(n, '\0');
    keys.resize(c.decode(p, n, reinterpret_cast<std::uint8_t*>(keys.data())));
    return keys;
}

std::string decode(TelnetCodec& c, const std::string& s) {
    return decode(c, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::string decode_bytewise(TelnetCodec& c, const std::uint8_t* p, std::size_t n) {
    std::string keys;
    for (std::size_t i = 0; i < n; ++i) keys += decode(c, p + i, 1);
    return keys;
}

// Enter as the door reads it from a stream free of commands (the one rule of every link).
std::string enter_keys(EnterRule& rule, const std::uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        if (const int k = rule.key(p[i]); k >= 0) out += static_cast<char>(k);
    return out;
}

// A subnegotiation as a client sends it: FFh doubled, IAC SE at the end.
std::string subnegotiation(std::uint8_t opt, const std::string& body) {
    std::string s = {static_cast<char>(telnet::IAC), static_cast<char>(telnet::SB), static_cast<char>(opt)};
    for (char ch : body) {
        s += ch;
        if (static_cast<std::uint8_t>(ch) == telnet::IAC) s += ch;
    }
    s += static_cast<char>(telnet::IAC);
    s += static_cast<char>(telnet::SE);
    return s;
}

bool printable_type(const std::string& t) {
    if (t.size() > telnet::terminal_type_max) return false;
    for (char ch : t)
        if (ch <= 0x20 || ch >= 0x7F) return false;
    return true;
}

// The answers are whole commands: IAC, a verb, an option; or the one question for the terminal
// type.
bool whole_commands(const std::string& r) {
    if (telnet::whole_answers(r, r.size()) != r.size()) return false;
    const std::string send = subnegotiation(telnet::OPT_TTYPE, std::string(1, static_cast<char>(telnet::TTYPE_SEND)));
    for (std::size_t i = 0; i < r.size();) {
        const auto verb = static_cast<std::uint8_t>(r[i + 1]);
        if (static_cast<std::uint8_t>(r[i]) != telnet::IAC) return false;
        if (verb == telnet::SB) {
            if (r.compare(i, send.size(), send) != 0) return false;
            i += send.size();
            continue;
        }
        if (verb < telnet::WILL || verb > telnet::DONT) return false;
        i += 3;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool owner = data[0] & 1;
    TelnetCodec door(owner), twin(owner), client(true), view(false);
    // Bytes given to the door's codec, its decode calls, and the answers it made: each answer
    // needs a command that came in, so answers never outgrow what came.
    std::size_t fed = 0, calls = 0, answered = 0;
    auto door_decode = [&](const std::uint8_t* p, std::size_t n) {
        const std::size_t before = door.replies.size();
        std::string keys = decode(door, p, n);
        check(keys.size() <= n);
        check(decode_bytewise(twin, p, n) == keys);
        check(twin.replies == door.replies);
        check(whole_commands(door.replies));
        fed += n;
        ++calls;
        answered += door.replies.size() - before;
        // The opening's seven requests, the terminal type asked for once, and per call at most
        // one command cut off by the call before.
        check(answered <= 21 + 6 + fed + 2 * calls);
        check(printable_type(door.terminal().type));
        return keys;
    };
    // Two sides that follow the rules agree on the opening in two rounds and fall quiet.
    door.start();
    twin.start();
    client.start();
    for (int round = 0; !door.replies.empty() || !client.replies.empty(); ++round) {
        check(round < 2);
        std::string to_client, to_door;
        to_client.swap(door.replies);
        twin.replies.clear();
        to_door.swap(client.replies);
        check(decode(client, to_client).empty());
        check(door_decode(reinterpret_cast<const std::uint8_t*>(to_door.data()), to_door.size()).empty());
    }
    check(!owner || (door.we_do(telnet::OPT_SGA) && door.we_do(telnet::OPT_BINARY) && door.they_do(telnet::OPT_BINARY)));

    EnterRule rule;
    std::size_t i = 1;
    while (i < size) {
        const std::uint8_t op = data[i++];
        const std::size_t n = std::min<std::size_t>((op >> 2) + 1, size - i);
        const std::uint8_t* chunk = data + i;
        i += n;
        switch (op & 3) {
        case 0:  // the caller's bytes
            door_decode(chunk, n);
            break;
        case 1: {  // the door frames data in a buffer with little room, then the rest
            std::string out(n * 2, '\0');
            auto* o = reinterpret_cast<std::uint8_t*>(out.data());
            const std::size_t room = n ? chunk[0] % (n * 2 + 1) : 0;
            std::size_t taken = 0;
            std::size_t w = telnet::frame(chunk, n, o, room, taken);
            check(taken <= n && w <= room);
            check(room - w < 2 || taken == n);  // stops early only for want of room
            std::size_t rest = 0;
            w += telnet::frame(chunk + taken, n - taken, o + w, out.size() - w, rest);
            check(taken + rest == n);
            out.resize(w);
            check(decode(view, out) == enter_keys(rule, chunk, n));
            check(view.replies.empty());
            break;
        }
        case 3: {  // the client tells its window and terminal type; a fresh codec reads them exactly
            TelnetCodec fresh(owner);
            const std::string naws(reinterpret_cast<const char*>(chunk), std::min<std::size_t>(n, 4));
            const std::string type(reinterpret_cast<const char*>(chunk), n);
            const std::string told = subnegotiation(telnet::OPT_NAWS, naws) +
                                     subnegotiation(telnet::OPT_TTYPE, std::string(1, '\0') + type);
            check(decode(fresh, told).empty());
            const TelnetTerminal& t = fresh.terminal();
            if (naws.size() == 4) {
                const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(naws[k]); };
                check(t.cols == (at(0) << 8 | at(1)) && t.rows == (at(2) << 8 | at(3)) && t.size_reports == 1);
            } else {
                check(t.cols == 0 && t.rows == 0 && t.size_reports == 0);  // cut off: no size
            }
            std::string want;
            for (std::size_t k = 0; k < type.size() && want.size() < telnet::terminal_type_max; ++k) {
                const auto b = static_cast<std::uint8_t>(type[k]);
                want += b > 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
            }
            check(t.type == want);
            door_decode(reinterpret_cast<const std::uint8_t*>(told.data()), told.size());
            break;
        }
        default: {  // the drain: the answers go to the client, the client's come back
            // The caller's bytes above spoke for the client without its codec knowing, so the two
            // may now disagree; what is bounded is what the door answers (checked in door_decode).
            for (int round = 0; round < 4 && (!door.replies.empty() || !client.replies.empty()); ++round) {
                std::string to_client, to_door;
                to_client.swap(door.replies);
                twin.replies.clear();
                to_door.swap(client.replies);
                check(decode(client, to_client).empty());  // answers carry no data
                door_decode(reinterpret_cast<const std::uint8_t*>(to_door.data()), to_door.size());
            }
            break;
        }
        }
    }
    return 0;
}
