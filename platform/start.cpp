// SPDX-License-Identifier: MIT
// Binds the Linux platform into the door: the sysop's terminal (or none), the caller's link from
// ADSHOW_LINK, the clock, the idle wait, signals and the end of the program.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/cp437.h"
#include "door/log.h"
#include "door/session.h"
#include "platform/caller_screen.h"
#include "platform/link.h"
#include "platform/link_choice.h"
#include "platform/log_file.h"
#include "platform/monitor.h"
#include "platform/node_lock.h"
#include "platform/options.h"
#include "platform/terminal.h"
#include "platform/unowned_output.h"

namespace {

UnownedOutput& standard_error() {
    static UnownedOutput out(STDERR_FILENO);
    return out;
}

// An inherited socket named by --link or ADSHOW_LINK (socket:N); set by platform_start.
int caller_socket_fd = -1;

// On boards that run doors on a pseudo-terminal, standard error is the caller's screen: the
// sysop's messages must not appear there. The caller is on standard input/output once the stdio
// link took them, or on a socket handed over by the board or the drop file.
bool stderr_reaches_caller() {
    if (console_stdio_taken() &&
        (fd_same_file(STDERR_FILENO, STDIN_FILENO) || fd_same_file(STDERR_FILENO, STDOUT_FILENO)))
        return true;
    if (caller_socket_fd >= 0 && fd_same_file(STDERR_FILENO, caller_socket_fd)) return true;
    // The drop file's handle is the caller's only when it is a socket (else the link refused it).
    const DropLink& drop = session.drop_link;
    struct stat st {};
    return drop.kind == DropLink::on_socket && drop.handle >= 0 && ::fstat(STDERR_FILENO, &st) == 0 &&
           S_ISSOCK(st.st_mode) && fd_same_file(STDERR_FILENO, drop.handle);
}

// Standard error is the terminal the sysop's screen is painted on: a line written now would land
// in the middle of it.
bool stderr_on_sysop_screen() {
    return !console_headless() &&
           (fd_same_file(STDERR_FILENO, STDIN_FILENO) || fd_same_file(STDERR_FILENO, STDOUT_FILENO));
}

void write_error_line(std::string_view line) { standard_error().write_all(terminal_printable_line(line) + '\n'); }

class LinuxProgramEnd final : public ProgramEnd {
public:
    [[noreturn]] void finish(int code) override {
        if (TerminalConsole* t = main_terminal()) t->finish();
        platform_run_at_exit();
        // Standard error on the sysop's terminal that just refused the last screen: no more waits.
        if (terminal_stopped_reading() &&
            (fd_same_file(STDERR_FILENO, STDIN_FILENO) || fd_same_file(STDERR_FILENO, STDOUT_FILENO)))
            standard_error().give_up();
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
        if (!console_headless()) {
            if (shown_.size() < max_shown) shown_.emplace_back(line);
        } else if (!stderr_reaches_caller()) {
            write_error_line(line);
        }
    }

    // The door log on standard error (--log=-).
    bool log_to_stderr(std::string_view line) {
        if (stderr_reaches_caller()) return false;
        if (stderr_on_sysop_screen()) {
            if (held_log_.size() < max_held_log) held_log_.emplace_back(line);
            return true;
        }
        return standard_error().write_all(line);
    }

private:
    static bool log_on_stderr();
    static constexpr std::size_t max_shown = 16;
    static constexpr std::size_t max_held_log = 4096;
    std::vector<std::string> shown_;
    std::vector<std::string> held_log_;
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

constexpr std::string_view link_kind_words[] = {"stdio", "socket", "tcp", "unix", "listen", "serial"};

void restore_at_exit() { platform_restore_now(); }

}  // namespace

void platform_start(int argc, char** argv) {
    signals_install();

    // The kit sees the command line without the long options; the vector lives as long as the door.
    static std::vector<char*> kit_argv;
    options_parse(argc, argv, kit_argv);

    // The link is chosen when the port is opened, after the drop file. Until then the terminal
    // is the sysop's only when an explicit link is known to be elsewhere.
    LinkRequest request = link_request(door_options().link, std::getenv("ADSHOW_LINK"));
    bool on_stdio = true;
    if (request.value) {
        LinkSpec parsed;
        std::string error;
        if (link_parse(*request.value, parsed, error, request.source)) {
            on_stdio = parsed.kind == LinkSpec::Stdio;
            if (parsed.kind == LinkSpec::Socket) caller_socket_fd = parsed.fd;
            door_log_note("link", link_kind_words[parsed.kind]);
        } else {
            write_error_line("adshow: " + error);
            on_stdio = false;
        }
    }
    door_platform.link_explicit = request.value.has_value();
    door_platform.dir = door_options().dir.value_or("");
    // The platform's objects live until the process ends; nothing tears them down on the way out.
    FossilDriver* fossil = make_chosen_link(std::move(request)).release();
    fossil = caller_screen_wrap(fossil, write_error_line);

    const char* term = std::getenv("TERM");
    auto* terminal = new TerminalConsole(STDIN_FILENO, STDOUT_FILENO, terminal_traits_for(term ? term : ""));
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

    const DoorOptions& options = door_options();
    LogFileSink& log = door_log_file();
    log.open(log_target(options.log ? options.log->c_str() : nullptr, std::getenv("ADSHOW_LOG")));
    if (log.active()) door_platform.log = &log;
    door_platform.argc = static_cast<int>(kit_argv.size()) - 1;
    door_platform.argv = kit_argv.data();
    limits_apply_options();
    node_start(options.node, std::getenv("ADSHOW_NODE"));
    monitor_start();  // wraps the console device and the program end just bound
}
