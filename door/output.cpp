// SPDX-License-Identifier: MIT
#include "door/output.h"

#include <random>

#include "door/ansi.h"
#include "door/console.h"
#include "door/fossil.h"
#include "door/session.h"

namespace {

std::minstd_rand rainbow_random;

void to_port(std::string_view s) {
    if (!session.local_mode) port_send_text(Text(s));
}

}  // namespace

void door_write(const Text& s) {
    if (!session.local_mode) port_send_text(s);
    if (session.ansi_enabled)
        ansi_write(s);
    else
        console_write(s.view());
}

void door_writeln(const Text& s) {
    const Text joined = s + "\r\n";
    if (!session.local_mode) port_send_text(joined);
    if (session.ansi_enabled) {
        ansi_write(joined);
    } else {
        console_write(s.view());
        console_line_end();
    }
}

void door_newline() { door_writeln(Text()); }

void door_clear_screen() {
    if (!session.ansi_enabled) {
        door_newline();
        return;
    }
    to_port(clear_home_sequence);
    console_clear_window();
}

void door_clear_eol() {
    if (session.ansi_enabled) to_port(clear_eol_sequence);
    console_clear_eol();
}

void set_fore(std::uint8_t c) {
    if (!session.ansi_enabled) return;
    c &= 0x0F;
    console_text_color(c);
    session.fore_color = c;
    to_port(fore_sequences[c]);
}

void set_back(std::uint8_t c) {
    if (!session.ansi_enabled) return;
    c &= 0x07;
    console_text_background(c);
    session.back_color = c;
    to_port(back_sequences[c]);
}

void set_colors(std::uint8_t fore, std::uint8_t back) {
    set_fore(fore);
    set_back(back);
}

void write_rainbow(const Text& s) {
    const ClockTime t = door_clock();
    rainbow_random.seed(((t.hour * 60U + t.minute) * 60U + t.second) * 100U + t.hundredths);
    std::uniform_int_distribution<int> colour(1, 14);
    for (char c : s) {
        set_fore(static_cast<std::uint8_t>(colour(rainbow_random)));
        door_write(Text(std::string_view(&c, 1)));
    }
}
