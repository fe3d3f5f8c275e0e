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

// Enter as the door reads it from a stream free of commands: CR, CR LF, CR NUL, lone LF: one CR.
struct EnterRule {
    bool after_cr = false;
    std::string apply(const std::uint8_t* p, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = p[i];
            if (after_cr && (b == '\n' || b == 0)) {
                after_cr = false;
                continue;
            }
            after_cr = b == '\r';
            out += static_cast<char>(b == '\n' ? '\r' : b);
        }
        return out;
    }
};

// The answers are whole commands: IAC, a verb, an option.
bool whole_commands(const std::string& r) {
    if (r.size() % 3) return false;
    for (std::size_t i = 0; i < r.size(); i += 3) {
        const auto verb = static_cast<std::uint8_t>(r[i + 1]);
        if (static_cast<std::uint8_t>(r[i]) != telnet::IAC || verb < telnet::WILL || verb > telnet::DONT) return false;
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
        check(answered <= 15 + fed + 2 * calls);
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
            check(decode(view, out) == rule.apply(chunk, n));
            check(view.replies.empty());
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
