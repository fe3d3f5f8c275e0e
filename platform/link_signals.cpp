// SPDX-License-Identifier: MIT
// SIGHUP is the caller hanging up; SIGPIPE is never fatal (a closed link is a lost carrier).
#include <csignal>

#include "platform/link.h"

volatile std::sig_atomic_t link_hangup_signalled = 0;
volatile std::sig_atomic_t link_stop_signalled = 0;

namespace {

struct sigaction previous_hup {};
bool installed = false;
struct sigaction previous_stop[NSIG] = {};

void chain(const struct sigaction& previous, int sig, siginfo_t* info, void* context) {
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    }
}

// SIGTERM, SIGINT and SIGQUIT end the door; the program's own handler acts on them. The link only notes
// that it must not wait for a slow caller any more (the door clears its break flag while its exit
// handler runs, and that handler still sends and flushes).
void on_stop(int sig, siginfo_t* info, void* context) {
    link_stop_signalled = 1;
    idle_wake_from_signal();
    chain(previous_stop[sig], sig, info, context);
}

bool has_handler(const struct sigaction& sa) {
    if (sa.sa_flags & SA_SIGINFO) return sa.sa_sigaction != nullptr;
    return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

void chain_stop(int sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_stop) return;
    if (!has_handler(current)) return;  // nobody ends the door on it: nothing to note
    struct sigaction sa {};
    sa.sa_sigaction = on_stop;
    sa.sa_flags = SA_SIGINFO | (current.sa_flags & SA_RESTART);
    sa.sa_mask = current.sa_mask;
    previous_stop[sig] = current;
    sigaction(sig, &sa, nullptr);
}

// A handler installed before ours (the platform's own) still runs.
void on_hangup(int sig, siginfo_t* info, void* context) {
    link_hangup_signalled = 1;
    idle_wake_from_signal();
    chain(previous_hup, sig, info, context);
}

}  // namespace

void link_note_hangup() { link_hangup_signalled = 1; }

void link_install_signals() {
    idle_wake_prepare();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    chain_stop(SIGTERM);
    chain_stop(SIGINT);
    chain_stop(SIGQUIT);

    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sa.sa_sigaction = on_hangup;
    sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked wait returns at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, &previous_hup);
}
