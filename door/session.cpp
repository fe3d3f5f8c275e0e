// SPDX-License-Identifier: MIT
#include "door/session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/ansi.h"
#include "door/config.h"
#include "door/console.h"
#include "door/console_put.h"
#include "door/dropfile.h"
#include "door/fossil.h"
#include "door/limits.h"
#include "door/log.h"
#include "door/multitask.h"
#include "door/output.h"
#include "door/status.h"

namespace {

// Set once port_open has succeeded: only then does the exit handler touch the port, so a start-up
// error never resets a port that another node's caller may be using.
bool port_opened = false;

// door_halt in progress: a second end (a hang-up seen while the exit handler flushes, a break during
// the last output) finishes with the first code and never runs a handler twice.
bool halting = false;
int halt_code = 0;

// The lines the platform held while it started, each reported once.
void report_held_lines() {
    door_platform.holding_lines = false;
    std::vector<std::string> held;
    held.swap(door_platform.held_lines);
    for (const std::string& line : held) door_log_line(line);
}

struct HaltGuard {
    // Only reached when ProgramEnd::finish unwinds (tests); the process is gone otherwise.
    ~HaltGuard() { halting = false; }
};

// A start holds a handful (one per bad setting); the bound only keeps a runaway from growing.
constexpr std::size_t max_held_lines = 64;

constexpr unsigned fatal_tones[] = {800, 1000, 800, 1000};
constexpr unsigned fatal_tone_ms = 100;
constexpr unsigned fatal_wait_ms = 1000;

[[noreturn]] void fatal_lines(std::string_view message, std::string_view reason) {
    door_end_reason(EndReason::start_error);
    console_text_color(12);
    console_line_end();
    console_write(message);
    console_line_end();
    if (!reason.empty()) {
        console_write(reason);
        console_line_end();
    }
    door_log_line(message);
    if (!reason.empty()) door_log_line(reason);
    console_refresh();
    for (unsigned hz : fatal_tones) {
        console_tone(hz);
        console_delay(fatal_tone_ms);
    }
    console_no_tone();
    console_delay(fatal_wait_ms);
    door_halt(exit_fatal);
}

// No node for this caller: one line for them, and the door ends as a start that failed.
[[noreturn]] void turn_away(std::string_view line) {
    door_end_reason(EndReason::start_error);
    if (port_opened) port_send_bytes(std::string(line) + "\r\n");
    door_log_line(line);
    door_halt(exit_fatal);
}

}  // namespace

void door_check_break() {
    if (!door_break_pending) return;
    door_end_reason(EndReason::break_key);
    door_halt(exit_break);
}

int door_param_count() {
    return door_platform.argc > 1 ? door_platform.argc - 1 : 0;
}

Text door_param(int n) {
    if (n < 1 || n > door_param_count() || !door_platform.argv || !door_platform.argv[n]) return {};
    return Text(door_platform.argv[n]);
}

ClockTime door_clock() {
    return door_platform.clock ? door_platform.clock->now() : ClockTime{};
}

void door_defaults() {
    session.windows_os2 = false;
    session.desqview = desqview_present();
    if (!session.desqview) {
        session.windows_os2 = windows_present();
        if (!session.windows_os2) session.windows_os2 = dos_version() >= 0x100;
    }

    ansi.ansi_fore = 15;
    ansi.ansi_back = 0;
    ansi.bold = false;
    console_text_color(15);
    console_text_background(0);

    session.status_fore = 14;
    session.status_back = 5;
}

void door_start() {
    port_opened = false;
    door_platform.holding_lines = false;

    session.ansi_enabled = false;
    session.node = 1;
    session.node_named = false;
    session.port = 0;

    session.saved_exit_handler = exit_proc;
    exit_proc = door_exit_handler;
    door_log_begin();

    session.status_redraw = true;

    read_config();

    console_set_window(1, 1, screen_cols, screen_rows);
    console_clear_window();
    console_set_window(1, 1, screen_cols, screen_rows - 1);
    console_text_color(7);
    console_text_background(0);

    door_mark_start();

    load_drop_file();

    // The node before the port: what the door logs while it opens the port (the charset chosen)
    // carries the node it runs on, or 0 for a caller it turns away once the port is set up.
    if (session.node == 0) session.node = 1;
    std::string refusal;
    const bool have_node = !door_platform.take_node || door_platform.take_node(refusal);

    if (!session.local_mode) {
        if (port_open()) {
            port_opened = true;
        } else {
            const Text reason = door_platform.fossil ? door_platform.fossil->failure_reason() : Text{};
            fatal_lines("You need a FOSSIL DRIVER to run this DOOR!", reason.view());
        }
    }

    session.fore_color = 7;
    session.back_color = 0;

    if (session.graphics_mode < 3) {
        session.ansi_enabled = false;
    } else {
        session.ansi_enabled = true;
        set_fore(session.status_fore);
        set_back(0);
    }
    if (!have_node) turn_away(refusal);

    if (session.time_limit > 999) session.time_limit = 999;
    door_limits_start();

    report_held_lines();
    door_log_start();
    update_status_line();
}

void fatal_error(const Text& message) {
    fatal_lines(message.view(), {});
}

void door_exit_handler() {
    // The handler before this one is put back first: the chain runs it only after this one, and an
    // end that interrupts the steps below (a hang-up while flushing) still runs it.
    exit_proc = session.saved_exit_handler;
    if (port_opened && !session.local_mode) {
        port_opened = false;
        port_send_text("\x1b[0m");
        port_flush_output();
        port_close();
    }
    normal_cursor();
}

void door_halt(int code) {
    if (halting) {
        code = halt_code;
    } else {
        halting = true;
        halt_code = code;
        report_held_lines();
        door_log_end(code);
    }
    HaltGuard guard;
    door_break_pending = 0;
    // Each handler puts back the one it replaced; every handler runs at most once.
    while (exit_proc) {
        ExitHandler p = exit_proc;
        exit_proc = nullptr;
        p();
    }
    console_refresh();
    if (door_platform.end) door_platform.end->finish(code);
    std::_Exit(code);
}

void io_error_stop(std::string_view file, std::string_view operation, int error_number) {
    std::string line = "\"";
    line += file;
    line += "\": ";
    line += operation;
    line += " failed, I/O error ";
    line += std::to_string(error_number);
    line += " (";
    line += std::strerror(error_number);
    line += ")";
    console_line_end();
    console_write(line);
    console_line_end();
    door_log_line(line);
    door_end_reason(EndReason::io_error);
    // An exit code of 0 would report success; codes past 255 would wrap.
    const int code = error_number > 0 && error_number < 256 ? error_number : 1;
    door_halt(code);
}

void door_log_line(std::string_view line) {
    if (door_platform.holding_lines) {
        if (door_platform.held_lines.size() < max_held_lines) door_platform.held_lines.emplace_back(line);
        return;
    }
    if (!door_platform.held_lines.empty()) report_held_lines();
    door_log_message(line);
    if (door_platform.end) door_platform.end->log_line(line);
}

bool door_take_held_line(std::string_view line) {
    auto& held = door_platform.held_lines;
    const auto it = std::find(held.begin(), held.end(), line);
    if (it == held.end()) return false;
    held.erase(it);
    return true;
}

DoorSession session;
ExitHandler exit_proc = nullptr;
DoorPlatform door_platform;
volatile std::sig_atomic_t door_break_pending = 0;

// The local screen's output looks for a break asked for (door/console_put.h).
const console_put::BreakHook console_put::break_hook{&door_break_pending, door_check_break};
