// SPDX-License-Identifier: MIT
// The emulator: the machine of door/ansi_machine.h over a console model, colours included.
#include "door/ansi.h"

#include <csignal>
#include <cstdint>
#include <string_view>

#include "door/ansi_machine.h"
#include "door/console.h"
#include "door/console_put.h"
#include "door/text.h"

AnsiState ansi;

namespace {

using ansi_machine::pack_colours;

const volatile std::sig_atomic_t no_break = 0;

// The machine's sink: the model's cells, the emulator's colours, parse state and saved position,
// and where its answers go (held, for ansi_write_upto_answer).
struct CellSink : console_put::ModelSink {
    AnsiState& st;
    Text* held = nullptr;
    bool stop = false;

    CellSink(AnsiState& s, Text* hold) : ModelSink{*s.screen}, st(s), held(hold) {}

    static constexpr bool keeps_colours = true;
    AnsiState& state() { return st; }
    AnsiParse parse() const { return ansi_parse_state(st); }
    void enter(AnsiParse s) {
        st.esc_seen = s != AnsiParse::text;
        st.csi_seen = s == AnsiParse::control;
    }
    // The break check before each run of text; the progress accounting once a feed (feed below).
    const bool local = console_put::is_local(m);
    // The flag a break is asked for by, or for another model one that is never set.
    const volatile std::sig_atomic_t* const break_asked = local ? console_put::break_hook.pending : &no_break;
    std::size_t written = 0;  // bytes of text runs
    [[gnu::always_inline]] const std::uint8_t* text(const std::uint8_t* p, const std::uint8_t* end) {
        if (p == end || *p == ansi_machine::esc) return p;  // a sequence straight after a sequence
        if (*break_asked) console_put::break_hook.check();
        const std::uint8_t* q = ansi_machine::text_run(*this, ansi_machine::emulator_bytes, p, end);
        if (q != p) {
            ++m.changes;
            written += static_cast<std::size_t>(q - p);
        }
        return q;
    }
    void save_attr() { st.saved_attr = m.attr; }
    void restore_attr() { console_set_attr(m, st.saved_attr); }
    // The colours as the machine packs them, kept beside the state for the next sequence.
    std::uint32_t packed = pack_colours(st.ansi_fore, st.ansi_back, st.bold);
    std::uint8_t byte = ansi_machine::pack_byte(packed);
    bool byte_fits = ansi_machine::fits_byte(packed);
    std::uint32_t colours() const { return packed; }
    bool colour_byte_known() const { return byte_fits; }
    std::uint8_t colour_byte() const { return byte; }
    void set_colours(std::uint32_t c) {
        packed = c;
        byte = ansi_machine::pack_byte(c);
        byte_fits = ansi_machine::fits_byte(c);
        store(c);
    }
    void set_colour_byte(std::uint8_t b) {
        packed = ansi_machine::unpack_byte(b);
        byte = b;
        byte_fits = true;
        store(packed);
    }
    [[gnu::always_inline]] void store(std::uint32_t c) {
        st.ansi_fore = static_cast<std::uint8_t>(c);
        st.ansi_back = static_cast<std::uint8_t>(c >> 8);
        st.bold = (c >> 16 & 1) != 0;
        m.attr = static_cast<std::uint8_t>(st.ansi_back << 4 | st.ansi_fore);
        ++m.changes;
    }
    void answer(int row, int column) {
        if (!st.answer || !st.answer->takes()) return;
        const Text reply = ansi_position_answer(row, column);
        if (held) {
            *held = reply;
            stop = true;
        } else {
            st.answer->take(reply.view());
        }
    }
    bool stopped() const { return stop; }
};

std::size_t feed(AnsiState& st, std::string_view bytes, Text* held) {
    CellSink s(st, held);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = ansi_machine::feed(s, p, p + bytes.size());
    console_put::count_output(s.m, s.written);
    return n;
}

}  // namespace

Text ansi_position_answer(int row, int column) {
    return Text("\x1b[") + signed_text(row) + ";" + signed_text(column) + "R";
}

bool ansi_is_position_answer(std::string_view b) {
    const std::size_t n = b.size();
    if (n < 6 || b[0] != '\x1b' || b[1] != '[' || b[n - 1] != 'R') return false;
    int semis = 0;
    for (std::size_t i = 2; i + 1 < n; ++i) {
        if (b[i] == ';')
            ++semis;
        else if (b[i] < '0' || b[i] > '9')
            return false;
    }
    return semis == 1 && b[2] != ';' && b[n - 2] != ';';
}

void ansi_put_char(AnsiState& st, std::uint8_t b) {
    CellSink s(st, nullptr);
    ansi_machine::put_byte(s, b);
    console_put::count_output(s.m, s.written);
}

void ansi_csi(AnsiState& st, std::uint8_t final_byte) {
    // Removes the final byte; when the text was full it never got in, and its last parameter
    // byte goes instead.
    st.param_text.pop_back();
    CellSink s(st, nullptr);
    ansi_machine::csi(s, ansi_machine::csi_table[final_byte], ansi_machine::TextParams{st.param_text.view()});
}

void ansi_write(AnsiState& st, std::string_view bytes) { feed(st, bytes, nullptr); }

std::size_t ansi_write_upto_answer(AnsiState& st, std::string_view bytes, Text& answer) {
    answer.clear();
    return feed(st, bytes, &answer);
}

AnsiParse ansi_parse_state(const AnsiState& st) {
    if (!st.esc_seen) return AnsiParse::text;
    return st.csi_seen ? AnsiParse::control : AnsiParse::escape;
}
