// SPDX-License-Identifier: MIT
// The idle wait: everything the door waits on (the caller's link, the sysop's terminal, monitors)
// is polled together, so a key or a hang-up on any of them ends the wait at once.
#include <poll.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace

void idle_register(Pollable* p) {
    if (p && !registered(p)) registry().push_back(p);
}

void idle_unregister(Pollable* p) {
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), p), r.end());
}

int idle_timeout_ms(std::uint64_t now_ms, std::uint64_t until_ms) {
    if (until_ms <= now_ms) return 0;
    std::uint64_t wait = until_ms - now_ms;
    if (wait > idle_longest_ms) wait -= (wait - 1) / idle_longest_ms * idle_longest_ms;
    return static_cast<int>(wait);
}

void idle_wait(int timeout_ms) {
    idle_wait_until(monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms));
}

void idle_wait_until(std::uint64_t until_ms) {
    // A copy: before_wait and on_ready may register or unregister (a link that closes).
    const std::vector<Pollable*> waiting = registry();
    for (Pollable* p : waiting)
        if (registered(p)) p->before_wait();

    std::vector<pollfd> fds;
    std::vector<Pollable*> owners;
    fds.reserve(waiting.size());
    owners.reserve(waiting.size());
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
        if (fds[i].revents && registered(owners[i])) owners[i]->on_ready(fds[i].revents);
    }
}
