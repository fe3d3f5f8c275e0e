// SPDX-License-Identifier: MIT
#include "door/input.h"

#include "door/chat.h"
#include "door/console.h"
#include "door/fossil.h"
#include "door/limits.h"
#include "door/local_screen.h"
#include "door/log.h"
#include "door/multitask.h"
#include "door/output.h"
#include "door/session.h"

namespace {

// Gathers keys from the caller's port and the local keyboard into one stream. wait_key is the
// centre: it polls both sides, ends the session when the carrier is lost, and runs the timed
// duties by counting passes. read_printable_key filters its keys for the line editor, and
// read_line builds and echoes the text from them. The session keeps what outlasts a call, such as
// the poll count and the chat flags.
constexpr std::uint16_t key_waiting_release_at = 500;
constexpr std::uint16_t key_waiting_cycle = 5000;
constexpr std::uint16_t wait_release_every = 100;
constexpr std::uint16_t wait_cycle = 4000;

constexpr std::uint8_t key_bs = 8;
constexpr std::uint8_t key_tab = 9;
constexpr std::uint8_t key_cr = 13;
constexpr std::uint8_t scan_alt_c = 46;

constexpr std::string_view hung_up_message = "User Hung up!  Returning to BBS!";

constexpr bool line_editor_key(std::uint8_t k) {
    return k == key_bs || k == key_tab || k == key_cr || (k >= 32 && k <= 126);
}

}  // namespace

void caller_hung_up() {
    // Comes first, so that the message does not wait behind undrawn file bytes and queued output.
    ansi_drop_waiting();
    console_line_end();
    console_write(hung_up_message);
    console_line_end();
    door_log_line(hung_up_message);
    door_end_reason(EndReason::hang_up);
    door_halt(exit_normal);
}

bool key_waiting() {
    ++session.poll_count;
    // Counts calls, not time: a round of 5000 releases the slice at call 500 and again at 5000,
    // where the duties run too.
    if (session.poll_count == key_waiting_release_at) release_time_slice();
    if (session.poll_count == key_waiting_cycle) {
        door_wait_duties();
        release_time_slice();
        session.poll_count = 0;
    }

    bool ready = false;
    if (!session.local_mode) ready = port_char_ready();
    if (!ready) ready = console_key_waiting();
    if (ready) {
        std::uint8_t key = 0;
        // Reads the key and drops it, so true says that a key was pressed, not that one is left to
        // read.
        wait_key(key);
    }
    return ready;
}

void wait_key(std::uint8_t& key) {
    key = 0;
    std::uint16_t pass = 0;
    session.key_from_remote = false;
    for (;;) {
        if (!session.local_mode && !port_carrier()) caller_hung_up();
        bool taken = false;
        if (!session.local_mode && read_remote_key(key)) {
            session.key_from_remote = true;
            taken = true;
        }
        if (console_key_waiting()) {
            read_local_key(key);
            taken = true;
        }
        // A 0 byte is no key, and no sign of a caller either.
        if (taken && key != 0) door_note_key();
        // While no key has come, the slice is released on passes 99, 199 and so on up to 3999.
        if (key == 0 && pass % wait_release_every == wait_release_every - 1) release_time_slice();
        ++pass;
        if (pass == wait_cycle) {
            door_wait_duties();
            pass = 0;
        } else if (taken && door_duties_overdue()) {
            // Keys that keep coming (a flood the line editor drops) end every wait before its pass
            // count comes round: the clock's duties are looked at whenever input is read.
            door_wait_duties();
        }
        if (key != 0) return;
    }
}

void read_local_key(std::uint8_t& key) {
    key = console_read_key();
    // An extended key comes as 0 and then a scan code; for keys other than Alt-C that scan code is
    // handed back.
    if (key != 0 || !console_key_waiting()) return;
    key = console_read_key();
    if (key != scan_alt_c) return;
    if (session.in_chat) {
        session.chat_exit = true;
        return;
    }
    session.in_chat = true;
    sysop_chat();
    session.in_chat = false;
    // Left at 46, the scan code would reach wait_key as a full stop; 0 keeps it waiting.
    key = 0;
}

bool read_remote_key(std::uint8_t& key) {
    if (!port_char_ready()) return false;
    port_read_byte(key);
    return true;
}

void read_printable_key(std::uint8_t& key) {
    do {
        wait_key(key);
    } while (!line_editor_key(key));
}

void read_line(Text& line) {
    line.clear();
    // A warning that comes while the line is read shows it again below itself.
    struct Typing {
        // Remembered and put back, so a read_line started inside another one gives the outer line
        // its place again.
        const Text* before;
        explicit Typing(const Text& l) : before(door_limits.typing) { door_limits.typing = &l; }
        ~Typing() { door_limits.typing = before; }
    } typing(line);
    for (;;) {
        std::uint8_t key = 0;
        read_printable_key(key);
        if (key == key_cr) break;
        if (key == key_bs) {
            if (!line.empty()) {
                line.pop_back();
                door_write("\b \b");
            }
            continue;
        }
        // Past 255 characters the key is still echoed, but not kept.
        Text echo;
        echo += static_cast<char>(key);
        line += echo;
        door_write(echo);
    }
    door_newline();
}
