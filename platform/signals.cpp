// Signals: Ctrl-C (SIGINT) and SIGTERM are the door's Ctrl-Break, SIGHUP a hang-up, SIGPIPE is
// ignored (a closed link is seen as EPIPE), Ctrl-Z and resizes keep the sysop's terminal sane, and
// a fatal signal puts the terminal back before the process ends.
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "door/session.h"
#include "platform/terminal.h"

namespace {

// When the pending break was first signalled (monotonic ms), for the second signal.
volatile std::sig_atomic_t break_since_s = 0;
// A break that the door has not taken up within this long is forced by another signal.
constexpr long break_force_after_s = 1;

long now_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

void on_break(int) {
    const long now = now_seconds();
    if (door_break_pending && now - break_since_s >= break_force_after_s) {
        // The door is stuck (a blocked write, a wait that never looks): end it here, the
        // terminal put back, with the break's exit code.
        platform_restore_now();
        ::_exit(exit_break);
    }
    if (!door_break_pending) break_since_s = static_cast<std::sig_atomic_t>(now);
    door_break_pending = 1;
}

// The caller's link chains its own hang-up handler to this one.
void on_hangup(int) {
    // A local session has no carrier to watch: a hang-up of its terminal ends it like a break.
    if (session.local_mode && !door_break_pending) {
        break_since_s = static_cast<std::sig_atomic_t>(now_seconds());
        door_break_pending = 1;
    }
}

void on_resize(int) {
    if (TerminalConsole* t = main_terminal()) t->note_resize();
}

void on_stop(int sig) {
    TerminalConsole* t = main_terminal();
    if (t) t->restore_now();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction mine {};
    ::sigaction(sig, &dfl, &mine);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);  // stops here until SIGCONT
    ::sigaction(sig, &mine, nullptr);
    if (t) t->resume_now();
}

void on_continue(int) {
    // Stopped by SIGSTOP: the shell may have reset the terminal meanwhile.
    if (TerminalConsole* t = main_terminal()) t->resume_now();
}

struct sigaction fatal_before[NSIG];

void on_fatal(int sig, siginfo_t* info, void*) {
    platform_restore_now();
    ::sigaction(sig, &fatal_before[sig], nullptr);
    // A fault comes back when the instruction runs again, now to the handler that was there
    // before (a sanitizer's report, or the default core dump); a sent signal is raised again.
    const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0;
    if (!fault) ::raise(sig);
}

void install(int sig, void (*handler)(int), int flags, struct sigaction* before = nullptr) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, before);
}

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGSYS, SIGXCPU, SIGXFSZ};

}  // namespace

void platform_restore_now() {
    if (TerminalConsole* t = main_terminal()) t->restore_now();
    platform_run_at_exit();
}

void signals_install() {
    // No SA_RESTART: a blocked poll() or read() returns EINTR and the door looks at its flags.
    install(SIGINT, on_break, 0);
    install(SIGTERM, on_break, 0);
    install(SIGHUP, on_hangup, 0);
    install(SIGWINCH, on_resize, SA_RESTART);
    install(SIGTSTP, on_stop, SA_RESTART);
    install(SIGCONT, on_continue, SA_RESTART);
    install(SIGPIPE, SIG_IGN, 0);
    for (int sig : fatal_signals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        ::sigaction(sig, &sa, &fatal_before[sig]);
    }
}
