// SPDX-License-Identifier: MIT
// Reading back from a position query to the last point that fixes the cursor (door/ansi_cursor.h).
// Sequences are told by the machine's own tables; a sequence is read forwards from its ESC, whose
// state before is found as the scan does (from the last ESC "[").
#include <algorithm>
#include <cstring>
#include <string_view>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/ansi_machine.h"
#include "door/console.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

namespace am = ansi_machine;

// What a sequence does to the search.
enum class Kind : std::uint8_t {
    neutral,  // moves the cursor down or across at most
    up,       // may move it up: the rows counted below it do not reach past it
    place,    // may fix it: looked at as a point
    save,
    restore,  // moves it, and reads the saved position
    stop,     // may set the window: never passed
};

constexpr Kind kind_of(am::Csi a) {
    switch (a) {
    case am::Csi::none:
    case am::Csi::down:
    case am::Csi::right:
    case am::Csi::left:
    case am::Csi::clear_eol:
    case am::Csi::colours:
    case am::Csi::report: return Kind::neutral;
    case am::Csi::up: return Kind::up;
    case am::Csi::position:
    case am::Csi::erase: return Kind::place;
    case am::Csi::save: return Kind::save;
    case am::Csi::restore: return Kind::restore;
    case am::Csi::region: return Kind::stop;
    }
    return Kind::stop;
}

constexpr Kind kind_of(am::Esc a) {
    switch (a) {
    case am::Esc::down:
    case am::Esc::right:
    case am::Esc::clear_eol: return Kind::neutral;
    case am::Esc::up: return Kind::up;
    case am::Esc::home: return Kind::place;
    case am::Esc::save: return Kind::save;
    case am::Esc::restore: return Kind::restore;
    case am::Esc::dropped:
    case am::Esc::control: return Kind::stop;  // never the last byte of a sequence
    }
    return Kind::stop;
}

// Bounds on the reading back, so that no byte stream makes it costly: the longest sequence looked
// at (a longer one stops it; letters that end no sequence here run one on through lines of text),
// how far in all the states before ESCs are looked for, and how many sequences are read (a
// screenful of art holds a few hundred).
constexpr std::size_t seq_most = 16 * 1024;
constexpr std::size_t look_back_most = 256 * 1024;
constexpr int sequences_most = 4096;
// Where no point is found among the lines before a query, the walk from every row is tried from
// the CR this many lines back, then this many; then the search gives up. The walks go this many
// bytes at a time before their states are compared.
constexpr int converge_tries = 2;
constexpr int converge_after[converge_tries + 1] = {40, 160, 0};
constexpr std::ptrdiff_t converge_step = 256;

struct Search {
    const AnsiCursor& from;
    const char* lo;    // the first byte that may be read
    AnsiParse lo_parse;  // the state before it
    const char* end;
    int rows_less_one;
    // The latest CR seen since the last upward move, the line feeds before it, and the first save
    // or restore after it.
    const char* cr_at = nullptr;
    int feeds = 0;
    AnsiSavedUse first_after_cr = AnsiSavedUse::none;
    AnsiSavedUse first = AnsiSavedUse::none;  // in all that was read back
    bool found = false;
    AnsiJump* jump = nullptr;

    void use(AnsiSavedUse u) { first = u; }

    void found_at(const AnsiCursor& c, const char* after, AnsiSavedUse u) {
        jump->cursor = c;
        jump->at = static_cast<std::uint64_t>(after - lo);  // made an offset by the caller
        jump->first = u;
        found = true;
    }

    // The follower in the window's first column, on row `y`, after a sequence or a text byte.
    AnsiCursor in_first_column(std::uint8_t y) const { return ansi_cursor_at(from, from.win_left, y); }
    AnsiCursor at_home() const { return in_first_column(from.win_top); }

    // Text-state bytes [a, b), read backwards; true when the search ends (a point found, or given
    // up).
    bool text(const char* a, const char* b) {
        for (const char* p = b; p > a;) {
            const am::Byte kind = am::kind_of(am::emulator_bytes, static_cast<std::uint8_t>(*--p));
            if (kind == am::Byte::line_feed) {
                if (cr_at && ++feeds >= rows_less_one) {
                    found_at(in_first_column(from.win_bottom), cr_at + 1, first_after_cr);
                    return true;
                }
            } else if (kind == am::Byte::carriage_return) {
                if (++crs == converge_after[tries] && converges(p + 1)) return true;
                if (tries == converge_tries) return true;  // given up, nothing found
                if (!cr_at) {
                    cr_at = p;
                    feeds = 0;
                    first_after_cr = first;
                    if (rows_less_one == 0) {  // a window of one row: every CR is on its bottom row
                        found_at(in_first_column(from.win_bottom), p + 1, first);
                        return true;
                    }
                }
            } else if (kind == am::Byte::form_feed) {
                found_at(at_home(), p + 1, first);  // the window cleared, the cursor home
                return true;
            }
        }
        return false;
    }

    // From a CR the cursor stands in the window's first column, on a row not known: the bytes
    // after it are walked from every row, until one state is left. The point is exact if no
    // restore read a saved position not known.
    // The last ESC read that lies among a sequence's parameters, and that sequence's final byte:
    // the ESCs before it in the same sequence end there too, found without reading on to it.
    const char* chain_at = nullptr;
    const char* chain_final = nullptr;
    int crs = 0, tries = 0;
    bool converges(const char* after_cr) {
        ++tries;
        if (first == AnsiSavedUse::restore) return false;
        AnsiCursor rows[screen_rows];
        int n = 0;
        for (int y = from.win_top; y <= from.win_bottom; ++y) rows[n++] = in_first_column(static_cast<std::uint8_t>(y));
        // Up to the query's last byte, which answers.
        const char* const stop = end - 1;
        for (const char* p = after_cr; p < stop;) {
            const std::size_t len = static_cast<std::size_t>(std::min<std::ptrdiff_t>(stop - p, converge_step));
            int kept = 0;
            for (int i = 0; i < n; ++i) {
                Text none;
                if (ansi_cursor_upto_answer(rows[i], {p, len}, none) != len || !none.empty()) return false;
                bool seen = false;
                for (int k = 0; k < kept && !seen; ++k) seen = rows[k] == rows[i];
                if (!seen) rows[kept++] = rows[i];
            }
            n = kept;
            p += len;
            if (n == 1) {
                found_at(rows[0], p, first);
                return true;
            }
        }
        return false;
    }

    void up() {
        cr_at = nullptr;
        feeds = 0;
    }

    // The sequence [e, se) whose last byte ends the Escape state (`escape`) or Control; false when
    // the search must stop.
    bool sequence(const char* e, const char* se, bool escape) {
        const auto b = static_cast<std::uint8_t>(se[-1]);
        const Kind k = escape ? kind_of(am::esc_table[b]) : kind_of(am::csi_table[b]);
        switch (k) {
        case Kind::neutral: return true;
        case Kind::up: up(); return true;
        case Kind::save: use(AnsiSavedUse::save); return true;
        case Kind::restore:
            use(AnsiSavedUse::restore);
            up();
            return true;
        case Kind::stop: return false;
        case Kind::place: {
            if (escape) {
                found_at(at_home(), se, first);
                return true;
            }
            const auto len = static_cast<std::size_t>(se - e);
            const bool moves_only = am::csi_table[b] == am::Csi::position;
            AnsiCursor after;
            if (len > seq_most) return false;
            // A CSI H that places nothing does nothing (it lands or not, wherever the cursor
            // stood); a CSI J that places nothing may set the window.
            if (!ansi_cursor_placed(from, {e, len}, moves_only, after)) return moves_only;
            found_at(after, se, first);
            return true;
        }
        }
        return false;
    }

    // The end of the sequence at ESC `e` entered in state `s` (not Control), or nullptr when it
    // does not end before `end`; `escape`: it ends in the Escape state.
    const char* sequence_end(const char* e, AnsiParse s, bool& escape) const {
        const char* const limit = end - e > static_cast<std::ptrdiff_t>(seq_most) ? e + seq_most : end;
        for (const char* p = e; p < limit; ++p) {
            if (p == chain_at && s == AnsiParse::control) return chain_final + 1;
            const AnsiParse before = s;
            s = ansi_parse_step(s, static_cast<std::uint8_t>(*p));
            if (s == AnsiParse::text) {
                escape = before == AnsiParse::escape;
                return p + 1;
            }
        }
        return nullptr;
    }

    void run() {
        int sequences = 0;
        std::size_t looked_back = 0;  // bytes read back to find the states before the ESCs
        const char* p = end;  // what lies from here to `end` was read
        while (p > lo) {
            const auto* e = static_cast<const char*>(memrchr(lo, am::esc, static_cast<std::size_t>(p - lo)));
            if (!e) {
                if (lo_parse == AnsiParse::text) text(lo, p);
                return;
            }
            if (++sequences > sequences_most) return;
            // The state before it, from the last ESC "[" before it (or the view's start).
            const std::string_view before_e(lo, static_cast<std::size_t>(e - lo));
            const char* c = ansi_last_csi(before_e);
            looked_back += static_cast<std::size_t>(e - (c ? c : lo));
            if (looked_back > look_back_most) return;
            const AnsiParse before = ansi_parse_after(lo_parse, before_e);
            if (before == AnsiParse::control) {
                // An ESC among the parameters of a sequence begun before it: that sequence ends at
                // the next final byte, and is read once, here (its other ESCs then lie inside it).
                const char* q = e;
                const char* const limit = end - e > static_cast<std::ptrdiff_t>(seq_most) ? e + seq_most : end;
                while (q < limit && !am::is_final(static_cast<std::uint8_t>(*q))) {
                    if (q == chain_at) {
                        q = chain_final;
                        break;
                    }
                    ++q;
                }
                if (q == limit) return;
                chain_at = e;
                chain_final = q;
                if (q + 1 <= p) {
                    if (text(q + 1, p)) return;
                    // Where it starts is not read here: a placement or a window among them stops.
                    const Kind k = kind_of(am::csi_table[static_cast<std::uint8_t>(*q)]);
                    if (k == Kind::place || k == Kind::stop || !sequence(q, q + 1, false) || found) return;
                }
                p = e;
                continue;
            }
            bool escape = false;
            const char* se = sequence_end(e, before, escape);
            if (!se) return;
            // An ESC dropped in the Escape state before one read already: the same sequence.
            if (se <= p) {
                if (text(se, p)) return;
                if (!sequence(e, se, escape) || found) return;
            }
            p = e;
        }
    }
};

}  // namespace

bool ansi_cursor_jump(const AnsiCursor& from, std::uint64_t from_at, const AnsiJumpView& view, std::uint64_t end,
                      std::uint64_t least, AnsiJump& jump) {
    const std::uint64_t view_end = view.at + view.bytes.size();
    if (end > view_end || end < view.at || end <= from_at) return false;
    const bool inside = from_at >= view.at;
    const std::uint64_t lo_at = inside ? from_at : view.at;
    const char* const base = view.bytes.data();
    Search s{from,
             base + (lo_at - view.at),
             inside ? from.parse : view.parse,
             base + (end - view.at),
             from.win_bottom - from.win_top};
    s.jump = &jump;
    s.run();
    if (!s.found) return false;
    jump.at += lo_at;
    return jump.at >= from_at + least;
}

std::size_t ansi_jump_barrier(AnsiParse& s, std::string_view bytes) {
    const std::size_t n = bytes.size();
    AnsiParse after_r = s;
    const std::size_t r = ansi_next_final(after_r, bytes, 'r');
    std::size_t at = 0;
    for (;;) {
        AnsiParse after_j = s;
        const std::size_t j = at + ansi_next_final(after_j, bytes.substr(at, r - at), 'J');
        if (j >= r) break;
        // Only ESC "[2J", entered from outside a sequence, places without setting the window.
        const bool clear = j >= at + 3 && bytes.substr(j - 3, 3) == "\x1b[2" &&
                           ansi_parse_after(s, bytes.substr(at, j - 3 - at)) != AnsiParse::control;
        s = after_j;
        if (!clear) return j + 1;
        at = j + 1;
    }
    s = after_r;
    return r < n ? r + 1 : 0;
}

namespace {

// The next ESC in [p, end) not followed by "[" (one that may start the Escape state's own
// sequences), or nullptr.
const char* next_plain_escape(const char* p, const char* const end) {
#if defined(__SSE2__)
    const __m128i e = _mm_set1_epi8(static_cast<char>(am::esc));
    const __m128i bracket = _mm_set1_epi8('[');
    while (end - p > 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const int mask = _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(next, bracket), _mm_cmpeq_epi8(v, e)));
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (static_cast<std::uint8_t>(*p) == am::esc && (p + 1 == end || p[1] != '[')) return p;
    return nullptr;
}

}  // namespace

AnsiSavedFirst ansi_first_saved_use(AnsiParse s, std::string_view bytes) {
    const std::size_t n = bytes.size();
    AnsiSavedFirst first{AnsiSavedUse::none, n};
    const auto take = [&first](AnsiSavedUse u, std::size_t at) {
        if (at < first.at) first = {u, at};
    };
    AnsiParse a = s, b = s;
    take(AnsiSavedUse::save, ansi_next_final(a, bytes, 's'));
    take(AnsiSavedUse::restore, ansi_next_final(b, bytes, 'u'));
    // The Escape state's saves and restores: from the state given, then after each ESC that may
    // start it, up to the byte that ends it.
    const char* const begin = bytes.data();
    const char* const end = begin + n;
    const auto escape_from = [&](const char* p, AnsiParse st) {
        for (; p < end && p - begin < static_cast<std::ptrdiff_t>(first.at); ++p) {
            const AnsiParse before = st;
            st = ansi_parse_step(st, static_cast<std::uint8_t>(*p));
            if (before != AnsiParse::escape || st == AnsiParse::escape) continue;
            const Kind k = st == AnsiParse::text ? kind_of(am::esc_table[static_cast<std::uint8_t>(*p)]) : Kind::neutral;
            if (k == Kind::save) take(AnsiSavedUse::save, static_cast<std::size_t>(p - begin));
            if (k == Kind::restore) take(AnsiSavedUse::restore, static_cast<std::size_t>(p - begin));
            return;
        }
    };
    if (s == AnsiParse::escape) escape_from(begin, s);
    const char* known = begin;  // where the state is `s`
    for (const char* p = begin; (p = next_plain_escape(p, end)) && p - begin < static_cast<std::ptrdiff_t>(first.at); ++p) {
        s = ansi_parse_after(s, {known, static_cast<std::size_t>(p - known)});
        known = p;
        if (s != AnsiParse::control) escape_from(p, s);
    }
    return first;
}
