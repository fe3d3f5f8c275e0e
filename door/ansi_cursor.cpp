// SPDX-License-Identifier: MIT
// The tracker's sink and its fast path: in long input the Text state goes 64 bytes at a time by
// bit masks, counting the characters between the bytes that do something and handing only those
// to the machine's actions.
#include "door/ansi_cursor.h"

#include <cstdint>
#include <string_view>

#include "door/ansi_machine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

namespace am = ansi_machine;

struct CursorSink;
using TextBlock = const std::uint8_t* (*)(CursorSink& s, const std::uint8_t* p);
TextBlock& text_block();  // nullptr: no block walk

struct CursorSink {
    AnsiCursor& c;
    Text& held;
    bool stop = false;

    static constexpr bool keeps_colours = false;
    AnsiCursor& place() { return c; }
    AnsiCursor& state() { return c; }
    AnsiParse parse() const { return c.parse; }
    void enter(AnsiParse s) { c.parse = s; }
    void cells(const std::uint8_t*, std::size_t) {}
    std::size_t row_run(const std::uint8_t* p, std::size_t most) {
        std::size_t k = 1;
        while (k < most && p[k] >= 0x20) ++k;
        return k;
    }
    void scroll() {}
    void bell() {}
    void changed() {}
    void clear_window() {}
    void clear_eol() {}
    void black_background() {}
    void save_attr() {}
    void restore_attr() {}
    bool set_window(int left, int top, int right, int bottom) { return am::set_window(c, left, top, right, bottom); }
    std::uint32_t colours() const { return 0; }
    bool colour_byte_known() const { return false; }
    std::uint8_t colour_byte() const { return 0; }
    void set_colours(std::uint32_t) {}
    void answer(int row, int column) {
        if (!c.answer || !c.answer->takes()) return;
        held = ansi_position_answer(row, column);
        stop = true;
    }
    bool stopped() const { return stop; }
    const std::uint8_t* text(const std::uint8_t* p, const std::uint8_t* end);
    const std::uint8_t* sequence_at_block_start(const std::uint8_t* p);
};

#if defined(__SSE2__)
// 64 bytes classified at once, one bit per byte: the bytes below 20h, the bytes 30h-3Bh (a
// control sequence's plain parameters), ESC, "[" and "m" (the commonest final).
struct Block {
    std::uint64_t control = 0, plain = 0, escape = 0, bracket = 0, colour = 0;
};

[[gnu::always_inline]] inline Block block_at(const std::uint8_t* p) {
    Block b;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto bits = [k](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
        };
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(0x30));
        b.control |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
        b.plain |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(0x0B)), d));
        b.escape |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(am::esc))));
        b.bracket |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('[')));
        b.colour |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('m')));
    }
    return b;
}

// Bits from..to-1.
std::uint64_t bits_between(unsigned from, unsigned to) {
    const std::uint64_t below_to = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
    const std::uint64_t below_from = from >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << from) - 1;
    return below_to & ~below_from;
}

// The first byte at p that is not a digit, ':' or ';' (30h-3Bh), among the 16 from p; nullptr when
// all 16 are. Most control sequences in art have only such parameters.
const std::uint8_t* past_plain_parameters(const std::uint8_t* p) {
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x30));
    const int plain = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x0B)), v));
    const unsigned other = ~static_cast<unsigned>(plain) & 0xFFFFu;
    return other ? p + __builtin_ctz(other) : nullptr;
}

// Colour sequences need not be visited: this sink keeps no colours, so "m" does nothing here.
static_assert(!CursorSink::keeps_colours);
static_assert(am::csi_table['m'] == am::Csi::colours);

// The 64 bytes at p in the Text state. Every ESC "[" with plain parameters is found at once: adding
// a bit at the start of each parameter run carries through the run to the byte after it, its
// final. Colour sequences then count as neither characters nor events; the characters between
// events are counted, and only events (other control bytes and finals) are handed to the machine.
// Returns p + 64; or where it stopped after an answer; or an ESC whose sequence must go the other
// way.
[[gnu::always_inline]] inline const std::uint8_t* text_block_body(CursorSink& s, const std::uint8_t* p) {
    const Block b = block_at(p);
    const std::uint64_t starts = (b.escape & b.bracket >> 1) << 2;  // after each ESC "["
    const std::uint64_t runs = (b.plain + starts) ^ b.plain;      // parameters and finals
    const std::uint64_t finals = runs & ~b.plain;
    std::uint64_t sequences = runs | starts >> 1 | starts >> 2;
    if (__builtin_popcountll(finals) != __builtin_popcountll(starts)) {
        // The last sequence runs past the block: its ESC is where the walk stops.
        const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(starts)) - 2;
        sequences &= bits_between(0, last);
    }
    const std::uint64_t characters = ~(sequences | b.control);
    std::uint64_t events = (b.control & ~sequences) | (finals & ~b.colour);
    unsigned i = 0;
    while (events) {
        const unsigned e = static_cast<unsigned>(__builtin_ctzll(events));
        events &= events - 1;
        am::characters(s, p, static_cast<std::size_t>(__builtin_popcountll(characters & bits_between(i, e))));
        i = e + 1;
        if (!(finals >> e & 1)) {
            if (p[e] == am::esc) return p + e;
            am::text_byte(s, am::emulator_bytes, p + e);
            continue;
        }
        const unsigned params = 63 - static_cast<unsigned>(__builtin_clzll(starts & bits_between(0, e + 1)));
        const am::Csi action = am::csi_table[p[e]];
        if (action == am::Csi::none) return p + params - 2;
        am::csi(s, action, am::TextParams{std::string_view(reinterpret_cast<const char*>(p + params), e - params)});
        if (s.stopped()) return p + i;
    }
    am::characters(s, p, static_cast<std::size_t>(__builtin_popcountll(characters & bits_between(i, 64))));
    return p + 64;
}

// The same with the processor's population count, trailing zero count and wider vector forms
// where it has them (the baseline has no population count: the compiler's fallback costs a third
// of the speed). Both are the one body above.
[[gnu::target("popcnt,bmi,avx2")]] const std::uint8_t* text_block_avx2(CursorSink& s, const std::uint8_t* p) {
    return text_block_body(s, p);
}

const std::uint8_t* text_block_baseline(CursorSink& s, const std::uint8_t* p) { return text_block_body(s, p); }

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("avx2");
}

TextBlock pick(AnsiCursorWalk w) {
    switch (w) {
    case AnsiCursorWalk::automatic: return has_avx2() ? text_block_avx2 : text_block_baseline;
    case AnsiCursorWalk::blocks_avx2: return text_block_avx2;
    case AnsiCursorWalk::blocks: return text_block_baseline;
    case AnsiCursorWalk::bytes: return nullptr;
    }
    return nullptr;
}
#endif

TextBlock& text_block() {
#if defined(__SSE2__)
    static TextBlock chosen = pick(AnsiCursorWalk::automatic);
#else
    static TextBlock chosen = nullptr;
#endif
    return chosen;
}

// ESC "[" at p (64 bytes at hand) with plain parameters and its final among the next 16 bytes:
// carried out, and the byte after it returned; nullptr when the machine must take it.
const std::uint8_t* CursorSink::sequence_at_block_start(const std::uint8_t* p) {
#if defined(__SSE2__)
    if (p[1] != '[') return nullptr;
    const std::uint8_t* const f = past_plain_parameters(p + 2);
    if (!f || am::csi_table[*f] == am::Csi::none) return nullptr;
    am::csi(*this, am::csi_table[*f],
            am::TextParams{std::string_view(reinterpret_cast<const char*>(p + 2), static_cast<std::size_t>(f - (p + 2)))});
    return f + 1;
#else
    (void)p;
    return nullptr;
#endif
}

// Text runs and the control sequences within them, up to the end, an answer or an ESC that the
// machine must take.
const std::uint8_t* CursorSink::text(const std::uint8_t* p, const std::uint8_t* const end) {
    if (const TextBlock walk = text_block()) {
        while (end - p >= 64) {
            const std::uint8_t* next = walk(*this, p);
            if (stopped()) return next;
            // An ESC at the block's start that it cannot take: a sequence that runs past the
            // block, found here when its final lies in the next 16 bytes, else the machine's.
            if (next == p) {
                next = sequence_at_block_start(p);
                if (!next) return p;
                if (stopped()) return next;
            }
            p = next;
        }
    }
    return am::text_run(*this, am::emulator_bytes, p, end);
}

}  // namespace

bool ansi_cursor_force_walk(AnsiCursorWalk w) {
#if defined(__SSE2__)
    if ((w == AnsiCursorWalk::blocks_avx2 && !has_avx2())) return false;
    ansi_skip_force_search(w);
    text_block() = pick(w);
    return true;
#else
    ansi_skip_force_search(w);
    return w == AnsiCursorWalk::automatic || w == AnsiCursorWalk::bytes;
#endif
}

AnsiCursor ansi_cursor_of(const AnsiState& st) {
    const ConsoleModel& m = *st.screen;
    AnsiCursor c;
    c.parse = ansi_parse_state(st);
    c.cur_x = m.cur_x;
    c.cur_y = m.cur_y;
    c.win_left = m.win_left;
    c.win_top = m.win_top;
    c.win_right = m.win_right;
    c.win_bottom = m.win_bottom;
    c.saved_col = st.saved_col;
    c.saved_row = st.saved_row;
    c.answer = st.answer;
    c.param_text = st.param_text;
    return c;
}

AnsiCursor ansi_cursor_at(const AnsiCursor& base, std::uint8_t x, std::uint8_t y) {
    AnsiCursor c = base;
    c.parse = AnsiParse::text;
    c.param_text.clear();
    c.cur_x = x;
    c.cur_y = y;
    return c;
}

std::size_t ansi_cursor_upto_answer(AnsiCursor& c, std::string_view bytes, Text& answer) {
    answer.clear();
    CursorSink s{c, answer};
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return am::feed(s, p, p + bytes.size());
}

int ansi_cursor_column(const AnsiCursor& c) { return am::column(c); }
int ansi_cursor_row(const AnsiCursor& c) { return am::row(c); }
AnsiParse ansi_cursor_parse(const AnsiCursor& c) { return c.parse; }
