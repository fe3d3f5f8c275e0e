// SIGHUP is the caller hanging up; SIGPIPE is never fatal (a closed link is a lost carrier).
#include <csignal>

#include "platform/link.h"

volatile std::sig_atomic_t link_hangup_signalled = 0;

namespace {

struct sigaction previous_hup {};
bool installed = false;

void on_hangup(int sig, siginfo_t* info, void* context) {
    link_hangup_signalled = 1;
    // A handler installed before ours (the platform's own) still runs.
    if (previous_hup.sa_flags & SA_SIGINFO) {
        if (previous_hup.sa_sigaction) previous_hup.sa_sigaction(sig, info, context);
    } else if (previous_hup.sa_handler != SIG_DFL && previous_hup.sa_handler != SIG_IGN) {
        previous_hup.sa_handler(sig);
    }
}

}  // namespace

void link_note_hangup() { link_hangup_signalled = 1; }

void link_install_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sa.sa_sigaction = on_hangup;
    sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked wait returns at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, &previous_hup);
}
