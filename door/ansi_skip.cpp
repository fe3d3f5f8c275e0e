// SPDX-License-Identifier: MIT
// Following bytes by walking only up to what a placement of the cursor does not undo (see
// door/ansi_cursor.h). Which sequences those are is read from the machine's own tables.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "door/ansi_cursor.h"
#include "door/ansi_machine.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

namespace am = ansi_machine;

// What a sequence does to the state that a placement keeps (the window and the saved position)
// and to the answers.
enum class Effect : std::uint8_t {
    cursor,          // moves the cursor at most: passed over
    place,           // lands the cursor wherever it stood, or does nothing: a jump, else passed over
    place_or_state,  // the same, or sets the window and saves (CSI J): kept if it places, else walked to
    save,            // saves the position: a placement before it needs the cursor there, unless
                     // another save after the placement comes before any restore
    restore,         // reads the saved position
    state,           // sets the window or is answered: walked to
};

constexpr Effect effect_of(am::Csi a) {
    switch (a) {
    case am::Csi::none:
    case am::Csi::up:
    case am::Csi::down:
    case am::Csi::right:
    case am::Csi::left:
    case am::Csi::clear_eol:
    case am::Csi::colours: return Effect::cursor;
    case am::Csi::position: return Effect::place;
    case am::Csi::erase: return Effect::place_or_state;
    case am::Csi::save: return Effect::save;
    case am::Csi::restore: return Effect::restore;
    case am::Csi::report:
    case am::Csi::region: return Effect::state;
    }
    return Effect::state;
}

constexpr Effect effect_of(am::Esc a) {
    switch (a) {
    case am::Esc::dropped:
    case am::Esc::control:
    case am::Esc::up:
    case am::Esc::down:
    case am::Esc::right:
    case am::Esc::home:
    case am::Esc::clear_eol: return Effect::cursor;
    case am::Esc::save: return Effect::save;
    case am::Esc::restore: return Effect::restore;
    }
    return Effect::state;
}

// The finals the scan stops at: those that do more than move the cursor.
constexpr auto watched = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = effect_of(am::csi_table[b]) != Effect::cursor;
    return t;
}();
constexpr std::size_t watched_count = [] {
    std::size_t n = 0;
    for (bool w : watched) n += w;
    return n;
}();
constexpr auto watched_bytes = [] {
    std::array<std::uint8_t, watched_count> v{};
    std::size_t n = 0;
    for (int b = 0; b < 256; ++b)
        if (watched[b]) v[n++] = static_cast<std::uint8_t>(b);
    return v;
}();
static_assert(!watched[am::esc] && !watched['['] && watched_count <= 16);

// The scan also stops at an ESC not followed by "[": only there does the Escape state last past
// one byte, and its bytes (ESC 7 among them) are read one by one. An ESC "[" enters Control.
bool escape_at(const char* p, const char* end) {
    return static_cast<std::uint8_t>(*p) == am::esc && (p + 1 == end || p[1] != '[');
}

// The watched finals as two 16-entry tables of bit sets, one by low and one by high half-byte: a
// byte is watched when its two sets meet. Each bit stands for one high half-byte, so they meet
// only for the bytes named.
struct NibbleTables {
    std::array<std::uint8_t, 16> low{}, high{};
};
constexpr NibbleTables nibble_tables = [] {
    NibbleTables t;
    int bits = 0;
    for (int h = 0; h < 16; ++h) {
        std::uint8_t bit = 0;
        for (int l = 0; l < 16; ++l) {
            if (!watched[h * 16 + l]) continue;
            if (!bit) {
                if (bits == 8) throw "watched finals span more than 8 high half-bytes";
                bit = static_cast<std::uint8_t>(1u << bits++);
            }
            t.low[l] |= bit;
        }
        t.high[h] = bit;
    }
    return t;
}();
static_assert([] {
    for (int b = 0; b < 256; ++b)
        if (((nibble_tables.low[b & 15] & nibble_tables.high[b >> 4]) != 0) != watched[b]) return false;
    return true;
}());

using Search = const char* (*)(const char* p, const char* end);

const char* search_bytes(const char* p, const char* const end) {
    for (; p < end; ++p)
        if (watched[static_cast<std::uint8_t>(*p)] || escape_at(p, end)) return p;
    return nullptr;
}

#if defined(__SSE2__)
template <std::size_t... i>
[[gnu::always_inline]] inline __m128i watched_in(__m128i v, std::index_sequence<i...>) {
    return (_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(watched_bytes[i]))) | ...);
}

// 16 bytes at a time, a comparison per watched final.
const char* search_sse2(const char* p, const char* const end) {
    while (end - p > 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        __m128i hit = _mm_andnot_si128(_mm_cmpeq_epi8(after, _mm_set1_epi8('[')),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(am::esc))));
        hit = _mm_or_si128(hit, watched_in(v, std::make_index_sequence<watched_count>{}));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
    return search_bytes(p, end);
}

// 32 bytes at a time, the finals by the half-byte tables.
[[gnu::target("avx2,bmi")]] const char* search_avx2(const char* p, const char* const end) {
    const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibble_tables.low.data())));
    const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibble_tables.high.data())));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    while (end - p > 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i sets = _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                                              _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        const auto finals = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(sets, _mm256_setzero_si256())));
        const auto escapes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(am::esc))))) &
                             ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(after, _mm256_set1_epi8('['))));
        if (const std::uint32_t mask = finals | escapes) return p + __builtin_ctz(mask);
        p += 32;
    }
    return search_sse2(p, end);
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}
#endif

Search search_for(AnsiCursorWalk w) {
#if defined(__SSE2__)
    switch (w) {
    case AnsiCursorWalk::automatic: return has_avx2() ? search_avx2 : search_sse2;
    case AnsiCursorWalk::blocks_avx2: return search_avx2;
    case AnsiCursorWalk::blocks: return search_sse2;
    case AnsiCursorWalk::bytes: return search_bytes;
    }
#endif
    (void)w;
    return search_bytes;
}

Search& search() {
    static Search chosen = search_for(AnsiCursorWalk::automatic);
    return chosen;
}

// The first byte in [p, end) that the scan stops at, or nullptr.
const char* next_watched(const char* p, const char* const end) { return search()(p, end); }

bool places_from_anywhere(const AnsiSkipFollower& f, std::string_view seq) {
    AnsiCursor a;
    return ansi_cursor_placed(f.cursor(), seq, false, a);
}

bool try_jump(AnsiSkipFollower& f, std::string_view seq, std::uint64_t to, bool moves_only) {
    AnsiCursor a;
    if (!ansi_cursor_placed(f.cursor(), seq, moves_only, a)) return false;
    f.jump(a, to);
    return true;
}

struct BufferFollower final : AnsiSkipFollower {
    AnsiCursor& c;
    std::string_view bytes;
    Text& answer;
    std::uint64_t pos = 0;
    BufferFollower(AnsiCursor& cursor, std::string_view b, Text& a) : c(cursor), bytes(b), answer(a) {}
    const AnsiCursor& cursor() const override { return c; }
    std::uint64_t at() const override { return pos; }
    bool walk_to(std::uint64_t to) override {
        pos += ansi_cursor_upto_answer(c, bytes.substr(pos, to - pos), answer);
        return answer.empty();
    }
    void jump(const AnsiCursor& n, std::uint64_t to) override {
        c = n;
        pos = to;
    }
};

}  // namespace

// Whether `seq` (from its ESC "[", entered from a state other than Control), run from the
// follower's window and saved position with the cursor elsewhere, placed the cursor: it ends alike
// from two opposite corners of the window; `a` is the state after it. A move (`moves_only`: CSI H,
// which lands or does nothing) that left the first corner placed it; one that did not is run from
// the other. Never in a window of one cell, whose corners are one.
bool ansi_cursor_placed(const AnsiCursor& base, std::string_view seq, bool moves_only, AnsiCursor& a) {
    if (base.win_left == base.win_right && base.win_top == base.win_bottom) return false;
    Text none;
    a = ansi_cursor_at(base, base.win_right, base.win_bottom);
    if (ansi_cursor_upto_answer(a, seq, none) != seq.size() || !none.empty()) return false;
    if (!moves_only || (a.cur_x == base.win_right && a.cur_y == base.win_bottom)) {
        AnsiCursor b = ansi_cursor_at(base, base.win_left, base.win_top);
        if (ansi_cursor_upto_answer(b, seq, none) != seq.size() || !none.empty() || a != b) return false;
    }
    return true;
}

void ansi_skip_force_search(AnsiCursorWalk w) { search() = search_for(w); }

AnsiSkip ansi_skip_of(const AnsiCursor& c) {
    AnsiSkip k;
    k.parse = c.parse;
    return k;
}

bool ansi_skip_walk(AnsiSkip& k, AnsiSkipFollower& f, std::uint64_t to) {
    const std::uint64_t from = f.at();
    if (to <= from) return true;
    const bool going = f.walk_to(to);
    k.walked += f.at() - from;
    return going;
}

namespace {

// A jump costs about as much as walking this many bytes: a placement nearer the follower is walked.
constexpr std::uint64_t jump_least = 64;

constexpr std::uint8_t first_save = 1, first_restore = 2;

AnsiSkipPlace& newest(AnsiSkip& k) { return k.places[(k.oldest + k.count - 1) % AnsiSkip::places_max]; }

// Brings the follower to `to`: a jump to the last placement it may stand after, then a walk.
bool resolve(AnsiSkip& k, AnsiSkipFollower& f, std::uint64_t to) {
    std::uint8_t first_after = 0;  // the first save or restore after the placement looked at
    for (int n = k.count - 1; n >= 0; --n) {
        const AnsiSkipPlace& p = k.places[(k.oldest + n) % AnsiSkip::places_max];
        if (p.first) first_after = p.first;
        if (first_after != first_save && p.saves_before) continue;
        const std::uint64_t from = f.at();
        if (p.end - from < jump_least) break;
        if (try_jump(f, {p.bytes, p.len}, p.end, !p.may_set)) {
            k.jumped += p.end - from;
            break;
        }
    }
    k.count = 0;
    k.saved_since = false;
    return ansi_skip_walk(k, f, to);
}

// What a save or a restore tells the placements passed.
void saved_used(AnsiSkip& k, Effect e) {
    if (e == Effect::save) k.saved_since = true;
    if (k.count && !newest(k).first) newest(k).first = e == Effect::save ? first_save : first_restore;
}

void add_place(AnsiSkip& k, std::string_view seq, std::uint64_t end, bool may_set) {
    if (k.count == AnsiSkip::places_max) {
        k.oldest = (k.oldest + 1) % AnsiSkip::places_max;
        --k.count;
    }
    ++k.count;
    AnsiSkipPlace& p = newest(k);
    p.end = end;
    p.may_set = may_set;
    p.saves_before = k.saved_since;
    p.first = 0;
    p.len = static_cast<std::uint8_t>(seq.size());
    std::memcpy(p.bytes, seq.data(), seq.size());
}

// The state before c, from the Text state at p, read forwards over at most a few sequences of
// the common shape (ESC "[" and parameters to a final); `params`: those of the sequence c ends, if
// it does. False when it was not found so.
bool forwards(const char* p, const char* const c, AnsiParse& before, const char*& params) {
    for (int sequences = 0; sequences < 8; ++sequences) {
        const auto* e = static_cast<const char*>(std::memchr(p, am::esc, static_cast<std::size_t>(c - p)));
        if (!e) {
            before = AnsiParse::text;
            return true;
        }
        if (e + 1 == c) {
            before = AnsiParse::escape;
            return true;
        }
        if (e[1] != '[') return false;
        const char* q = e + 2;
        while (q < c && !am::is_final(static_cast<std::uint8_t>(*q))) ++q;
        if (q == c) {
            before = AnsiParse::control;
            params = e + 2;
            return true;
        }
        p = q + 1;
    }
    return false;
}

}  // namespace

bool ansi_skip_finish(AnsiSkip& k, AnsiSkipFollower& f, std::uint64_t to) { return resolve(k, f, to); }

bool ansi_skip_scan(AnsiSkip& k, std::string_view run, std::uint64_t at, AnsiSkipFollower& f) {
    const char* const begin = run.data();
    const char* const end = begin + run.size();
    const auto offset = [&](const char* p) { return at + static_cast<std::uint64_t>(p - begin); };
    const char* known = begin;  // where the grammar's state is s
    AnsiParse s = k.parse;
    const char* search = begin;  // where the next watched byte is looked for, from `known` on
    for (;;) {
        if (search == known) {
            // Until the next ESC nothing ends a sequence.
            if (s == AnsiParse::text) {
                known = static_cast<const char*>(std::memchr(known, am::esc, static_cast<std::size_t>(end - known)));
                if (!known) {
                    known = end;
                    break;
                }
                search = known;
            }
            // The Escape state byte by byte, up to the byte that ends it.
            while (s == AnsiParse::escape && known < end) {
                const auto b = static_cast<std::uint8_t>(*known++);
                s = ansi_parse_step(s, b);
                const Effect e = effect_of(am::esc_table[b]);
                if (e == Effect::save || e == Effect::restore) saved_used(k, e);
            }
            search = known;
        }
        const char* const c = next_watched(search, end);
        if (!c) break;
        const auto b = static_cast<std::uint8_t>(*c);
        search = c + 1;
        const char* fast = nullptr;  // the parameters of the sequence c ends, when read forwards
        AnsiParse before;
        if (s != AnsiParse::text || !forwards(known, c, before, fast))
            before = ansi_parse_after(s, {known, static_cast<std::size_t>(c - known)});
        // A parameter byte: the sequence goes on, and where it started stays known.
        if (before == AnsiParse::control && !am::is_final(b)) continue;
        const char* const was_known = known;
        const AnsiParse was = s;
        s = ansi_parse_step(before, b);
        known = c + 1;
        if (before == AnsiParse::escape) {
            const Effect e = effect_of(am::esc_table[b]);
            if (e == Effect::save || e == Effect::restore) saved_used(k, e);
            continue;
        }
        if (before != AnsiParse::control) continue;
        const Effect e = effect_of(am::csi_table[b]);
        if (e == Effect::save || e == Effect::restore) {
            saved_used(k, e);
            continue;
        }
        if (e == Effect::place || e == Effect::place_or_state) {
            // Its ESC "[" lies in this run, entered from Text or Escape (so no parameters before it).
            const char* const params = fast ? fast : ansi_last_csi({begin, static_cast<std::size_t>(c - begin)});
            bool clean = params && params - 2 >= was_known;
            clean = clean && (fast || ansi_parse_after(was, {was_known, static_cast<std::size_t>(params - 2 - was_known)}) !=
                                          AnsiParse::control);
            const std::size_t length = clean ? static_cast<std::size_t>(c + 1 - (params - 2)) : 0;
            if (clean && length <= text_max) {
                const std::string_view seq(params - 2, length);
                // A CSI J is a placement only when it places from anywhere (2J): tried now, as one
                // that sets the window must be walked over. A CSI H is tried when needed.
                if (e == Effect::place) {
                    add_place(k, seq, offset(c + 1), false);
                    continue;
                }
                if (places_from_anywhere(f, seq)) {
                    add_place(k, seq, offset(c + 1), true);
                    continue;
                }
            } else if (e == Effect::place) {
                continue;
            }
        }
        if (!resolve(k, f, offset(c + 1))) return false;
    }
    k.parse = ansi_parse_after(s, {known, static_cast<std::size_t>(end - known)});
    return true;
}

std::size_t ansi_cursor_skip_upto_answer(AnsiCursor& c, std::string_view bytes, Text& answer, AnsiSkip* stats) {
    answer.clear();
    AnsiSkip k = ansi_skip_of(c);
    BufferFollower f(c, bytes, answer);
    if (ansi_skip_scan(k, bytes, 0, f)) ansi_skip_finish(k, f, bytes.size());
    if (stats) {
        stats->walked += k.walked;
        stats->jumped += k.jumped;
    }
    return static_cast<std::size_t>(f.pos);
}
