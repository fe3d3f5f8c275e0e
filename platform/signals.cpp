// SPDX-License-Identifier: MIT
// Signals: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT) and SIGTERM are the door's Ctrl-Break, SIGHUP a
// hang-up, SIGPIPE is ignored (a closed link is seen as EPIPE), Ctrl-Z and resizes keep the sysop's
// terminal sane, and a fatal signal puts the terminal back before the process ends, on a stack of
// its own so that even a stack overflow gets that far.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "door/session.h"
#include "platform/link.h"
#include "platform/terminal.h"

namespace {

// When the first break came (monotonic ms; 0 before it). Lock-free, so a handler may use it.
std::atomic<std::int64_t> first_break_ms{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
// A door still running this long after a break is stuck (a blocked write, a drain to a caller
// who reads nothing): the next break ends it on the spot.
constexpr std::int64_t break_force_after_ms = 1000;

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000 + 1;  // never 0
}

void note_break() {
    std::int64_t none = 0;
    first_break_ms.compare_exchange_strong(none, now_ms());
    door_break_pending = 1;
    idle_wake_from_signal();
}

void on_break(int) {
    const std::int64_t first = first_break_ms.load();
    if (first != 0 && now_ms() - first >= break_force_after_ms) {
        platform_restore_now();
        ::_exit(exit_break);
    }
    note_break();
}

// The caller's link chains its own hang-up handler to this one.
void on_hangup(int) {
    // Noted for the link also before it is open, so that the door still ends as for a lost
    // carrier once it knows it is remote (and a file being read sees it at once).
    link_note_hangup();
    // A local session has no carrier to watch: a hang-up of its terminal ends it like a break.
    if (session.local_mode) note_break();
    idle_wake_from_signal();
}

void on_resize(int) {
    if (TerminalConsole* t = main_terminal()) t->note_resize();
    idle_wake_from_signal();  // the repaint happens before the door blocks again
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
    idle_wake_from_signal();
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

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGXCPU, SIGXFSZ};

// The stack the fatal-signal handlers run on: a stack overflow leaves no room on the usual one.
// Static, so that nothing is allocated; a sanitizer that set up its own alternate stack keeps it.
alignas(16) char fatal_stack[64 * 1024];

void alternate_stack_install() {
    stack_t current{};
    const bool have_one = ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
                          current.ss_size >= static_cast<std::size_t>(MINSIGSTKSZ);
    if (have_one) return;
    stack_t st{};
    st.ss_sp = fatal_stack;
    st.ss_size = sizeof fatal_stack;
    st.ss_flags = 0;
    ::sigaltstack(&st, nullptr);
}

}  // namespace

void platform_restore_now() {
    if (TerminalConsole* t = main_terminal()) t->restore_now();
    platform_run_at_exit();
}

bool platform_hung_up() { return link_hangup_signalled != 0; }

void signals_install() {
    idle_wake_prepare();
    // No SA_RESTART: a blocked poll() or read() returns EINTR and the door looks at its flags.
    install(SIGINT, on_break, 0);
    install(SIGTERM, on_break, 0);
    install(SIGQUIT, on_break, 0);  // Ctrl-\ at the sysop's terminal: a break, not a core dump
    install(SIGHUP, on_hangup, 0);
    install(SIGWINCH, on_resize, SA_RESTART);
    install(SIGTSTP, on_stop, SA_RESTART);
    install(SIGCONT, on_continue, SA_RESTART);
    install(SIGPIPE, SIG_IGN, 0);
    alternate_stack_install();
    for (int sig : fatal_signals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        ::sigaction(sig, &sa, &fatal_before[sig]);
    }
}
