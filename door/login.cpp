// SPDX-License-Identifier: MIT
#include "door/login.h"

#include <cstdint>

#include "door/console.h"
#include "door/log.h"
#include "door/pipe.h"
#include "door/session.h"
#include "door/text.h"

void local_login() {
    // The first parameter, when it is a positive number, names the node; it is held in 16 bits.
    const auto first = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(read_number(door_param(1))) & 0xFFFFu));
    if (first > 0) {
        session.node = static_cast<std::uint8_t>(first & 0xFF);
        session.node_named = session.node != 0;
    }

    session.local_mode = true;
    // Nobody could type the name (started with no terminal): say so at once instead of waiting.
    if (!console_has_keyboard()) {
        door_end_reason(EndReason::start_error);
        door_log_line("A local session needs the sysop's terminal, and this door has none.");
        door_halt(exit_fatal);
    }
    session.graphics_mode = 3;
    session.ansi_enabled = true;
    session.time_limit = 120;

    const Text sysop = session.sysop_first + " " + session.sysop_last;
    console_line_end();
    writeln_pipe("|09Running door locally|11....");
    writeln_pipe(Text("|11Enter your name |03[|05hit enter for ") + sysop + "|03]");
    write_pipe("|15>|07 ");

    Text name;
    console_read_line(name);
    session.user_name = name.empty() ? sysop : name;
}
