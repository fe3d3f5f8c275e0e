// SPDX-License-Identifier: MIT
// Binds the Linux platform into the door: the sysop's terminal (or none), the caller's link from
// ADSHOW_LINK, the clock, the idle wait, signals and the end of the program.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/cp437.h"
#include "door/session.h"
#include "platform/caller_screen.h"
#include "platform/link.h"
#include "platform/link_choice.h"
#include "platform/monitor.h"
#include "platform/options.h"
#include "platform/terminal.h"

namespace {

void write_error_line(std::string_view line) {
    const std::string out = terminal_printable_line(line) + '\n';
    const char* p = out.data();
    std::size_t n = out.size();
    while (n > 0) {
        const ssize_t r = ::write(STDERR_FILENO, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) {
            // stderr may share the caller's non-blocking descriptor: give the line a moment.
            pollfd pfd{STDERR_FILENO, POLLOUT, 0};
            if (::poll(&pfd, 1, 1000) > 0) continue;
            return;
        }
        if (r <= 0) return;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

class LinuxProgramEnd final : public ProgramEnd {
public:
    [[noreturn]] void finish(int code) override {
        if (TerminalConsole* t = main_terminal()) t->finish();
        platform_run_at_exit();
        // What the sysop read on the door's screen is gone with it: the messages stay in the shell.
        for (const std::string& line : shown_) write_error_line(line);
        shown_.clear();
        std::fflush(nullptr);
        std::exit(code);
    }

    void log_line(std::string_view line) override {
        if (console_headless())
            write_error_line(line);
        else if (shown_.size() < max_shown)
            shown_.emplace_back(line);
    }

private:
    static constexpr std::size_t max_shown = 16;
    std::vector<std::string> shown_;
};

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

    static LinuxProgramEnd end;
    door_platform.console = terminal;
    door_platform.fossil = fossil;
    door_platform.clock = linux_clock();
    door_platform.multitask = linux_multitask();
    door_platform.end = &end;
    door_platform.argc = static_cast<int>(kit_argv.size()) - 1;
    door_platform.argv = kit_argv.data();
    limits_apply_options();
    monitor_start();  // wraps the console device and the program end just bound
}
