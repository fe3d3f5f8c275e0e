// SPDX-License-Identifier: MIT
// The Linux stand-ins behind the kit's interfaces, and how they meet in the idle wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "door/console.h"
#include "door/folder.h"
#include "door/fossil.h"
#include "door/multitask.h"
#include "door/session.h"

// A moment that never comes (monotonic_ms).
constexpr std::uint64_t idle_never = ~std::uint64_t{0};

// Something the idle wait polls: the caller's link, the sysop's terminal, monitor sockets.
struct Pollable {
    virtual ~Pollable() = default;
    virtual int poll_fd() const = 0;            // -1: nothing to poll now
    virtual short poll_events() const = 0;      // POLLIN, plus POLLOUT while output is pending
    virtual void on_ready(short revents) = 0;   // read what came, write what can go
    virtual void before_wait() {}               // paint, flush, before blocking
    // Prepared first: what the caller waits on (the link, what paints into it) goes out before the
    // local views paint, so that a key's echo never waits behind the sysop's screen.
    virtual bool feeds_caller() const { return false; }
    // The moment (monotonic_ms) by which before_wait must run again though nothing came: a lone
    // ESC's timeout, a paint still to finish. Asked after before_wait; idle_never when none.
    virtual std::uint64_t wake_at_ms() const { return idle_never; }
};

void idle_register(Pollable* p);
void idle_unregister(Pollable* p);
// Runs before_wait on each (those that feed the caller first, each in the order registered), then
// blocks in poll() until input, until `until_ms` (monotonic_ms) or the earliest wake_at_ms has
// come, or until a signal handler calls idle_wake_from_signal, and dispatches. Nothing wakes it on
// a tick: whatever only time shows (a caller's stall, a serial line's DCD, a lone ESC) is named by
// its Pollable's wake_at_ms. As a bound on a moment nobody named, one wait blocks at most
// idle_longest_ms.
void idle_wait_until(std::uint64_t until_ms);
// The same for at most timeout_ms from now.
void idle_wait(int timeout_ms);
constexpr std::uint64_t idle_longest_ms = 60'000;
// How long a wait at `now_ms` blocks for `until_ms`: 0 once it has come; past idle_longest_ms
// the wait ends on a whole number of idle_longest_ms before `until_ms`, so that it still ends
// exactly at the moment due.
int idle_timeout_ms(std::uint64_t now_ms, std::uint64_t until_ms);
// Something the door must look at happened (a key queued, the carrier lost, the sysop's terminal
// gone). When it happens while a wait prepares (in a before_wait), that wait does not block.
void idle_note_event();
// Makes the descriptor that idle_wake_from_signal pokes (the idle wait makes it too, at the latest);
// call it before installing handlers that use it.
void idle_wake_prepare();
// Async-signal-safe: a wait now blocking, or the next one, ends at once. For handlers of signals
// that set a flag the door must see (hang-up, break, resize, continue).
void idle_wake_from_signal();
// The slice the waits of the kit gave away at each release before they knew what was due; kept
// for waits of the platform that poll for a flag.
constexpr int idle_slice_ms = 25;
// Input that made no key (telnet commands, bytes no character set has) is read again only after
// this pause: a caller who floods such input costs the door no more than one who stalls.
constexpr int fruitless_input_pause_ms = 10;

// A caller's link: a FOSSIL driver over a Linux channel (ADSHOW_LINK).
struct LinkDriver : FossilDriver, Pollable {
    bool feeds_caller() const override { return true; }
    // One line for the sysop when the link drops or cannot be had.
    virtual std::string describe() const = 0;
};

// Parses an ADSHOW_LINK value ("stdio" when empty). Null with `error` set when the value is bad.
// The link is not opened until the door initialises the port.
std::unique_ptr<LinkDriver> link_create(std::string_view link_value, std::string& error,
                                        std::string_view source = "ADSHOW_LINK");
// True when the link uses the door's standard input/output (so the local console is headless).
bool link_uses_stdio(std::string_view link_value);

// The local keyboard queue, fed by the sysop's terminal and by attached monitors. Keys are PC
// keys: a byte, or 0 followed by a scan code.
void local_keys_push(std::uint8_t key);
// An extended key: 0 and the scan code, both or (queue full) neither.
void local_keys_push_extended(std::uint8_t scan);
bool local_keys_waiting();
std::uint8_t local_keys_pop();
void local_keys_clear();

// Turns terminal bytes into PC keys (UTF-8, escape sequences, Alt as ESC-prefix or 8th bit).
struct KeyDecoder {
    std::uint8_t pending[16] = {};
    int pending_len = 0;
    std::uint64_t pending_since_ms = 0;
    bool discarding = false;  // inside an over-long escape sequence: dropped up to its final byte
    void feed(const std::uint8_t* bytes, std::size_t n, std::uint64_t now_ms);
    // A lone ESC becomes the ESC key when nothing follows within about 50 ms.
    void timeout(std::uint64_t now_ms);
    // When timeout() next has something to decide (idle_never when nothing is pending).
    std::uint64_t timeout_due_ms() const;
};
constexpr int key_escape_timeout_ms = 50;
inline std::uint64_t KeyDecoder::timeout_due_ms() const {
    return pending_len > 0 ? pending_since_ms + key_escape_timeout_ms : idle_never;
}

std::uint64_t monotonic_ms();

// The Linux services behind the kit's interfaces (one instance each).
Clock* linux_clock();
// stat, opendir and getcwd behind the kit's file queries (door/folder.h).
FileQueries* linux_file_queries();
MultitaskServices* linux_multitask();  // its idle(due) is idle_wait_until(due)

// The sysop's screen is the terminal on the door's standard input/output only when the caller is
// not on stdio, or the session turned out local; until that is known nothing is painted there.
// The stdio link calls this when it takes standard input/output for the caller.
void console_set_headless();
bool console_headless();
// The stdio link took standard input/output for the caller.
bool console_stdio_taken();
// The caller's link turned out not to use standard input/output: the terminal there, if any, is
// the sysop's screen.
void console_set_sysop_screen();
// Standard input/output is known not to be the caller's (console_set_sysop_screen, and the
// caller's link did not take it).
bool console_stdio_not_callers();

// Restores that must run at every end of the program (terminal modes, descriptor flags), last
// registered first. Each runs once: from platform_run_at_exit(), which the program end calls
// (async-signal-safe when the restores are), or at the latest from exit().
void platform_at_exit(void (*fn)());
void platform_run_at_exit();

struct DoorSettings;
// Binds the Linux platform into door_platform: terminal (or headless), link, clock, speaker,
// signals, program end, the log and the limits, all from `settings` (platform/settings.h). Its
// warnings are held (door_log_line) until the door's node is known. A bad link is reported when
// the port is opened: a remote session then ends with the door's start-up error, a local one runs.
void platform_start(const DoorSettings& settings);
