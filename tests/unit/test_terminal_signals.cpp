// SPDX-License-Identifier: MIT
// The signal handlers, each case in a child process of its own (they are process-wide and one of
// them ends the process): Ctrl-C, Ctrl-\\ and SIGTERM as a break, a second break after a second forcing the end,
// SIGHUP ending a local session, SIGPIPE harmless.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>

#include "platform/link.h"
#include "platform/terminal.h"
#include "support/fakes.h"

namespace {

void sleep_ms(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

// Runs `body` in a child with the door's handlers installed; its exit status (or 1000 + signal).
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        door_break_pending = 0;
        signals_install();
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(Signals, BreakIsPendingUntilTheDoorActsAndASecondOneLaterForcesTheEnd) {
    for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
        EXPECT_EQ(in_child([sig] {
                      ::raise(sig);
                      if (door_break_pending != 1) return 1;
                      ::raise(sig);  // at once: the door is given its chance
                      return door_break_pending == 1 ? 0 : 2;
                  }),
                  0);
        EXPECT_EQ(in_child([sig] {
                      ::raise(sig);
                      door_break_pending = 0;  // as door_halt does; the exit chain then hangs
                      sleep_ms(1100);
                      ::raise(sig);
                      return 3;  // not reached
                  }),
                  exit_break);
    }
}

TEST(Signals, HangUpEndsOnlyALocalSession) {
    EXPECT_EQ(in_child([] {
                  session.local_mode = false;
                  ::raise(SIGHUP);
                  // No break: the link reads the hang-up, also when it is not open yet.
                  return door_break_pending + (link_hangup_signalled ? 0 : 10);
              }),
              0);
    EXPECT_EQ(in_child([] {
                  session.local_mode = true;
                  ::raise(SIGHUP);
                  return door_break_pending;
              }),
              1);
}

TEST(Signals, BrokenPipeIsHarmlessAndAFatalSignalStillKills) {
    EXPECT_EQ(in_child([] {
                  ::raise(SIGPIPE);
                  return 0;
              }),
              0);
    EXPECT_EQ(in_child([] {
                  ::raise(SIGABRT);
                  return 0;
              }),
              1000 + SIGABRT);
}

}  // namespace
