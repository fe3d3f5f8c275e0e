// SPDX-License-Identifier: MIT
// The ANSI machine: the grammar the emulator reads (Text, Escape and Control states, parameter
// collection, the final bytes), the console's cursor rules (wrap, scroll, BS, CR, LF, FF, TAB, the
// text window) and what every sequence does, each written once here. It runs over a sink given as
// a template parameter, so that calls stay inline:
//   - the cell sink (door/ansi.cpp) draws on a console model, colours included;
//   - the cursor sink (door/ansi_cursor.cpp) draws nothing and keeps only the cursor, the window,
//     the saved position and the answers.
// Fast paths (runs of characters, whole control sequences read as numbers, the tracker's block
// walk) only read faster: they end in the same actions below.
//
// A sink provides (door/ansi.cpp and door/ansi_cursor.cpp; plain console output uses the model's
// part of the cell sink, door/console_put.h, for text_run alone):
//   place()                 the cursor and window: members cur_x, cur_y, win_left, win_top,
//                           win_right, win_bottom (screen coordinates), as ConsoleModel has them
//   state()                 saved_col, saved_row and param_text
//   parse(), enter(s)       the parse state
//   cells(p, k)             k characters at the cursor, all in its row (nothing for the cursor sink)
//   row_run(p, most)        the same for the bytes from p (p[0] a character) up to the first below
//                           20h, at most `most`; returns how many. A sink may take a third
//                           argument, how many bytes from p may be read (at least `most`), to
//                           read ahead of the run
//   scroll()                the window up one row (the cursor on its bottom row)
//   bell(), clear_window(), clear_eol(), black_background(), save_attr(), restore_attr()
//   changed()               the place changed (views repaint)
//   keeps_colours, colours(), set_colours(c)   whether it keeps colours; the packed colours
//   colour_byte_known(), colour_byte()          the same as one byte, when they fit one
//   set_colour_byte(b)      set_colours(unpack_byte(b)), for colours that fit a byte
//   answer(row, col)        a position query: the sink sends the answer or holds it
//   stopped()               an answer is held and the run must stop
//   set_window(l, t, r, b)  the console's window operation (refused off the screen)
//   text(p, end)            Text-state bytes up to the end or an ESC: text_run, or a faster
//                           walk that ends in the same actions
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/ansi_number.h"
#include "door/console.h"
#include "door/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The emulator's parse state.
enum class AnsiParse : std::uint8_t { text, escape, control };

namespace ansi_machine {

constexpr std::uint8_t esc = 0x1B;

// ---- The bytes of the Text state ------------------------------------------------------------
//
// Every byte from 20h up is a character. Below it, the console's plain output takes BEL, BS, LF
// and CR; the emulator takes TAB, FF and ESC itself; the rest are characters.
enum class Byte : std::uint8_t { character, bell, backspace, line_feed, carriage_return, tab, form_feed, escape };
constexpr int byte_kinds = 8;

struct ByteRule {
    std::uint8_t byte;
    Byte kind;
    bool console;  // plain console output takes it too (otherwise it is a character there)
};
constexpr ByteRule byte_rules[] = {
    {7, Byte::bell, true},       {8, Byte::backspace, true},  {10, Byte::line_feed, true},
    {13, Byte::carriage_return, true}, {9, Byte::tab, false}, {12, Byte::form_feed, false},
    {esc, Byte::escape, false},
};

struct ByteTable {
    Byte of[32] = {};
};
// `plain`: as plain console output reads them.
constexpr ByteTable byte_table(bool plain) {
    ByteTable t;
    for (const ByteRule& r : byte_rules)
        if (r.console || !plain) t.of[r.byte] = r.kind;
    return t;
}
constexpr ByteTable emulator_bytes = byte_table(false);
constexpr ByteTable console_bytes = byte_table(true);

constexpr Byte kind_of(const ByteTable& t, std::uint8_t b) { return b < 0x20 ? t.of[b] : Byte::character; }

// ---- The Escape state -----------------------------------------------------------------------

enum class Esc : std::uint8_t { dropped, control, up, down, right, home, clear_eol, save, restore };
struct EscRule {
    std::uint8_t byte;
    Esc action;
};
// Every other byte, a second ESC included, is dropped and the Escape state stays.
constexpr EscRule esc_rules[] = {
    {'[', Esc::control}, {'A', Esc::up},        {'B', Esc::down}, {'C', Esc::right},
    {'H', Esc::home},    {'K', Esc::clear_eol}, {'7', Esc::save}, {'8', Esc::restore},
};
constexpr auto esc_table = [] {
    std::array<Esc, 256> t{};
    for (const EscRule& r : esc_rules) t[r.byte] = r.action;
    return t;
}();

// ---- Control sequences ----------------------------------------------------------------------

enum class Csi : std::uint8_t { none, up, down, right, left, position, erase, clear_eol, colours, report, region, save, restore };
struct CsiRule {
    std::uint8_t final_byte;
    Csi action;
};
// A control sequence ends on these final bytes and nothing else.
constexpr CsiRule csi_rules[] = {
    {'A', Csi::up},       {'B', Csi::down},     {'C', Csi::right},   {'D', Csi::left},   {'H', Csi::position},
    {'f', Csi::position}, {'J', Csi::erase},    {'K', Csi::clear_eol}, {'m', Csi::colours}, {'n', Csi::report},
    {'r', Csi::region},   {'s', Csi::save},     {'u', Csi::restore},
};
constexpr auto csi_table = [] {
    std::array<Csi, 256> t{};
    for (const CsiRule& r : csi_rules) t[r.final_byte] = r.action;
    return t;
}();
constexpr bool is_final(std::uint8_t b) { return csi_table[b] != Csi::none; }

// The grammar alone: the state after byte `b` in state `s`.
constexpr AnsiParse next_state(AnsiParse s, std::uint8_t b) {
    switch (s) {
    case AnsiParse::text: return kind_of(emulator_bytes, b) == Byte::escape ? AnsiParse::escape : AnsiParse::text;
    case AnsiParse::escape:
        switch (esc_table[b]) {
        case Esc::dropped: return AnsiParse::escape;
        case Esc::control: return AnsiParse::control;
        default: return AnsiParse::text;
        }
    case AnsiParse::control: return is_final(b) ? AnsiParse::text : AnsiParse::control;
    }
    return s;
}

// The same as one lookup, for scanners that only follow the grammar.
constexpr auto transitions = [] {
    std::array<std::array<AnsiParse, 256>, 3> t{};
    for (int s = 0; s < 3; ++s)
        for (int b = 0; b < 256; ++b) t[s][b] = next_state(static_cast<AnsiParse>(s), static_cast<std::uint8_t>(b));
    return t;
}();

// ---- Colours: the fields of "m" ---------------------------------------------------------------
//
// The emulator's colours packed in one word: foreground in bits 0-7, background in 8-15, bold in
// bit 16.
constexpr std::uint32_t pack_colours(std::uint8_t fore, std::uint8_t back, bool bold) {
    return fore | static_cast<std::uint32_t>(back) << 8 | static_cast<std::uint32_t>(bold) << 16;
}

// ANSI colour digit -> PC colour, for foregrounds 30-37 and backgrounds 40-47 alike.
constexpr std::uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int keep = -1;
constexpr int digit = -2;  // the PC colour of the field's last digit
struct SgrRule {
    std::uint8_t first, last;
    int bold, fore, back;          // keep, a value, or digit
    bool white_to_black = false;   // then a foreground of 7 becomes 0
};
// Every other field does nothing.
constexpr SgrRule sgr_rules[] = {
    {0, 0, 0, 7, 0},
    {1, 1, 1, keep, keep},
    {2, 2, 0, keep, keep},
    {4, 4, 0, 1, keep},
    {7, 7, keep, keep, 7, true},
    {30, 37, keep, digit, keep},
    {40, 47, keep, keep, digit},
};

// A field as data on the packed word: kept through `keep`, or-ed with `set`, so a field is applied
// without a branch.
struct SgrEffect {
    std::uint32_t keep = ~0u, set = 0;
    std::uint32_t white_to_black = 0;
};
constexpr std::size_t sgr_nothing = 255;  // the entry of every field the rules do not name
constexpr auto sgr_effects = [] {
    std::array<SgrEffect, sgr_nothing + 1> t{};
    for (const SgrRule& r : sgr_rules) {
        for (int v = r.first; v <= r.last; ++v) {
            SgrEffect e;
            const auto value = [&](int x) { return static_cast<std::uint32_t>(x == digit ? pc_colour[v % 10] : x); };
            if (r.fore != keep) e.keep &= ~0xFFu, e.set |= value(r.fore);
            if (r.back != keep) e.keep &= ~0xFF00u, e.set |= value(r.back) << 8;
            if (r.bold != keep) e.keep &= ~0x10000u, e.set |= value(r.bold) << 16;
            e.white_to_black = r.white_to_black ? 1 : 0;
            t[static_cast<std::size_t>(v)] = e;
        }
    }
    return t;
}();
static_assert([] {
    for (const SgrRule& r : sgr_rules)
        if (r.last >= sgr_nothing || r.first > r.last) return false;
    return true;
}());

constexpr std::uint32_t apply_effect(std::uint32_t c, const SgrEffect& e) {
    c = (c & e.keep) | e.set;
    c &= ~((e.white_to_black & static_cast<std::uint32_t>((c & 0xFF) == 7)) * 0xFFu);
    return c | (c >> 16 & 1) << 3;  // the bright bit stays in the foreground once set
}

[[gnu::always_inline]] constexpr std::uint32_t apply_sgr(std::uint32_t c, std::int32_t field) {
    const auto v = static_cast<std::uint32_t>(field);
    return apply_effect(c, sgr_effects[v < sgr_nothing ? v : sgr_nothing]);
}

// The same as a transition table, computed from the effects above: colours whose foreground is
// at most 15 and background at most 7 (all an emulator ever holds) fit one byte, foreground in
// bits 0-3, background in 4-6 and bold in 7, and a field moves that byte by one lookup.
constexpr std::uint32_t unpack_byte(std::uint8_t b) { return pack_colours(b & 15, b >> 4 & 7, b >> 7); }
constexpr std::uint8_t pack_byte(std::uint32_t c) {
    return static_cast<std::uint8_t>((c & 15) | (c >> 8 & 7) << 4 | (c >> 16 & 1) << 7);
}
constexpr bool fits_byte(std::uint32_t c) { return (c & 0xFF) <= 15 && (c >> 8 & 0xFF) <= 7; }

constexpr int sgr_kinds_max = 32;
struct SgrTable {
    std::uint8_t kind_of[sgr_nothing + 1] = {};  // field -> its kind of effect (same effect, same kind)
    std::uint8_t next[sgr_kinds_max][256] = {};  // [kind][colour byte]
    int kinds = 0;
};
constexpr SgrTable sgr_table_of() {
    SgrTable t;
    std::size_t first_of[sgr_kinds_max] = {};
    // The field that does nothing first, as kind 0; then 0, 1, 2, ...
    for (std::size_t k = 0; k <= sgr_nothing; ++k) {
        const std::size_t v = k == 0 ? sgr_nothing : k - 1;
        const SgrEffect& e = sgr_effects[v];
        int kind = -1;
        for (int j = 0; j < t.kinds; ++j) {
            const SgrEffect& o = sgr_effects[first_of[j]];
            if (o.keep == e.keep && o.set == e.set && o.white_to_black == e.white_to_black) kind = j;
        }
        if (kind < 0) {
            if (t.kinds == sgr_kinds_max) throw "more kinds of colour field than sgr_kinds_max";
            kind = t.kinds++;
            first_of[kind] = v;
            for (int b = 0; b < 256; ++b)
                t.next[kind][b] = pack_byte(apply_effect(unpack_byte(static_cast<std::uint8_t>(b)), e));
        }
        t.kind_of[v] = static_cast<std::uint8_t>(kind);
    }
    return t;
}
constexpr SgrTable sgr_table = sgr_table_of();

[[gnu::always_inline]] inline std::uint8_t apply_sgr_byte(std::uint8_t c, std::int32_t field) {
    const auto v = static_cast<std::uint32_t>(field);
    return sgr_table.next[sgr_table.kind_of[v < sgr_nothing ? v : sgr_nothing]][c];
}

// ---- Parameters ---------------------------------------------------------------------------------
//
// P, the parameter text without its final byte, read two ways with one meaning: as text (any
// bytes) and, in the fast path, as numbers already read (digits and ";" only, at most nine digits
// a field).

struct TextParams {
    std::string_view p;
    std::int32_t whole() const { return ansi_number::number(p); }
    // The text before the first ";" and after it (to the end of P).
    bool has_split() const { return p.find(';') != std::string_view::npos; }
    std::int32_t before_split() const { return ansi_number::number(ansi_number::split_first(p).before); }
    std::int32_t after_split() const { return ansi_number::number(ansi_number::split_first(p).after); }
    // The colours `c` after every field applied in order.
    std::uint32_t colours_after(std::uint32_t c) const;
    // Each field between ";" as a number.
    template <class F>
    void fields(F&& f) const {
        std::size_t start = 0;
        std::int32_t v = 0;
        bool plain = true;  // up to nine digits: read here; anything else by the shared reading
        for (std::size_t i = 0; i <= p.size(); ++i) {
            if (i == p.size() || p[i] == ';') {
                f(plain ? v : read_number(p.substr(start, i - start)));
                start = i + 1;
                v = 0;
                plain = true;
                continue;
            }
            const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
            if (d > 9 || i - start >= 9) {
                plain = false;
            } else {
                v = v * 10 + static_cast<std::int32_t>(d);
            }
        }
    }
};

inline std::uint32_t TextParams::colours_after(std::uint32_t c) const {
    fields([&c](std::int32_t v) { c = apply_sgr(c, v); });
    return c;
}

// Every colour byte and field: the table and the effects agree.
static_assert([] {
    for (int b = 0; b < 256; ++b)
        for (std::int32_t v : {0, 1, 2, 3, 4, 5, 7, 8, 22, 30, 33, 37, 38, 39, 40, 44, 47, 49, 90, 107, 254, 255, 256})
            if (unpack_byte(sgr_table.next[sgr_table.kind_of[v < 255 ? v : 255]][b]) !=
                apply_sgr(unpack_byte(static_cast<std::uint8_t>(b)), v))
                return false;
    return true;
}());

constexpr int plain_fields_max = 16;  // 16 fields of 9 digits fit param_text with room to spare

struct FieldParams {
    std::int32_t v[plain_fields_max];
    int n = 0;  // at least 1 once read: an empty P is one empty field
    // A text with a ";" does not read as one number: 0.
    std::int32_t whole() const { return n == 1 ? v[0] : 0; }
    bool has_split() const { return n > 1; }
    std::int32_t before_split() const { return v[0]; }
    std::int32_t after_split() const { return n == 2 ? v[1] : 0; }
    // The colour byte after the fields, worked out as they were read from the sink's colours
    // (when those fit a byte).
    bool byte_known = false;
    std::uint8_t colour_byte = 0;
    std::uint32_t colours_after(std::uint32_t c) const {
        if (byte_known) return unpack_byte(colour_byte);
        for (int i = 0; i < n; ++i) c = apply_sgr(c, v[i]);
        return c;
    }
};

// ---- The console's cursor rules (on any place) -------------------------------------------------

template <class P> int column(const P& c) { return c.cur_x - c.win_left + 1; }
template <class P> int row(const P& c) { return c.cur_y - c.win_top + 1; }

template <class P> void home(P& c) {
    c.cur_x = c.win_left;
    c.cur_y = c.win_top;
}

// Refused, with no change, unless it lies on the screen; a window set homes the cursor.
template <class P> bool set_window(P& c, int left, int top, int right, int bottom) {
    if (left < 1 || left > right || right > screen_cols) return false;
    if (top < 1 || top > bottom || bottom > screen_rows) return false;
    c.win_left = static_cast<std::uint8_t>(left);
    c.win_top = static_cast<std::uint8_t>(top);
    c.win_right = static_cast<std::uint8_t>(right);
    c.win_bottom = static_cast<std::uint8_t>(bottom);
    home(c);
    return true;
}

// No effect outside the window (positions from 1 within it).
template <class P> bool move_within(P& c, std::int64_t col, std::int64_t r) {
    if (col < 1 || r < 1) return false;
    if (col > c.win_right - c.win_left + 1 || r > c.win_bottom - c.win_top + 1) return false;
    c.cur_x = static_cast<std::uint8_t>(c.win_left + col - 1);
    c.cur_y = static_cast<std::uint8_t>(c.win_top + r - 1);
    return true;
}

template <class P> bool back_space(P& c) {
    if (c.cur_x <= c.win_left) return false;
    --c.cur_x;
    return true;
}

template <class P> void carriage_return(P& c) { c.cur_x = c.win_left; }

// Down a row; false on the window's bottom row, where the window scrolls instead.
template <class P> bool down_a_row(P& c) {
    if (c.cur_y >= c.win_bottom) return false;
    ++c.cur_y;
    return true;
}

// ---- Actions --------------------------------------------------------------------------------------

template <class S> void line_feed(S& s) {
    if (!down_a_row(s.place())) s.scroll();
}

// `n` characters at the cursor, a row's piece at a time: the one in the window's last column sends
// the cursor to the start of the next row at once.
template <class S> [[gnu::always_inline]] inline void advance(S& s, std::size_t k, std::size_t room) {
    auto& c = s.place();
    if (k == room) {
        carriage_return(c);
        line_feed(s);
    } else {
        c.cur_x = static_cast<std::uint8_t>(c.cur_x + k);
    }
}

template <class S> std::size_t room_in_row(S& s) {
    return static_cast<std::size_t>(s.place().win_right - s.place().cur_x + 1);
}

template <class S> [[gnu::always_inline]] inline void characters(S& s, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const std::size_t room = room_in_row(s);
        const std::size_t k = n < room ? n : room;
        s.cells(p, k);
        p += k;
        n -= k;
        advance(s, k, room);
    }
}

// Spaces up to the next column that is a multiple of 8 (8, 16, ... 80), at least one. The cap only
// matters in a window narrower than 8 columns, where no such column exists.
template <class S> void tab(S& s) {
    static constexpr std::uint8_t space = ' ';
    int written = 0;
    do {
        characters(s, &space, 1);
    } while (column(s.place()) % 8 != 0 && ++written < screen_cols + 8);
}

// A byte of the Text state other than ESC, as table `t` reads it.
template <class S> void text_byte(S& s, const ByteTable& t, const std::uint8_t* p) {
    auto& c = s.place();
    switch (kind_of(t, *p)) {
    case Byte::character: characters(s, p, 1); break;
    case Byte::bell: s.bell(); break;
    case Byte::backspace:
        if (back_space(c)) s.changed();
        break;
    case Byte::line_feed: line_feed(s); break;
    case Byte::carriage_return: carriage_return(c); break;
    case Byte::tab: tab(s); break;
    case Byte::form_feed:
        s.clear_window();
        home(c);
        break;
    case Byte::escape: break;  // ends the run: the caller takes it
    }
}

// The first byte below 20h in [p, end), or end.
inline const std::uint8_t* next_control(const std::uint8_t* p, const std::uint8_t* end) {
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

// Text-state bytes up to the end or the first ESC (which it does not take; with `t` the
// console's table, ESC is a character), runs of characters at once.
template <class S>
[[gnu::always_inline]] inline const std::uint8_t* text_run(S& s, const ByteTable& t, const std::uint8_t* p,
                                                           const std::uint8_t* end) {
    while (p < end) {
        if (*p >= 0x20) {
            // Characters, up to the row's end: row_run stores them as it finds where they end.
            const std::size_t room = room_in_row(s);
            const std::size_t left = static_cast<std::size_t>(end - p);
            const std::size_t most = left < room ? left : room;
            std::size_t k;
            if constexpr (requires { s.row_run(p, most, left); })
                k = s.row_run(p, most, left);
            else
                k = s.row_run(p, most);
            p += k;
            advance(s, k, room);
            continue;
        }
        if (kind_of(t, *p) == Byte::escape) break;
        text_byte(s, t, p++);
    }
    return p;
}

// Cursor set within the window from a sequence's numbers, which may lie far outside the screen:
// those are outside every window and dropped before they could overflow.
template <class S> void move_to(S& s, std::int64_t col, std::int64_t r) {
    if (col < 1 || r < 1 || col > screen_cols || r > screen_rows) return;
    if (move_within(s.place(), col, r)) s.changed();
}

template <class S> void save_position(S& s) {
    s.state().saved_col = static_cast<std::uint8_t>(column(s.place()));
    s.state().saved_row = static_cast<std::uint8_t>(row(s.place()));
}

template <class S> void escape_byte(S& s, std::uint8_t b) {
    auto& c = s.place();
    switch (esc_table[b]) {
    case Esc::dropped: return;  // the Escape state stays
    case Esc::control: s.enter(AnsiParse::control); return;
    case Esc::up: move_to(s, column(c), row(c) - 1); break;
    case Esc::down: move_to(s, column(c), row(c) + 1); break;
    case Esc::right: move_to(s, column(c) + 1, row(c)); break;
    case Esc::home: move_to(s, 1, 1); break;
    case Esc::clear_eol: s.clear_eol(); break;
    case Esc::save:
        save_position(s);
        s.save_attr();
        break;
    case Esc::restore:
        move_to(s, s.state().saved_col, s.state().saved_row);
        s.restore_attr();
        break;
    }
    s.enter(AnsiParse::text);
}

// The count of a move: at least 1 (0, empty and unreadable give 1).
constexpr std::int64_t count(std::int32_t n) { return n < 1 ? 1 : n; }

// Parameters 0 and 1 clear part of the screen through a temporary window, in black, and leave the
// window at screen rows 2 to 25. The row within the current window is taken as a screen row.
template <class S> void erase(S& s, std::int32_t v) {
    if (v == 2) {
        s.clear_window();
        home(s.place());
        return;
    }
    if (v != 0 && v != 1) return;
    save_position(s);
    const int saved_row = s.state().saved_row;
    // A window refused leaves the one in force, and the clear covers that.
    if (v == 0)
        s.set_window(1, saved_row + 1, screen_cols, screen_rows);
    else
        s.set_window(1, 2, screen_cols, saved_row);
    s.black_background();
    s.clear_window();
    home(s.place());
    s.set_window(1, 2, screen_cols, screen_rows);
    move_to(s, s.state().saved_col, s.state().saved_row);
}

// Carries out the control sequence with final action `a` and parameters `p`.
template <class S, class Params> [[gnu::always_inline]] inline void csi(S& s, Csi a, const Params& p) {
    auto& c = s.place();
    switch (a) {
    case Csi::none: break;
    case Csi::up: move_to(s, column(c), row(c) - count(p.whole())); break;
    case Csi::down: move_to(s, column(c), row(c) + count(p.whole())); break;
    case Csi::right: move_to(s, column(c) + count(p.whole()), row(c)); break;
    case Csi::left: {
        const std::int64_t col = column(c) - count(p.whole());
        if (col >= 1) move_to(s, col, row(c));
        break;
    }
    case Csi::position: {
        std::int64_t r = p.before_split();
        std::int64_t col = p.has_split() ? p.after_split() : 1;
        if (r < 1) r = 1;
        if (col < 1) col = 1;
        move_to(s, col, r);
        break;
    }
    case Csi::erase: erase(s, p.whole()); break;
    case Csi::clear_eol: s.clear_eol(); break;
    case Csi::colours:
        // Each field ends with the console's text colour := foreground and background :=
        // background; only the last one can be seen, so the attribute is set once.
        if constexpr (S::keeps_colours) {
            // Worked out as one byte on the way in: stored as it is, not unpacked and packed again.
            if constexpr (requires { p.byte_known; }) {
                if (p.byte_known) {
                    s.set_colour_byte(p.colour_byte);
                    break;
                }
            }
            s.set_colours(p.colours_after(s.colours()));
        }
        break;
    case Csi::report: s.answer(row(c), column(c)); break;
    case Csi::region: {
        const std::int64_t top = p.has_split() ? p.before_split() : 0;
        const std::int64_t bottom = p.has_split() ? p.after_split() : p.whole();
        // The console refuses the same windows; checked here so that no int overflows on the way.
        if (top + 1 < 1 || bottom + 1 > screen_rows || top > bottom) break;
        s.set_window(1, static_cast<int>(top + 1), screen_cols, static_cast<int>(bottom + 1));
        break;
    }
    case Csi::save: save_position(s); break;
    case Csi::restore: move_to(s, s.state().saved_col, s.state().saved_row); break;
    }
}

// Parameter bytes up to the next final byte or the end, collected (dropped once the text holds
// 255); returns where it stopped.
template <class S> const std::uint8_t* collect_run(S& s, const std::uint8_t* p, const std::uint8_t* end) {
    Text& t = s.state().param_text;
    std::size_t len = t.len;
    while (p < end && !is_final(*p)) {
        if (len < text_max) t.data[len++] = static_cast<char>(*p);
        ++p;
    }
    t.len = static_cast<std::uint8_t>(len);
    return p;
}

// The final byte of a sequence collected in param_text. It goes in and comes off again, so when
// the text was full it never got in and its last parameter byte goes instead.
template <class S> void control_final(S& s, std::uint8_t b) {
    Text& t = s.state().param_text;
    if (t.len < text_max) ++t.len;
    t.pop_back();
    csi(s, csi_table[b], TextParams{t.view()});
    t.clear();
    s.enter(AnsiParse::text);
}

// One byte in any state: the reference every faster path must equal.
template <class S> void put_byte(S& s, std::uint8_t b) {
    switch (s.parse()) {
    case AnsiParse::text:
        if (s.text(&b, &b + 1) == &b) s.enter(AnsiParse::escape);
        break;
    case AnsiParse::escape: escape_byte(s, b); break;
    case AnsiParse::control: {
        const std::uint8_t* p = &b;
        if (collect_run(s, p, p + 1) == p) control_final(s, b);
        break;
    }
    }
}

// ESC "[" at p with its final byte within the buffer and parameters that fit param_text, carried
// out in place: the same as its bytes one by one from the Text state. Digits-and-";" parameters
// are read as numbers on the way. Returns the byte after it, or nullptr when the sequence must go
// byte by byte.
template <class S>
[[gnu::always_inline]] inline const std::uint8_t* whole_sequence(S& s, const std::uint8_t* p, const std::uint8_t* end) {
    if (end - p < 3 || p[1] != '[') return nullptr;
    const std::uint8_t* const params = p + 2;
    const std::uint8_t* q = params;
    FieldParams f;
    std::uint32_t v = 0;  // wraps harmlessly past nine digits, where the field is not plain
    const std::uint8_t* field = params;
    bool plain = true;
    // Colours are worked out field by field as they are read (a lookup each), in case the
    // sequence is a colour one, the commonest kind.
    std::uint8_t colour = 0;
    if constexpr (S::keeps_colours) {
        f.byte_known = s.colour_byte_known();
        colour = s.colour_byte();
    }
    for (;; ++q) {
        if (q == end) return nullptr;
        const unsigned d = *q - unsigned{'0'};
        if (d <= 9) {
            v = v * 10 + d;
        } else if (*q == ';') {
            if (f.n == plain_fields_max - 1 || q - field > 9) {
                plain = false;
                break;
            }
            if constexpr (S::keeps_colours) colour = apply_sgr_byte(colour, static_cast<std::int32_t>(v));
            f.v[f.n++] = static_cast<std::int32_t>(v);
            v = 0;
            field = q + 1;
        } else {
            break;
        }
    }
    if (plain && q - field <= 9 && is_final(*q)) {
        f.v[f.n++] = static_cast<std::int32_t>(v);
        const Csi a = csi_table[*q];
        if (a == Csi::colours) {
            if constexpr (S::keeps_colours) f.colour_byte = apply_sgr_byte(colour, static_cast<std::int32_t>(v));
            csi(s, Csi::colours, f);  // the same action, reached without the jump
        } else {
            csi(s, a, f);
        }
        return q + 1;
    }
    const std::uint8_t* const limit =
        end - params > static_cast<std::ptrdiff_t>(text_max - 1) ? params + (text_max - 1) : end;
    while (q < limit && !is_final(*q)) ++q;
    if (q >= limit) return nullptr;
    csi(s, csi_table[*q], TextParams{std::string_view(reinterpret_cast<const char*>(params),
                                                      static_cast<std::size_t>(q - params))});
    return q + 1;
}

// Bytes from any state, taking the common runs in one step; stops after an answer that the sink
// holds. Returns the bytes consumed.
template <class S> std::size_t feed(S& s, const std::uint8_t* const begin, const std::uint8_t* const end) {
    const std::uint8_t* p = begin;
    while (p < end && !s.stopped()) {
        switch (s.parse()) {
        case AnsiParse::text:
            // Text and whole sequences, one after another, stay in the Text state.
            for (;;) {
                p = s.text(p, end);
                if (p == end || s.stopped()) break;
                const std::uint8_t* next = whole_sequence(s, p, end);
                if (!next) {
                    s.enter(AnsiParse::escape);
                    ++p;
                    break;
                }
                p = next;
                if (s.stopped()) break;
            }
            break;
        case AnsiParse::escape: escape_byte(s, *p++); break;
        case AnsiParse::control:
            p = collect_run(s, p, end);
            if (p != end) control_final(s, *p++);
            break;
        }
    }
    return static_cast<std::size_t>(p - begin);
}

}  // namespace ansi_machine
