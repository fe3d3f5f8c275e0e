// SPDX-License-Identifier: MIT
// The emulator's rules for the cursor, window and saved position, as door/ansi.cpp, door/console.cpp
// and door/console_put.h apply them, without the cells. Runs of characters advance the column by
// arithmetic, control sequences that move nothing are skipped unread, and in long input the Text
// state goes 64 bytes at a time by bit masks, visiting only the bytes that move something.
#include "door/ansi_cursor.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "door/ansi_number.h"
#include "door/session.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using ansi_number::count;
using ansi_number::number;
using ansi_number::split_first;

constexpr std::uint8_t esc = 0x1B;

// --- The console's cursor rules --------------------------------------------------------------

int column(const AnsiCursor& c) { return c.cur_x - c.win_left + 1; }
int row(const AnsiCursor& c) { return c.cur_y - c.win_top + 1; }
int width(const AnsiCursor& c) { return c.win_right - c.win_left + 1; }
int height(const AnsiCursor& c) { return c.win_bottom - c.win_top + 1; }

void home(AnsiCursor& c) {
    c.cur_x = c.win_left;
    c.cur_y = c.win_top;
}

// console_set_window: refused unless it lies on the screen; a window set homes the cursor.
void set_window(AnsiCursor& c, int left, int top, int right, int bottom) {
    if (left < 1 || left > right || right > screen_cols) return;
    if (top < 1 || top > bottom || bottom > screen_rows) return;
    c.win_left = static_cast<std::uint8_t>(left);
    c.win_top = static_cast<std::uint8_t>(top);
    c.win_right = static_cast<std::uint8_t>(right);
    c.win_bottom = static_cast<std::uint8_t>(bottom);
    home(c);
}

// The emulator's move_to and console_move: dropped outside the screen or the window.
[[gnu::always_inline]] inline void move_to(AnsiCursor& c, std::int64_t col, std::int64_t r) {
    if (col < 1 || r < 1 || col > screen_cols || r > screen_rows) return;
    if (col > width(c) || r > height(c)) return;
    c.cur_x = static_cast<std::uint8_t>(c.win_left + col - 1);
    c.cur_y = static_cast<std::uint8_t>(c.win_top + r - 1);
}

// `n` characters written: the one in the window's last column sends the cursor to the start of
// the next row (the window scrolls at its bottom, the cursor staying on the bottom row).
[[gnu::always_inline]] inline void advance(AnsiCursor& c, std::size_t n) {
    const std::size_t w = static_cast<std::size_t>(width(c));
    const std::size_t x = static_cast<std::size_t>(c.cur_x - c.win_left) + n;
    if (x < w) {
        c.cur_x = static_cast<std::uint8_t>(c.cur_x + n);
        return;
    }
    c.cur_x = static_cast<std::uint8_t>(c.win_left + x % w);
    const std::size_t down = x / w;
    const std::size_t room = static_cast<std::size_t>(c.win_bottom - c.cur_y);
    c.cur_y = static_cast<std::uint8_t>(c.cur_y + (down < room ? down : room));
}

void line_feed(AnsiCursor& c) {
    if (c.cur_y < c.win_bottom) ++c.cur_y;
}

// As the emulator's tab_stop: spaces up to a column that is a multiple of 8, at most 88 of them.
void tab_stop(AnsiCursor& c) {
    int written = 0;
    do {
        advance(c, 1);
    } while (column(c) % 8 != 0 && ++written < screen_cols + 8);
}

// --- Control sequences -----------------------------------------------------------------------

void save(AnsiCursor& c) {
    c.saved_col = static_cast<std::uint8_t>(column(c));
    c.saved_row = static_cast<std::uint8_t>(row(c));
}

// CSI J: 0 and 1 clear through a temporary window and leave the window at screen rows 2 to 25
// with the cursor back at the saved place, if it lies within; 2 clears the window.
void csi_erase(AnsiCursor& c, std::string_view p) {
    switch (number(p)) {
    case 0:
    case 1:
        save(c);
        set_window(c, 1, 2, screen_cols, screen_rows);
        move_to(c, c.saved_col, c.saved_row);
        break;
    case 2:
        home(c);
        break;
    default:
        break;
    }
}

void csi_position(AnsiCursor& c, std::string_view p) {
    const auto s = split_first(p);
    std::int64_t r = number(s.before);
    std::int64_t col = s.found ? number(s.after) : 1;
    if (r < 1) r = 1;
    if (col < 1) col = 1;
    move_to(c, col, r);
}

void csi_region(AnsiCursor& c, std::string_view p) {
    const auto s = split_first(p);
    const std::int64_t top = s.found ? number(s.before) : 0;
    const std::int64_t bottom = number(s.found ? s.after : p);
    if (top + 1 < 1 || bottom + 1 > screen_rows || top > bottom) return;
    set_window(c, 1, static_cast<int>(top + 1), screen_cols, static_cast<int>(bottom + 1));
}

// What a final byte does: 0 moves nothing ('K', 'm'), 1 is the query, 2 the others.
enum class Final : std::uint8_t { none, still, query, moves };

constexpr auto final_kind = [] {
    std::array<Final, 256> t{};
    for (char b : std::string_view("ABCDHfJnrsu")) t[static_cast<std::uint8_t>(b)] = Final::moves;
    t['K'] = Final::still;
    t['m'] = Final::still;
    t['n'] = Final::query;
    return t;
}();

bool is_final(std::uint8_t b) { return final_kind[b] != Final::none; }

// Carries out a control sequence with parameters `p`; true when it was a query that is answered.
[[gnu::always_inline]] inline bool csi(AnsiCursor& c, std::uint8_t final_byte, std::string_view p, Text& answer) {
    switch (final_byte) {
    case 'A': move_to(c, column(c), row(c) - count(p)); break;
    case 'B': move_to(c, column(c), row(c) + count(p)); break;
    case 'C': move_to(c, column(c) + count(p), row(c)); break;
    case 'D': {
        const std::int64_t col = column(c) - count(p);
        if (col >= 1) move_to(c, col, row(c));
        break;
    }
    case 'H':
    case 'f': csi_position(c, p); break;
    case 'J': csi_erase(c, p); break;
    case 'r': csi_region(c, p); break;
    case 's': save(c); break;
    case 'u': move_to(c, c.saved_col, c.saved_row); break;
    case 'n':
        if (!c.answers || session.local_mode) return false;
        answer = Text("\x1b[") + signed_text(row(c)) + ";" + signed_text(column(c)) + "R";
        return true;
    default: break;
    }
    return false;
}

// --- The escape state --------------------------------------------------------------------------

// Unlisted bytes, a second ESC included, are dropped and the Escape state stays.
void escape_byte(AnsiCursor& c, std::uint8_t b) {
    switch (b) {
    case '[': c.parse = AnsiParse::control; return;
    case 'A': move_to(c, column(c), row(c) - 1); break;
    case 'B': move_to(c, column(c), row(c) + 1); break;
    case 'C': move_to(c, column(c) + 1, row(c)); break;
    case 'H': move_to(c, 1, 1); break;
    case '7': save(c); break;
    case '8': move_to(c, c.saved_col, c.saved_row); break;
    case 'K': break;
    default: return;
    }
    c.parse = AnsiParse::text;
}

// --- The text state --------------------------------------------------------------------------

// The bytes below 20h that are not characters.
enum class Ctl : std::uint8_t { character, ignore, backspace, line_feed, carriage_return, tab, form_feed, escape };
constexpr auto ctl_kind = [] {
    std::array<Ctl, 32> t{};
    t[7] = Ctl::ignore;  // BEL beeps
    t[8] = Ctl::backspace;
    t[9] = Ctl::tab;
    t[10] = Ctl::line_feed;
    t[12] = Ctl::form_feed;
    t[13] = Ctl::carriage_return;
    t[esc] = Ctl::escape;
    return t;
}();

// The first byte below 20h in [p, end), or end.
const std::uint8_t* next_control(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    const __m128i top = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p >= 0x20) ++p;
    return p;
}

// The first final byte in [p, end), or end.
const std::uint8_t* next_final(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end && !is_final(*p)) ++p;
    return p;
}

// A whole control sequence at p (ESC "[" ...) whose final lies in the bytes, as the emulator
// carries one out in place (parameters of up to 253 bytes). Returns the byte after it, or
// nullptr when it must go byte by byte; `answered` is set for an answered query.
const std::uint8_t* whole_sequence(AnsiCursor& c, const std::uint8_t* p, const std::uint8_t* end, Text& answer,
                                   bool& answered) {
    if (end - p < 3 || p[1] != '[') return nullptr;
    const std::uint8_t* const params = p + 2;
    const std::uint8_t* const limit =
        end - params > static_cast<std::ptrdiff_t>(text_max - 1) ? params + (text_max - 1) : end;
    const std::uint8_t* const q = next_final(params, limit);
    if (q == limit) return nullptr;
    const std::string_view p_text(reinterpret_cast<const char*>(params), static_cast<std::size_t>(q - params));
    if (final_kind[*q] != Final::still) answered = csi(c, *q, p_text, answer);
    return q + 1;
}

// Parameter bytes up to the next final byte, collected as the emulator does (dropped once the
// text holds 255); returns where it stopped.
const std::uint8_t* collect_run(AnsiCursor& c, const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* const q = next_final(p, end);
    Text& t = c.param_text;
    const std::size_t room = text_max - t.len;
    const std::size_t n = static_cast<std::size_t>(q - p) < room ? static_cast<std::size_t>(q - p) : room;
    std::memcpy(t.data + t.len, p, n);
    t.len = static_cast<std::uint8_t>(t.len + n);
    return q;
}

// The final byte of a sequence collected in param_text: as ansi_csi, it replaces the last
// parameter byte when the text was full.
bool control_final(AnsiCursor& c, std::uint8_t b, Text& answer) {
    Text& t = c.param_text;
    if (t.len == text_max) t.pop_back();
    const bool answered = csi(c, b, t.view(), answer);
    t.clear();
    c.parse = AnsiParse::text;
    return answered;
}

// The bytes below 20h other than ESC, in the Text state.
void text_control(AnsiCursor& c, std::uint8_t b) {
    switch (ctl_kind[b]) {
    case Ctl::character: advance(c, 1); break;
    case Ctl::ignore: break;
    case Ctl::backspace:
        if (c.cur_x > c.win_left) --c.cur_x;
        break;
    case Ctl::line_feed: line_feed(c); break;
    case Ctl::carriage_return: c.cur_x = c.win_left; break;
    case Ctl::tab: tab_stop(c); break;
    case Ctl::form_feed: home(c); break;
    case Ctl::escape: c.parse = AnsiParse::escape; break;
    }
}

#if defined(__SSE2__)
// The first byte at p that is not a digit, ':' or ';' (30h-3Bh), among the 16 from p; nullptr when
// all 16 are. Most control sequences in art have only such parameters.
const std::uint8_t* past_plain_parameters(const std::uint8_t* p) {
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x30));
    const int plain = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x0B)), v));
    const unsigned other = ~static_cast<unsigned>(plain) & 0xFFFFu;
    return other ? p + __builtin_ctz(other) : nullptr;
}
#endif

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
        b.escape |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(esc))));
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

// The 64 bytes at p in the Text state. Every ESC "[" with plain parameters is found at once: adding
// a bit at the start of each parameter run carries through the run to the byte after it, its
// final. Colour sequences, which move nothing, then count as neither characters nor events; the
// characters between events are counted, and only events (other control bytes and finals) are
// visited. Returns p + 64; or where it stopped after an answer; or an ESC whose sequence must go
// the other way.
[[gnu::always_inline]] inline const std::uint8_t* text_block_body(AnsiCursor& c, const std::uint8_t* p, Text& answer,
                                                                   bool& answered) {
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
        advance(c, static_cast<std::size_t>(__builtin_popcountll(characters & bits_between(i, e))));
        i = e + 1;
        if (!(finals >> e & 1)) {
            // Line ends are the commonest control bytes in art.
            if (p[e] == '\r') {
                c.cur_x = c.win_left;
            } else if (p[e] == '\n') {
                line_feed(c);
            } else {
                if (p[e] == esc) return p + e;
                text_control(c, p[e]);
            }
            continue;
        }
        const unsigned params = 63 - static_cast<unsigned>(__builtin_clzll(starts & bits_between(0, e + 1)));
        const Final kind = final_kind[p[e]];
        if (kind == Final::none) return p + params - 2;
        if (kind == Final::still) continue;
        const std::string_view view(reinterpret_cast<const char*>(p + params), e - params);
        if (p[e] == 'C') {
            // The commonest move in art, kept out of the call.
            move_to(c, column(c) + count(view), row(c));
            continue;
        }
        answered = csi(c, p[e], view, answer);
        if (answered) return p + i;
    }
    advance(c, static_cast<std::size_t>(__builtin_popcountll(characters & bits_between(i, 64))));
    return p + 64;
}

// The same with the processor's population count, trailing zero count and wider
// vector forms where it has them (the baseline has no population count: the compiler's fallback
// costs a third of the speed). Both are the one body above.
[[gnu::target("popcnt,bmi,avx2")]] const std::uint8_t* text_block_fast(AnsiCursor& c, const std::uint8_t* p,
                                                                       Text& answer, bool& answered) {
    return text_block_body(c, p, answer, answered);
}

const std::uint8_t* text_block_baseline(AnsiCursor& c, const std::uint8_t* p, Text& answer, bool& answered) {
    return text_block_body(c, p, answer, answered);
}

using TextBlock = const std::uint8_t* (*)(AnsiCursor&, const std::uint8_t*, Text&, bool&);
TextBlock pick_text_block() {
    __builtin_cpu_init();
    const bool fast =
        __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("avx2");
    return fast ? text_block_fast : text_block_baseline;
}
#endif

// Text runs and the control sequences between them, in the Text state, up to the end, an answer
// or a state change; returns where it stopped.
const std::uint8_t* text_state(AnsiCursor& c, const std::uint8_t* p, const std::uint8_t* const end, Text& answer,
                               bool& answered) {
#if defined(__SSE2__)
    static const TextBlock text_block = pick_text_block();
#endif
    for (;;) {
#if defined(__SSE2__)
        if (end - p >= 64) {
            const std::uint8_t* const stop = text_block(c, p, answer, answered);
            if (answered) return stop;
            if (stop != p) {
                // A whole block, or an ESC the next block starts with (its sequence ran past
                // this one); an ESC at the block's start that it cannot take goes the way below.
                p = stop;
                continue;
            }
        } else
#endif
        {
            const std::uint8_t* q = next_control(p, end);
            if (q != p) advance(c, static_cast<std::size_t>(q - p));
            p = q;
            if (p == end) return p;
            if (*p != esc) {
                text_control(c, *p++);
                continue;
            }
        }
#if defined(__SSE2__)
        // ESC "[" with its final among the next 16 bytes, found without a loop.
        if (end - p >= 18 && p[1] == '[') {
            if (const std::uint8_t* f = past_plain_parameters(p + 2)) {
                const Final kind = final_kind[*f];
                if (kind == Final::still) {
                    p = f + 1;
                    continue;
                }
                if (kind != Final::none) {
                    answered = csi(c, *f, std::string_view(reinterpret_cast<const char*>(p + 2),
                                                           static_cast<std::size_t>(f - (p + 2))),
                                   answer);
                    p = f + 1;
                    if (answered) return p;
                    continue;
                }
            }
        }
#endif
        if (const std::uint8_t* next = whole_sequence(c, p, end, answer, answered)) {
            p = next;
            if (answered) return p;
            continue;
        }
        c.parse = AnsiParse::escape;
        return p + 1;
    }
}

std::size_t feed(AnsiCursor& c, std::string_view bytes, Text& answer) {
    const auto* const begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* p = begin;
    const auto* const end = p + bytes.size();
    bool answered = false;
    while (p < end && !answered) {
        switch (c.parse) {
        case AnsiParse::text:
            p = text_state(c, p, end, answer, answered);
            break;
        case AnsiParse::escape:
            escape_byte(c, *p++);
            break;
        case AnsiParse::control:
            p = collect_run(c, p, end);
            if (p != end) answered = control_final(c, *p++, answer);
            break;
        }
    }
    return static_cast<std::size_t>(p - begin);
}

}  // namespace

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
    c.answers = st.answer == AnsiAnswer::to_caller;
    c.param_text = st.param_text;
    return c;
}

std::size_t ansi_cursor_upto_answer(AnsiCursor& c, std::string_view bytes, Text& answer) {
    answer.clear();
    return feed(c, bytes, answer);
}

int ansi_cursor_column(const AnsiCursor& c) { return column(c); }
int ansi_cursor_row(const AnsiCursor& c) { return row(c); }
AnsiParse ansi_cursor_parse(const AnsiCursor& c) { return c.parse; }
