// SPDX-License-Identifier: MIT
#include "menu/menu.h"

#include <string_view>

#include "door/display.h"
#include "door/input.h"
#include "door/log.h"
#include "door/output.h"
#include "door/session.h"

// Draws the door's screens and runs the menu loop between them. Each pass of the loop shows the
// menu, reads a line into this shared answer and either shows the numbered ad, leaves through the
// thanks screen, or draws the menu again.
Text menu_answer;

namespace {

constexpr std::string_view credit_lines[] = {
    "ThE BlOrNy AnSi Ad DoOr 1.0",
    "By NeD VoRtAn!",
    "Made By VeLtRoNiQ",
    "Made At Orbax Hall BBS!",
    "Veltronia:(555)555-0142",
    "Portquillan:(555)555-0187",
};

constexpr int ad_count = 25;

void wait_for_any_key() {
    // No time limit of its own: the loop ends only when key_waiting reports a key.
    while (!key_waiting()) {
    }
}

// 1 to 25 when the answer is exactly that number as the menu lists it, else 0.
int chosen_ad(const Text& answer) {
    // Compares text instead of parsing, so "7" gives 7 while "07", "+7" and "26" give 0.
    for (int n = 1; n <= ad_count; ++n) {
        if (answer == number_text(static_cast<std::uint16_t>(n))) return n;
    }
    return 0;
}

}  // namespace

void show_credits() {
    for (std::string_view line : credit_lines) {
        write_rainbow(line);
        door_writeln("");
    }
    write_rainbow("Press A Key!");
    wait_for_any_key();
    door_clear_screen();
}

void ad_menu() {
    for (;;) {
        door_clear_screen();
        write_rainbow("The Blorn Ansi Ad Door Version 1.0");
        door_writeln("");
        show_file("MAIN.ANS");
        read_line(menu_answer);
        door_log_menu_choice(menu_answer);

        if (const int n = chosen_ad(menu_answer)) {
            door_clear_screen();
            // Answer "7" opens "7.ANS".
            const Text file = number_text(static_cast<std::uint16_t>(n)) + ".ANS";
            door_log_ad_begin(n, file);
            show_file(file);
            write_rainbow("Press Any Key");
            wait_for_any_key();
            door_log_ad_end();
            if (n == 1) door_clear_screen();
        } else if (menu_answer == std::string_view("Q") || menu_answer == std::string_view("q")) {
            // Given before the thanks screen, because that screen waits for a key.
            door_end_reason(EndReason::quit);
            show_thanks();
            return;
        }
    }
}

void show_thanks() {
    door_clear_screen();
    write_rainbow("Thanks For Using The Blorny Ansi Ad Door");
    door_writeln("");
    write_rainbow("This Door Is Free From VeLtRoNiQ!");
    door_writeln("");
    // Joining cuts at 255 bytes: after these 18, at most 237 of the name remain.
    write_rainbow(Text("Press Any Key For ") + session.bbs_name);
    wait_for_any_key();
}
