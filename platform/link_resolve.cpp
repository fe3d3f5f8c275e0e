// SPDX-License-Identifier: MIT
// The addresses a TCP link connects to or listens on. A numeric address needs no look-up; a name
// is looked up by getaddrinfo in a short-lived child process, so that the resolver's pages (its
// configuration files, the netlink query of the addresses this host has, the sorting) are touched
// there and not in the door, which stays small, and so that a break or hang-up ends a look-up
// that hangs on a dead name server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/link.h"

namespace {

// A look-up that takes longer than this finds nothing.
constexpr int lookup_timeout_ms = 30'000;
// The most addresses of one name that are tried.
constexpr std::size_t most_addresses = 16;

// One answer of the child: an address, or (rc not 0) getaddrinfo's error.
struct Found {
    std::int32_t rc = 0;
    std::uint32_t len = 0;
    sockaddr_storage addr{};
};

bool numeric(const std::string& host, std::uint16_t port, Endpoint& e) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&e.addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&e.addr);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        e.family = v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        e.len = sizeof *v4;
        return true;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        e.family = v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        e.len = sizeof *v6;
        return true;
    }
    return false;
}

// getaddrinfo itself: the answers, or one with its error.
std::vector<Found> look_up(const std::string& host, std::uint16_t port, bool passive) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    std::vector<Found> found;
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        Found f;
        f.rc = rc;
        found.push_back(f);
        return found;
    }
    for (addrinfo* a = list; a && found.size() < most_addresses; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Found f;
        f.len = static_cast<std::uint32_t>(a->ai_addrlen);
        std::memcpy(&f.addr, a->ai_addr, a->ai_addrlen);
        found.push_back(f);
    }
    ::freeaddrinfo(list);
    return found;
}

bool break_or_hangup() { return door_break_pending || link_stop_signalled || link_hangup_signalled; }

// The same in a child; false (and `why`) when it could not be had, was stopped or took too long.
// Without a child (fork refused) the door looks the name up itself.
bool look_up_in_child(const std::string& host, std::uint16_t port, bool passive, std::vector<Found>& found,
                      std::string& why) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        found = look_up(host, port, passive);
        return true;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(p[0]);
        ::close(p[1]);
        found = look_up(host, port, passive);
        return true;
    }
    if (child == 0) {
        ::close(p[0]);
        const std::vector<Found> answers = look_up(host, port, passive);
        const auto* bytes = reinterpret_cast<const char*>(answers.data());
        std::size_t left = answers.size() * sizeof(Found);
        while (left > 0) {
            const ssize_t n = ::write(p[1], bytes, left);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) bytes += n, left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);  // nothing of the door's own end runs in the child
    }
    ::close(p[1]);
    std::string got;
    const std::uint64_t until = monotonic_ms() + lookup_timeout_ms;
    bool done = false;
    while (!done) {
        if (break_or_hangup()) {
            why = "stopped while looking up " + host;
            break;
        }
        const std::uint64_t now = monotonic_ms();
        if (now >= until) {
            why = "cannot find " + host + ": the look-up took too long";
            break;
        }
        pollfd pfd{p[0], POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(std::min<std::uint64_t>(250, until - now))) <= 0) continue;
        char buf[sizeof(Found) * 4];
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) done = true;
    }
    ::close(p[0]);
    if (!done) ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!done) return false;
    found.resize(got.size() / sizeof(Found));
    std::memcpy(found.data(), got.data(), found.size() * sizeof(Found));
    return true;
}

}  // namespace

bool link_endpoints(const std::string& host, std::uint16_t port, bool passive, std::vector<Endpoint>& out,
                    std::string& why) {
    out.clear();
    Endpoint e;
    if (numeric(host, port, e)) {
        out.push_back(e);
        return true;
    }
    std::vector<Found> found;
    if (!look_up_in_child(host, port, passive, found, why)) return false;
    for (const Found& f : found) {
        if (f.rc != 0) {
            why = "cannot find " + host + ": " + ::gai_strerror(f.rc);
            return false;
        }
        if (f.len == 0 || f.len > sizeof e.addr) continue;
        Endpoint a;
        a.family = f.addr.ss_family;
        std::memcpy(&a.addr, &f.addr, f.len);
        a.len = static_cast<socklen_t>(f.len);
        out.push_back(a);
    }
    if (out.empty()) why = "cannot find " + host + ": no address";
    return !out.empty();
}
