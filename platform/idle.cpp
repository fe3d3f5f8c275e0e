// SPDX-License-Identifier: MIT
// The idle wait: everything the door waits on (the caller's link, the sysop's terminal, monitors)
// is polled together, so a key or a hang-up on any of them ends the wait at once. Nothing ticks:
// the wait blocks until input, until the moment the caller names, or until the earliest moment a
// Pollable names; a signal handler pokes an eventfd, so a signal that comes between the last look
// at the flags and poll() still ends the wait at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <vector>

#include "platform/platform.h"

namespace {

std::vector<Pollable*>& registry() {
    static std::vector<Pollable*> r;
    return r;
}

bool registered(const Pollable* p) {
    const auto& r = registry();
    return std::find(r.begin(), r.end(), p) != r.end();
}

// Counts idle_note_event.
std::uint64_t events = 0;

// The eventfd that signal handlers poke; -1 until made.
volatile std::sig_atomic_t wake_fd = -1;

void take_wakes() {
    std::uint64_t count = 0;
    while (::read(wake_fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

void idle_register(Pollable* p) {
    if (p && !registered(p)) registry().push_back(p);
}

void idle_unregister(Pollable* p) {
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), p), r.end());
}

void idle_note_event() { ++events; }

void idle_wake_prepare() {
    if (wake_fd >= 0) return;
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Never in place of a closed standard input, output or error: the caller's link looks there.
    if (fd >= 0 && fd <= 2) {
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = high;
    }
    wake_fd = fd;
}

void idle_wake_from_signal() {
    const int fd = wake_fd;
    if (fd < 0) return;
    const int saved = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(fd, &one, sizeof one);
    errno = saved;
}

int idle_timeout_ms(std::uint64_t now_ms, std::uint64_t until_ms) {
    if (until_ms <= now_ms) return 0;
    std::uint64_t wait = until_ms - now_ms;
    if (wait > idle_longest_ms) wait -= (wait - 1) / idle_longest_ms * idle_longest_ms;
    return static_cast<int>(std::min<std::uint64_t>(wait, INT_MAX));
}

void idle_wait(int timeout_ms) {
    idle_wait_until(monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms));
}

void idle_wait_until(std::uint64_t until_ms) {
    // Before anyone looks at the flags: a signal from here on ends the poll below.
    idle_wake_prepare();
    // A copy: before_wait and on_ready may register or unregister (a link that closes).
    const std::vector<Pollable*> waiting = registry();
    const std::uint64_t events_before = events;
    for (const bool caller : {true, false})
        for (Pollable* p : waiting)
            if (registered(p) && p->feeds_caller() == caller) p->before_wait();
    // What came while the wait prepared (a monitor's key, read as it was served; a lone ESC that
    // timed out; a carrier found lost) is for the door to see now: the wait does not block.
    if (events != events_before) until_ms = 0;

    std::vector<pollfd> fds;
    std::vector<Pollable*> owners;
    fds.reserve(waiting.size() + 1);
    owners.reserve(waiting.size() + 1);
    if (wake_fd >= 0) {
        fds.push_back({wake_fd, POLLIN, 0});
        owners.push_back(nullptr);
    }
    for (Pollable* p : waiting) {
        if (!registered(p)) continue;
        until_ms = std::min(until_ms, p->wake_at_ms());
        const int fd = p->poll_fd();
        if (fd < 0) continue;
        fds.push_back({fd, p->poll_events(), 0});
        owners.push_back(p);
    }

    const int n = ::poll(fds.data(), fds.size(), idle_timeout_ms(monotonic_ms(), until_ms));
    if (n <= 0) return;  // timeout, or a signal (EINTR): the caller looks at its flags now
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        if (!owners[i])
            take_wakes();  // a signal: the caller looks at its flags after the wait
        else if (registered(owners[i]))
            owners[i]->on_ready(fds[i].revents);
    }
}
