// SPDX-License-Identifier: MIT
// Binds the Linux platform into the door from the settings resolved at the start: the sysop's
// terminal (or none), the caller's link, the clock, the idle wait, signals, the log and the end of
// the program, and where a line for the sysop may go.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/cp437.h"
#include "door/limits.h"
#include "door/log.h"
#include "door/session.h"
#include "platform/caller_screen.h"
#include "platform/held_file.h"
#include "platform/link.h"
#include "platform/link_choice.h"
#include "platform/log_file.h"
#include "platform/monitor.h"
#include "platform/node_lock.h"
#include "platform/settings.h"
#include "platform/spool.h"
#include "platform/terminal.h"
#include "platform/unowned_output.h"

namespace {

UnownedOutput& standard_error() {
    static UnownedOutput out(STDERR_FILENO);
    return out;
}

// An inherited socket named by --link or ADSHOW_LINK (socket:N); set by platform_start.
int caller_socket_fd = -1;

bool stderr_shares_stdio() {
    return fd_same_file(STDERR_FILENO, STDIN_FILENO) || fd_same_file(STDERR_FILENO, STDOUT_FILENO);
}

// Where a line for the sysop may go on standard error just now.
enum class ErrorSide {
    board,         // the board's log (a file, a pipe, the journal): written at once
    sysop_screen,  // the sysop's screen is painted: written once it is put back
    undecided,     // the terminal on standard input/output, which may be the caller's: held
                   // until the caller's link is chosen, and dropped if it never is
    caller,        // the caller's own terminal or socket (a pty board, inetd): nowhere
};

ErrorSide error_side() {
    if (caller_socket_fd >= 0 && fd_same_file(STDERR_FILENO, caller_socket_fd)) return ErrorSide::caller;
    // The drop file's handle is the caller's only when it is a socket (else the link refused it).
    const DropLink& drop = session.drop_link;
    struct stat st {};
    if (drop.kind == DropLink::on_socket && drop.handle >= 0 && ::fstat(STDERR_FILENO, &st) == 0 &&
        S_ISSOCK(st.st_mode) && fd_same_file(STDERR_FILENO, drop.handle))
        return ErrorSide::caller;
    if (!console_headless()) return ErrorSide::sysop_screen;
    if (!stderr_shares_stdio()) return ErrorSide::board;
    if (console_stdio_taken()) return ErrorSide::caller;
    if (console_stdio_not_callers() || session.local_mode) return ErrorSide::board;
    return ErrorSide::undecided;
}

void write_error_line(std::string_view line) { standard_error().write_all(terminal_printable_line(line) + '\n'); }

class LinuxProgramEnd final : public ProgramEnd {
public:
    [[noreturn]] void finish(int code) override {
        if (TerminalConsole* t = main_terminal()) t->finish();
        platform_run_at_exit();
        // Standard error on the sysop's terminal that just refused the last screen: no more waits.
        if (terminal_stopped_reading() && stderr_shares_stdio()) standard_error().give_up();
        // Never told whose the terminal is: what waited for that stays in the log only.
        route_waiting();
        waiting_.clear();
        // What the sysop read on the door's screen is gone with it: the messages stay in the shell.
        for (const std::string& line : shown_) write_error_line(line);
        shown_.clear();
        for (const std::string& line : held_log_) standard_error().write_all(line);
        held_log_.clear();
        std::fflush(nullptr);
        std::exit(code);
    }

    void log_line(std::string_view line) override {
        if (log_on_stderr()) return;  // the log line of the message is there already
        route_waiting();
        route({std::string(line), false});
    }

    // The door log on standard error (--log=-); false when it cannot go there.
    bool log_to_stderr(std::string_view line) {
        if (error_side() == ErrorSide::caller) return false;
        route_waiting();
        return route({std::string(line), true});
    }

private:
    struct Line {
        std::string text;
        bool log;  // a whole log line (with its line end), not a message
    };

    // False when a line written at once was lost.
    bool route(Line line) {
        switch (error_side()) {
        case ErrorSide::board:
            if (line.log) return standard_error().write_all(line.text);
            write_error_line(line.text);
            return true;
        case ErrorSide::sysop_screen:
            // A log line elsewhere than that terminal goes at once; a message stays for the shell.
            if (line.log && !stderr_shares_stdio()) return standard_error().write_all(line.text);
            if (line.log && held_log_.size() < max_held_log) held_log_.push_back(std::move(line.text));
            if (!line.log && shown_.size() < max_shown) shown_.push_back(std::move(line.text));
            return true;
        case ErrorSide::undecided:
            if (waiting_.size() < max_held_log) waiting_.push_back(std::move(line));
            return true;
        case ErrorSide::caller: return true;
        }
        return true;
    }

    // Lines held while the terminal's owner was unknown, once it is known.
    void route_waiting() {
        if (waiting_.empty() || error_side() == ErrorSide::undecided) return;
        std::vector<Line> lines;
        lines.swap(waiting_);
        for (Line& l : lines) route(std::move(l));
    }

    static bool log_on_stderr();
    static constexpr std::size_t max_shown = 16;
    static constexpr std::size_t max_held_log = 4096;
    std::vector<std::string> shown_;
    std::vector<std::string> held_log_;
    std::vector<Line> waiting_;
};

LinuxProgramEnd program_end;

void warn_sysop(std::string_view line) {
    if (door_platform.end) door_platform.end->log_line(line);
    else program_end.log_line(line);
}

bool log_stderr_line(std::string_view line) { return program_end.log_to_stderr(line); }

LogFileSink& door_log_file() {
    static LogFileSink sink(warn_sysop, log_stderr_line);
    return sink;
}

bool LinuxProgramEnd::log_on_stderr() { return door_log_file().on_stderr(); }

void restore_at_exit() { platform_restore_now(); }

}  // namespace

void platform_start(const DoorSettings& settings) {
    signals_install();
    door_platform.files = linux_file_queries();
    // Until door_start the node is not known: the warnings wait for it.
    door_platform.holding_lines = true;
    for (const std::string& line : settings.warnings) door_log_line(line);

    // The kit sees the command line without the long options; the vector lives as long as the door.
    static std::vector<char*> kit_argv;
    kit_argv = settings.kit_argv;

    // The link is chosen when the port is opened, after the drop file. Until then the terminal
    // is the sysop's only when an explicit link is known to be elsewhere.
    const LinkRequest& request = settings.link;
    bool on_stdio = !request.given();
    if (request.parsed) {
        on_stdio = request.parsed->kind == LinkSpec::Stdio;
        if (request.parsed->kind == LinkSpec::Socket) caller_socket_fd = request.parsed->fd;
        if (!on_stdio && !(request.parsed->kind == LinkSpec::Socket && request.parsed->fd <= STDERR_FILENO))
            console_set_sysop_screen();
    }
    door_platform.link_explicit = request.given();
    door_platform.dir = settings.dir;
    // The platform's objects live until the process ends; nothing tears them down on the way out.
    FossilDriver* fossil = make_chosen_link(request).release();
    fossil = caller_screen_wrap(fossil, settings.charset);

    auto* terminal = new TerminalConsole(STDIN_FILENO, STDOUT_FILENO, terminal_traits_for(settings.term));
    set_main_terminal(terminal);
    std::atexit(restore_at_exit);
    terminal->start(on_stdio);
    terminal->set_uses_idle(true);
    idle_register(terminal);

    door_platform.console = terminal;
    door_platform.fossil = fossil;
    door_platform.clock = linux_clock();
    door_platform.multitask = linux_multitask();
    door_platform.end = &program_end;
    door_platform.hung_up = platform_hung_up;

    LogFileSink& log = door_log_file();
    log.open(settings.log);
    if (log.active()) door_platform.log = &log;
    // Without a spool the local screen keeps what it owes in a small ring of memory instead.
    const char* tmp = std::getenv("TMPDIR");
    std::string no_spool;
    door_platform.spool = spool_open(tmp && *tmp ? tmp : "/tmp", no_spool).release();
    door_platform.hold_file = held_file_open;
    door_platform.argc = static_cast<int>(kit_argv.size()) - 1;
    door_platform.argv = kit_argv.data();
    if (settings.idle_minutes) door_limits.idle_minutes = *settings.idle_minutes;
    if (settings.max_time) door_limits.max_time = *settings.max_time;
    node_start(settings.node);
    monitor_start();  // wraps the console device and the program end just bound
}
