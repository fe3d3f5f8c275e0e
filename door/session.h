// SPDX-License-Identifier: MIT
// The door session: one global record, start-up in its fixed order, the start-up error, the exit
// handler chain and every way out of the program.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/text.h"

using ExitHandler = void (*)();

// Where a drop file says the caller is, for the platform to open at port_open. Only DOOR32.SYS and
// the socket forms of DOOR.SYS line 1 name a channel; the others leave it to the platform.
struct DropLink {
    enum Kind : std::uint8_t {
        unnamed,    // the file names no channel
        on_socket,  // descriptor `handle`, a raw telnet socket (-1: none usable)
        on_stdio,   // standard input/output
        on_serial,  // a serial line the file cannot name on Linux
    };
    Kind kind = unnamed;
    std::int32_t handle = -1;
    const char* file = "";  // the drop file's name, for messages
    Text written;           // the handle as the file wrote it (on_socket), for messages
};

struct DoorSession {
    Text config_file_name;
    std::int16_t port = 0;
    std::uint8_t node = 0;
    std::uint8_t fore_color = 0;
    std::uint8_t back_color = 0;
    std::uint8_t status_fore = 0;
    std::uint8_t status_back = 0;
    bool local_mode = false;
    Text user_name;
    Text sysop_first;
    Text sysop_last;
    Text bbs_name;
    std::uint16_t baud_rate = 0;
    bool windows_os2 = false;
    bool desqview = false;
    std::uint16_t poll_count = 0;
    bool key_from_remote = false;
    bool chat_exit = false;
    std::int16_t time_limit = 0;
    ExitHandler saved_exit_handler = nullptr;
    bool status_redraw = false;
    std::uint16_t start_hour = 0;
    std::uint16_t start_minute = 0;
    std::uint16_t start_second = 0;
    bool in_chat = false;
    std::uint8_t graphics_mode = 0;
    Text drop_dir;
    std::uint8_t drop_type = 0;
    bool ansi_enabled = false;
    // Beyond the door's original record:
    bool node_switch = false;  // /N was given: it wins over a drop file's node
    bool node_named = false;   // /N, the drop file or the local login named a node other than 0
    DropLink drop_link;        // what the drop file says of the caller's channel
};

extern DoorSession session;

// The installed exit handler; program end runs the chain (each handler puts back the one before it).
extern ExitHandler exit_proc;

// Local time of day.
struct ClockTime {
    std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct Clock {
    virtual ~Clock() = default;
    virtual ClockTime now() = 0;
    // Milliseconds from a clock that never steps (not the time of day), for elapsed time and for
    // when the waits' duties fall due. A clock without one reports 0: no time ever elapses.
    virtual std::uint64_t monotonic_ms() { return 0; }
};

// The last step of every program end, after the exit handler chain has run: restores the sysop's
// terminal and ends the process. Tests replace it to observe an end without the process ending.
struct ProgramEnd {
    virtual ~ProgramEnd() = default;
    virtual void finish(int code) = 0;  // must not return
    // One line for the board's log when the local console is headless (start-up errors, hang-up,
    // time-out); nothing when the sysop sees the local screen.
    virtual void log_line(std::string_view) {}
};

struct FossilDriver;
struct ConsoleDevice;
struct MultitaskServices;
struct LogSink;
struct ByteSpool;
struct FileQueries;
struct HeldFile;

// Where the kit meets the machine. Set before door_defaults; tests set fakes.
struct DoorPlatform {
    ConsoleDevice* console = nullptr;
    FossilDriver* fossil = nullptr;
    Clock* clock = nullptr;
    MultitaskServices* multitask = nullptr;
    ProgramEnd* end = nullptr;
    LogSink* log = nullptr;  // the door log (door/log.h); none: no log
    // Where a file's bytes sent but not yet drawn on the local screen wait (door/spool.h); none:
    // a small ring in memory, drawn as it goes once full.
    ByteSpool* spool = nullptr;
    // What paths name, directories' names, absolute paths (door/folder.h); none: the standard
    // library answers.
    FileQueries* files = nullptr;
    // Opens a display file and holds it unchanged (door/held_file.h); none when it is no regular
    // file, cannot be opened or cannot be held: the file is then read as it goes.
    std::unique_ptr<HeldFile> (*hold_file)(const std::string& path) = nullptr;
    int argc = 0;         // command-line parameters argv[1] .. argv[argc - 1]
    char** argv = nullptr;
    // The board named the caller's link itself (--link, ADSHOW_LINK): a drop file that says
    // "local" still gives a remote session.
    bool link_explicit = false;
    // The door's own folder (AD.CFG, MAIN.ANS, the ads); empty: the working directory.
    std::string dir;
    // True once the caller's line is known to be gone (a hang-up signal), also before the port
    // is open: loops that are not key waits (reading a file) look at it.
    bool (*hung_up)() = nullptr;
    // Takes the session's node once it is known (after the drop file, with the port open), and
    // may choose it where nothing named one. False with the one line for the caller when there is
    // none to be had: the door then ends.
    bool (*take_node)(std::string& refusal) = nullptr;
    // Set by the platform while it binds itself: door_log_line then holds the lines (a bad option
    // value, a monitor that cannot be had) until door_start, so that they are logged with the
    // door's node and go where the sysop sees them once the caller's place is known.
    bool holding_lines = false;
    std::vector<std::string> held_lines;
};

extern DoorPlatform door_platform;

// Ctrl-Break (SIGINT) and SIGTERM: set from a signal handler, acted on at the next local key read
// or screen output with exit code 255.
extern volatile std::sig_atomic_t door_break_pending;
void door_check_break();

// Command-line parameters, counted from 1 as the door counts them.
int door_param_count();
Text door_param(int n);  // empty past the last

ClockTime door_clock();

void door_defaults();
void door_start();
[[noreturn]] void fatal_error(const Text& message);
void door_exit_handler();

// Every end of the program: runs the exit handler chain once, then ProgramEnd::finish.
[[noreturn]] void door_halt(int code);
// A file or console operation failed after a successful open: report and exit with errno.
[[noreturn]] void io_error_stop(std::string_view file, std::string_view operation, int error_number);

// Messages the Parts put on the local screen only (start-up errors, hang-up, time-out) go to the
// door log, and as one line to the board's log when the console is headless. Lines held from the
// platform's start go first, each once: before the start line, the first other line or the end.
void door_log_line(std::string_view line);
// A held line that the platform reports in another way (a bad link as the reason the port cannot
// be had) is taken back, so that it is not reported twice. False when it was not held.
bool door_take_held_line(std::string_view line);

// Exit codes.
constexpr int exit_normal = 0;
constexpr int exit_fatal = 1;  // a door that could not start never reports success
constexpr int exit_bad_config = 1;
constexpr int exit_break = 255;
