// SPDX-License-Identifier: MIT
#include "door/ansi.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "door/ansi_number.h"
#include "door/console.h"
#include "door/console_put.h"
#include "door/fossil.h"
#include "door/session.h"
#include "door/text.h"

AnsiState ansi;

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t tab = 9;
constexpr std::uint8_t form_feed = 12;

// ANSI colour digit -> PC colour, for foregrounds 30-37 and backgrounds 40-47 alike.
constexpr std::uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The three states live in the two flags of AnsiState.
enum class State { text, escape, control };

State state(const AnsiState& st) {
    if (!st.esc_seen) return State::text;
    return st.csi_seen ? State::control : State::escape;
}

constexpr AnsiParse parse_of(State s) {
    switch (s) {
    case State::text: return AnsiParse::text;
    case State::escape: return AnsiParse::escape;
    case State::control: return AnsiParse::control;
    }
    return AnsiParse::text;
}

void enter(AnsiState& st, State s) {
    st.esc_seen = s != State::text;
    st.csi_seen = s == State::control;
}

ConsoleModel& screen(AnsiState& st) { return *st.screen; }
int column(AnsiState& st) { return console_column(screen(st)); }
int row(AnsiState& st) { return console_row(screen(st)); }

// While ansi_write_upto_answer runs on an emulator, its answer is held here and the run stops.
const AnsiState* holding = nullptr;
Text* held_answer = nullptr;
bool answered = false;

// Cursor set within the window; the console ignores a place outside it. Values beyond the screen
// are outside every window, so they are dropped here before they could overflow an int.
void move_to(AnsiState& st, std::int64_t c, std::int64_t r) {
    if (c < 1 || r < 1 || c > screen_cols || r > screen_rows) return;
    console_move(screen(st), static_cast<int>(c), static_cast<int>(r));
}

// --- Text state ----------------------------------------------------------------------------------

// Spaces up to the next column that is a multiple of 8 (8, 16, ... 80), at least one. The cap only
// matters in a window narrower than 8 columns, where no such column exists.
void tab_stop(AnsiState& st) {
    int written = 0;
    do {
        console_write_byte(screen(st), ' ');
    } while (column(st) % 8 != 0 && ++written < screen_cols + 8);
}

using TextAction = void (*)(AnsiState& st);
struct TextEntry {
    std::uint8_t byte;
    TextAction action;
};

// Bytes the emulator takes itself; every other byte goes to the console as it is.
constexpr TextEntry text_table[] = {
    {esc, [](AnsiState& st) { enter(st, State::escape); }},
    {tab, tab_stop},
    {form_feed, [](AnsiState& st) { console_clear_window(screen(st)); }},
};

constexpr auto text_lookup = [] {
    std::array<TextAction, 256> t{};
    for (const auto& e : text_table) t[e.byte] = e.action;
    return t;
}();

void text_byte(AnsiState& st, std::uint8_t b) {
    if (TextAction a = text_lookup[b]) {
        a(st);
    } else {
        console_write_byte(screen(st), b);
    }
}

// --- Escape state --------------------------------------------------------------------------------

using EscapeAction = void (*)(AnsiState& st);
struct EscapeEntry {
    std::uint8_t byte;
    EscapeAction action;
    State next;
};

constexpr EscapeEntry escape_table[] = {
    {'[', [](AnsiState&) {}, State::control},
    {'A', [](AnsiState& st) { move_to(st, column(st), row(st) - 1); }, State::text},
    {'B', [](AnsiState& st) { move_to(st, column(st), row(st) + 1); }, State::text},
    {'C', [](AnsiState& st) { move_to(st, column(st) + 1, row(st)); }, State::text},
    {'H', [](AnsiState& st) { move_to(st, 1, 1); }, State::text},
    {'K', [](AnsiState& st) { console_clear_eol(screen(st)); }, State::text},
    {'7',
     [](AnsiState& st) {
         st.saved_col = static_cast<std::uint8_t>(column(st));
         st.saved_row = static_cast<std::uint8_t>(row(st));
         st.saved_attr = console_attr(screen(st));
     },
     State::text},
    {'8',
     [](AnsiState& st) {
         move_to(st, st.saved_col, st.saved_row);
         console_set_attr(screen(st), st.saved_attr);
     },
     State::text},
};

constexpr auto escape_lookup = [] {
    std::array<const EscapeEntry*, 256> t{};
    for (const auto& e : escape_table) t[e.byte] = &e;
    return t;
}();

// Unlisted bytes, a second ESC included, are dropped and the Escape state stays.
void escape_byte(AnsiState& st, std::uint8_t b) {
    if (const EscapeEntry* e = escape_lookup[b]) {
        e->action(st);
        enter(st, e->next);
    }
}

// --- Control sequences ---------------------------------------------------------------------------

using ansi_number::count;
using ansi_number::number;
using ansi_number::split_first;
using ansi_number::Split;

void csi_up(AnsiState& st, std::string_view p) { move_to(st, column(st), row(st) - count(p)); }
void csi_down(AnsiState& st, std::string_view p) { move_to(st, column(st), row(st) + count(p)); }
void csi_right(AnsiState& st, std::string_view p) { move_to(st, column(st) + count(p), row(st)); }
void csi_left(AnsiState& st, std::string_view p) {
    std::int64_t c = column(st) - count(p);
    if (c >= 1) move_to(st, c, row(st));
}

void csi_position(AnsiState& st, std::string_view p) {
    Split s = split_first(p);
    std::int64_t r = number(s.before);
    std::int64_t c = s.found ? number(s.after) : 1;
    if (r < 1) r = 1;
    if (c < 1) c = 1;
    if (c > screen_cols || r > screen_rows) return;
    move_to(st, c, r);
}

// Parameters 0 and 1 clear part of the screen through a temporary window, in black, and leave the
// window at screen rows 2 to 25. The row within the current window is taken as a screen row.
void csi_erase(AnsiState& st, std::string_view p) {
    ConsoleModel& m = screen(st);
    switch (number(p)) {
    case 0:
        st.saved_col = static_cast<std::uint8_t>(column(st));
        st.saved_row = static_cast<std::uint8_t>(row(st));
        console_set_window(m, 1, st.saved_row + 1, screen_cols, screen_rows);
        console_text_background(m, 0);
        console_clear_window(m);
        console_set_window(m, 1, 2, screen_cols, screen_rows);
        move_to(st, st.saved_col, st.saved_row);
        break;
    case 1:
        st.saved_col = static_cast<std::uint8_t>(column(st));
        st.saved_row = static_cast<std::uint8_t>(row(st));
        console_set_window(m, 1, 2, screen_cols, st.saved_row);
        console_text_background(m, 0);
        console_clear_window(m);
        console_set_window(m, 1, 2, screen_cols, screen_rows);
        move_to(st, st.saved_col, st.saved_row);
        break;
    case 2:
        console_clear_window(m);
        break;
    default:
        break;
    }
}

void csi_clear_eol(AnsiState& st, std::string_view) { console_clear_eol(screen(st)); }

// --- Colours: the fields of "m", applied in order.
using SgrAction = void (*)(AnsiState& st, std::int32_t field);

constexpr auto sgr_table = [] {
    std::array<SgrAction, 48> t{};
    t[0] = [](AnsiState& st, std::int32_t) {
        st.bold = false;
        st.ansi_back = 0;
        st.ansi_fore = 7;
    };
    t[1] = [](AnsiState& st, std::int32_t) { st.bold = true; };
    t[2] = [](AnsiState& st, std::int32_t) { st.bold = false; };
    t[4] = [](AnsiState& st, std::int32_t) {
        st.ansi_fore = 1;
        st.bold = false;
    };
    t[7] = [](AnsiState& st, std::int32_t) {
        st.ansi_back = 7;
        if (st.ansi_fore == 7) st.ansi_fore = 0;
    };
    for (int i = 30; i <= 37; ++i)
        t[i] = [](AnsiState& st, std::int32_t f) { st.ansi_fore = pc_colour[f - 30]; };
    for (int i = 40; i <= 47; ++i)
        t[i] = [](AnsiState& st, std::int32_t f) { st.ansi_back = pc_colour[f - 40]; };
    return t;
}();

void sgr_field(AnsiState& st, std::int32_t v) {
    if (v >= 0 && v < static_cast<std::int32_t>(sgr_table.size()) && sgr_table[v]) sgr_table[v](st, v);
    // The bright bit stays in ansi_fore once set.
    if (st.bold) st.ansi_fore = static_cast<std::uint8_t>(st.ansi_fore | 8);
}

// Fields split at every ";", each read as a number, in one pass. Each field ends with the console's
// text colour := ansi_fore and background := ansi_back; only the last one can be seen, so the
// attribute is set once (the text colour clears the blink bit).
void csi_colours(AnsiState& st, std::string_view p) {
    std::size_t start = 0;
    std::int32_t v = 0;
    bool plain = true;  // up to nine digits: read here; anything else by the shared reading
    for (std::size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == ';') {
            sgr_field(st, plain ? v : read_number(p.substr(start, i - start)));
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
    console_set_attr(screen(st), static_cast<std::uint8_t>(st.ansi_back << 4 | st.ansi_fore));
}

void csi_report(AnsiState& st, std::string_view) {
    if (st.answer == AnsiAnswer::none || session.local_mode) return;
    const Text reply = Text("\x1b[") + signed_text(row(st)) + ";" + signed_text(column(st)) + "R";
    if (&st == holding) {
        *held_answer = reply;
        answered = true;
    } else {
        port_send_text(reply);
    }
}

void csi_region(AnsiState& st, std::string_view p) {
    Split s = split_first(p);
    std::int64_t top = s.found ? number(s.before) : 0;
    std::int64_t bottom = number(s.found ? s.after : p);
    // The console refuses the same windows; checked here so that no int overflows on the way.
    if (top + 1 < 1 || bottom + 1 > screen_rows || top > bottom) return;
    console_set_window(screen(st), 1, static_cast<int>(top + 1), screen_cols, static_cast<int>(bottom + 1));
}

void csi_save(AnsiState& st, std::string_view) {
    st.saved_col = static_cast<std::uint8_t>(column(st));
    st.saved_row = static_cast<std::uint8_t>(row(st));
}

void csi_restore(AnsiState& st, std::string_view) { move_to(st, st.saved_col, st.saved_row); }

using CsiAction = void (*)(AnsiState& st, std::string_view p);
struct CsiEntry {
    std::uint8_t final_byte;
    CsiAction action;
};

// The thirteen final bytes; a control sequence ends on nothing else.
constexpr CsiEntry csi_table[] = {
    {'A', csi_up},       {'B', csi_down},    {'C', csi_right},     {'D', csi_left},
    {'H', csi_position}, {'f', csi_position}, {'J', csi_erase},    {'K', csi_clear_eol},
    {'m', csi_colours},  {'n', csi_report},  {'r', csi_region},    {'s', csi_save},
    {'u', csi_restore},
};
static_assert(std::size(csi_table) == 13);

constexpr auto csi_lookup = [] {
    std::array<CsiAction, 256> t{};
    for (const auto& e : csi_table) t[e.final_byte] = e.action;
    return t;
}();

// Dropped once the text holds 255.
void collect(AnsiState& st, std::uint8_t b) {
    Text& t = st.param_text;
    if (t.len < text_max) t.data[t.len++] = static_cast<char>(b);
}

// Parameter bytes up to the next final byte (or the end); returns where it stopped.
const std::uint8_t* collect_run(AnsiState& st, const std::uint8_t* p, const std::uint8_t* end) {
    Text& t = st.param_text;
    std::size_t len = t.len;
    while (p < end && !csi_lookup[*p]) {
        if (len < text_max) t.data[len++] = static_cast<char>(*p);
        ++p;
    }
    t.len = static_cast<std::uint8_t>(len);
    return p;
}

void control_byte(AnsiState& st, std::uint8_t b) {
    collect(st, b);
    if (csi_lookup[b]) {
        ansi_csi(st, b);
        st.param_text.clear();
        enter(st, State::text);
    }
}

// A whole control sequence at p (ESC "[" ... final) carried out in place, when it lies complete in
// the buffer and fits param_text: the same as feeding its bytes one by one from the Text state.
// Returns the byte after it, or nullptr when the sequence must go the long way.
const std::uint8_t* whole_sequence(AnsiState& st, const std::uint8_t* p, const std::uint8_t* end) {
    if (end - p < 3 || p[1] != '[') return nullptr;
    const std::uint8_t* params = p + 2;
    const std::uint8_t* limit = end - params > static_cast<std::ptrdiff_t>(text_max - 1)
                                    ? params + (text_max - 1)
                                    : end;
    const std::uint8_t* q = params;
    while (q < limit && !csi_lookup[*q]) ++q;
    if (q == limit) return nullptr;
    csi_lookup[*q](st, std::string_view(reinterpret_cast<const char*>(params), static_cast<std::size_t>(q - params)));
    return q + 1;
}

// --- The fast path: a whole sequence with plain parameters -----------------------------------
//
// Most sequences in art are ESC "[" with digits and ";" only. Those are read here in one pass, the
// numbers as the shared reading gives them, and the common finals carried out from the numbers;
// everything else goes the general way above, which is also the byte-by-byte path.

constexpr int plain_fields_max = 16;  // 16 fields of 9 digits fit param_text with room to spare

struct Fields {
    std::int32_t v[plain_fields_max];
    int n;  // at least 1: an empty P is one empty field
    // The number in the whole of P (a ";" makes it unreadable: 0).
    std::int32_t whole() const { return n == 1 ? v[0] : 0; }
    // The number after the first ";" to the end of P.
    std::int32_t after_first() const { return n == 2 ? v[1] : 0; }
};

std::int64_t count(std::int32_t n) { return n < 1 ? 1 : n; }

// What one field of "m" does, as data, on the emulator's colours packed in one word (foreground in
// bits 0-7, background in 8-15, bold in 16): the word is kept through `keep` and or-ed with `set`,
// so a field is applied without a branch.
struct SgrEffect {
    std::uint32_t keep = ~0u, set = 0;
    std::uint32_t white_to_black = 0;  // 1: a foreground of 7 becomes 0
};

constexpr SgrEffect sgr_sets(int bold, int fore, int back, bool white_to_black = false) {
    SgrEffect e;
    if (fore >= 0) e.keep &= ~0xFFu, e.set |= static_cast<std::uint32_t>(fore);
    if (back >= 0) e.keep &= ~0xFF00u, e.set |= static_cast<std::uint32_t>(back) << 8;
    if (bold >= 0) e.keep &= ~0x10000u, e.set |= static_cast<std::uint32_t>(bold) << 16;
    e.white_to_black = white_to_black ? 1 : 0;
    return e;
}

constexpr unsigned sgr_nothing = 48;
constexpr auto sgr_effects = [] {
    std::array<SgrEffect, sgr_nothing + 1> t{};
    t[0] = sgr_sets(0, 7, 0);
    t[1] = sgr_sets(1, -1, -1);
    t[2] = sgr_sets(0, -1, -1);
    t[4] = sgr_sets(0, 1, -1);
    t[7] = sgr_sets(-1, -1, 7, true);
    for (int i = 0; i < 8; ++i) {
        t[static_cast<std::size_t>(30 + i)] = sgr_sets(-1, pc_colour[i], -1);
        t[static_cast<std::size_t>(40 + i)] = sgr_sets(-1, -1, pc_colour[i]);
    }
    return t;
}();

std::uint32_t packed_colours(const AnsiState& st) {
    return st.ansi_fore | static_cast<std::uint32_t>(st.ansi_back) << 8 | static_cast<std::uint32_t>(st.bold) << 16;
}

[[gnu::always_inline]] inline std::uint32_t apply_sgr(std::uint32_t c, std::int32_t field) {
    const auto v = static_cast<std::uint32_t>(field);
    const SgrEffect& e = sgr_effects[v < sgr_nothing ? v : sgr_nothing];
    c = (c & e.keep) | e.set;
    c &= ~((e.white_to_black & static_cast<std::uint32_t>((c & 0xFF) == 7)) * 0xFFu);
    return c | (c >> 16 & 1) << 3;  // the bright bit stays once set
}

void set_colours(AnsiState& st, std::uint32_t c) {
    st.ansi_fore = static_cast<std::uint8_t>(c);
    st.ansi_back = static_cast<std::uint8_t>(c >> 8);
    st.bold = (c >> 16 & 1) != 0;
    console_set_attr(screen(st), static_cast<std::uint8_t>(st.ansi_back << 4 | st.ansi_fore));
}

void plain_position(AnsiState& st, const Fields& f) {
    std::int64_t r = f.v[0];
    std::int64_t c = f.n > 1 ? f.after_first() : 1;
    if (r < 1) r = 1;
    if (c < 1) c = 1;
    if (c > screen_cols || r > screen_rows) return;
    move_to(st, c, r);
}

using PlainAction = void (*)(AnsiState& st, const Fields& f);
struct PlainEntry {
    std::uint8_t final_byte;
    PlainAction action;
};

// The finals art uses most after "m" (which plain_sequence applies as it reads); the other finals
// take P as text.
constexpr PlainEntry plain_table[] = {
    {'H', plain_position},
    {'f', plain_position},
    {'A', [](AnsiState& st, const Fields& f) { move_to(st, column(st), row(st) - count(f.whole())); }},
    {'B', [](AnsiState& st, const Fields& f) { move_to(st, column(st), row(st) + count(f.whole())); }},
    {'C', [](AnsiState& st, const Fields& f) { move_to(st, column(st) + count(f.whole()), row(st)); }},
    {'D',
     [](AnsiState& st, const Fields& f) {
         const std::int64_t c = column(st) - count(f.whole());
         if (c >= 1) move_to(st, c, row(st));
     }},
    {'s', [](AnsiState& st, const Fields&) { csi_save(st, {}); }},
    {'u', [](AnsiState& st, const Fields&) { csi_restore(st, {}); }},
};

constexpr auto plain_lookup = [] {
    std::array<PlainAction, 256> t{};
    for (const auto& e : plain_table) t[e.final_byte] = e.action;
    return t;
}();

// ESC "[" at p with plain parameters and its final byte within the buffer: carried out, and the
// byte after it returned. nullptr when the sequence must go the general way.
const std::uint8_t* plain_sequence(AnsiState& st, const std::uint8_t* p, const std::uint8_t* end) {
    if (end - p < 3 || p[1] != '[') return nullptr;
    const std::uint8_t* const params = p + 2;
    const std::uint8_t* q = params;
    Fields f;
    f.n = 0;
    std::int32_t v = 0;
    int digits = 0;
    // The colours as "m" would leave them, worked out field by field as they come.
    std::uint32_t colours = packed_colours(st);
    for (;; ++q) {
        if (q == end) return nullptr;
        const unsigned d = *q - unsigned{'0'};
        if (d <= 9) {
            if (++digits > 9) return nullptr;
            v = v * 10 + static_cast<std::int32_t>(d);
        } else if (*q == ';') {
            if (f.n == plain_fields_max - 1) return nullptr;
            colours = apply_sgr(colours, v);
            f.v[f.n++] = v;
            v = 0;
            digits = 0;
        } else {
            break;
        }
    }
    if (*q == 'm') {
        set_colours(st, apply_sgr(colours, v));
        return q + 1;
    }
    f.v[f.n++] = v;
    if (const PlainAction a = plain_lookup[*q]) {
        a(st, f);
    } else if (const CsiAction general = csi_lookup[*q]) {
        general(st, std::string_view(reinterpret_cast<const char*>(params), static_cast<std::size_t>(q - params)));
    } else {
        return nullptr;
    }
    return q + 1;
}

// The same machine as ansi_put_char, taking the common runs in one step: plain output straight to
// the console (which handles BEL, BS, LF and CR), parameter bytes straight into param_text, and a
// control sequence that lies whole in the bytes without a copy (plain ones read in one pass).
// Stops after a sequence that left a held answer; returns the bytes consumed.
std::size_t feed(AnsiState& st, std::string_view bytes) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* p = begin;
    const auto* end = p + bytes.size();
    ConsoleModel& m = screen(st);
    while (p < end && !answered) {
        switch (state(st)) {
        case State::text:
            // Text and whole sequences, one after another, stay in the Text state.
            for (;;) {
                p = console_write_text(m, p, end);
                if (p == end) break;
                const std::uint8_t* next = nullptr;
                if (*p == esc && !(next = plain_sequence(st, p, end))) next = whole_sequence(st, p, end);
                if (!next) {
                    text_byte(st, *p++);
                    break;
                }
                p = next;
                if (answered) break;
            }
            break;
        case State::escape:
            escape_byte(st, *p++);
            break;
        case State::control:
            p = collect_run(st, p, end);
            if (p != end) control_byte(st, *p++);
            break;
        }
    }
    return static_cast<std::size_t>(p - begin);
}

}  // namespace

void ansi_put_char(AnsiState& st, std::uint8_t b) {
    switch (state(st)) {
    case State::text:
        text_byte(st, b);
        break;
    case State::escape:
        escape_byte(st, b);
        break;
    case State::control:
        control_byte(st, b);
        break;
    }
}

void ansi_csi(AnsiState& st, std::uint8_t final_byte) {
    // Removes the final byte; when the text was full it never got in, and its last parameter
    // byte goes instead.
    st.param_text.pop_back();
    if (CsiAction a = csi_lookup[final_byte]) a(st, st.param_text.view());
}

void ansi_write(AnsiState& st, std::string_view bytes) { feed(st, bytes); }

std::size_t ansi_write_upto_answer(AnsiState& st, std::string_view bytes, Text& answer) {
    // Let go also when a break or a halt leaves by an exception.
    struct Hold {
        Hold(const AnsiState& st, Text& answer) {
            holding = &st;
            held_answer = &answer;
            answered = false;
        }
        ~Hold() {
            holding = nullptr;
            held_answer = nullptr;
            answered = false;
        }
    };
    answer.clear();
    const Hold hold(st, answer);
    return feed(st, bytes);
}

AnsiParse ansi_parse_state(const AnsiState& st) { return parse_of(state(st)); }

// The transitions of text_byte, escape_byte and control_byte, without their actions.
AnsiParse ansi_parse_step(AnsiParse s, std::uint8_t b) {
    switch (s) {
    case AnsiParse::text:
        return b == esc ? AnsiParse::escape : AnsiParse::text;
    case AnsiParse::escape:
        if (const EscapeEntry* e = escape_lookup[b])
            return parse_of(e->next);
        return AnsiParse::escape;
    case AnsiParse::control:
        return csi_lookup[b] ? AnsiParse::text : AnsiParse::control;
    }
    return s;
}
