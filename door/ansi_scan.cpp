// SPDX-License-Identifier: MIT
// Finding the position queries in bytes without drawing them. ESC "[" puts the emulator in the
// Control state whatever state it was in (a second ESC keeps Escape, and in Control neither byte is
// a final), so the state at any byte follows from the bytes after the last such pair before it:
// the step function runs over those few bytes only, and the rest is memchr and memrchr.
#include <cstring>
#include <string_view>

#include "door/ansi.h"

namespace {

constexpr char esc = 0x1B;

// The state at `to` when it is `s` at `p`; Text runs are skipped to the next ESC.
AnsiParse run(AnsiParse s, const char* p, const char* to) {
    while (p < to) {
        if (s == AnsiParse::text) {
            p = static_cast<const char*>(std::memchr(p, esc, static_cast<std::size_t>(to - p)));
            if (!p) return AnsiParse::text;
        }
        s = ansi_parse_step(s, static_cast<std::uint8_t>(*p++));
    }
    return s;
}

// The byte after the last ESC "[" lying wholly in [from, to), or nullptr when there is none.
const char* after_last_csi(const char* from, const char* to) {
    const char* limit = to - 1;  // the ESC lies before the last byte, its "[" before `to`
    while (limit > from) {
        const auto* e = static_cast<const char*>(memrchr(from, esc, static_cast<std::size_t>(limit - from)));
        if (!e) return nullptr;
        if (e[1] == '[') return e + 2;
        limit = e;
    }
    return nullptr;
}

// The state at `to` when it is `s` at `from`.
AnsiParse state_at(AnsiParse s, const char* from, const char* to) {
    if (const char* c = after_last_csi(from, to)) return run(AnsiParse::control, c, to);
    return run(s, from, to);
}

}  // namespace

AnsiParse ansi_parse_after(AnsiParse s, std::string_view bytes) {
    return state_at(s, bytes.data(), bytes.data() + bytes.size());
}

const char* ansi_last_csi(std::string_view bytes) { return after_last_csi(bytes.data(), bytes.data() + bytes.size()); }

std::size_t ansi_next_query(AnsiParse& s, std::string_view bytes) { return ansi_next_final(s, bytes, 'n'); }

std::size_t ansi_next_final(AnsiParse& s, std::string_view bytes, char final_byte) {
    if (bytes.empty()) return 0;
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* known = begin;  // where the state is s
    for (;;) {
        // No final byte before the next ESC can end a sequence: prose, where 'n' is common, goes by fast.
        if (s == AnsiParse::text) {
            known = static_cast<const char*>(std::memchr(known, esc, static_cast<std::size_t>(end - known)));
            if (!known) return bytes.size();
        }
        const auto* n = static_cast<const char*>(std::memchr(known, final_byte, static_cast<std::size_t>(end - known)));
        if (!n) break;
        const AnsiParse before = state_at(s, known, n);
        s = ansi_parse_step(before, static_cast<std::uint8_t>(final_byte));
        known = n + 1;
        // The final byte of a control sequence.
        if (before == AnsiParse::control && s == AnsiParse::text) return static_cast<std::size_t>(n - begin);
    }
    s = state_at(s, known, end);
    return bytes.size();
}
