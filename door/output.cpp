// SPDX-License-Identifier: MIT
#include "door/output.h"

#include <random>

#include "door/ansi.h"
#include "door/console.h"
#include "door/fossil.h"
#include "door/local_screen.h"
#include "door/session.h"

namespace {

// Reseeded at the start of each write_rainbow call, so nothing carries over from one call to the
// next.
std::minstd_rand rainbow_random;

void to_port(std::string_view s) {
    if (!session.local_mode) port_send_text(Text(s));
}

}  // namespace

void door_write(const Text& s) {
    if (!session.local_mode) port_send_text(s);
    ansi_local_output(session.ansi_enabled ? LocalOutput::ansi_text : LocalOutput::plain_text, s);
}

void door_writeln(const Text& s) {
    const Text joined = s + "\r\n";
    if (!session.local_mode) port_send_text(joined);
    if (session.ansi_enabled) {
        ansi_local_output(LocalOutput::ansi_text, joined);
    } else {
        // Without ANSI the local line end is a separate request, while the caller still gets text
        // and CR LF in one piece.
        ansi_local_output(LocalOutput::plain_text, s);
        ansi_local_output(LocalOutput::plain_line_end);
    }
}

void door_newline() { door_writeln(Text()); }

void door_clear_screen() {
    // Without ANSI nothing is cleared; both sides just move to a new line.
    if (!session.ansi_enabled) {
        door_newline();
        return;
    }
    to_port(clear_home_sequence);
    ansi_local_output(LocalOutput::clear_window);
}

void door_clear_eol() {
    // The local console is cleared even when the caller gets no sequence.
    if (session.ansi_enabled) to_port(clear_eol_sequence);
    console_clear_eol();
}

void set_fore(std::uint8_t c) {
    if (!session.ansi_enabled) return;
    // The mask keeps the index within 16 entries, and the session records the masked colour.
    c &= 0x0F;
    session.fore_color = c;
    to_port(fore_sequences[c]);
    ansi_local_output(LocalOutput::text_color, Text(), c);
}

void set_back(std::uint8_t c) {
    if (!session.ansi_enabled) return;
    // Backgrounds use three bits, so 12 becomes 4.
    c &= 0x07;
    session.back_color = c;
    to_port(back_sequences[c]);
    ansi_local_output(LocalOutput::text_background, Text(), c);
}

void set_colors(std::uint8_t fore, std::uint8_t back) {
    set_fore(fore);
    set_back(back);
}

void write_rainbow(const Text& s) {
    const ClockTime t = door_clock();
    // The seed is the time of day in hundredths of a second: 08:31:08.25 gives 3066825.
    rainbow_random.seed(((t.hour * 60U + t.minute) * 60U + t.second) * 100U + t.hundredths);
    // Both ends are included, so colours 0 and 15 are not drawn. The last colour stays set
    // afterwards.
    std::uniform_int_distribution<int> colour(1, 14);
    for (char c : s) {
        set_fore(static_cast<std::uint8_t>(colour(rainbow_random)));
        door_write(Text(std::string_view(&c, 1)));
    }
}
