// SPDX-License-Identifier: MIT
// bench_idle.py's key echo, both sides of it. Timing: on the connected socket FD it sends KEYS
// keys in turn from the table below and times each until its echo has come, resting 20 ms between
// keys so that the door is back in its idle wait; each time in ms, one a line. It reads without
// blocking, over and over, as a caller far away has the echo the moment it is sent: the figure is
// the door's and the kernel's, not this process's own wake-up nor an interpreter's. With --echo it
// is the anchor instead: it waits in poll(2) on FD and echoes each key as the table says, and does
// nothing else.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The keys sent, and what the line input echoes for each.
struct KeyEcho {
    char key;
    std::string_view echo;
};
constexpr KeyEcho keys_echoed[] = {{'a', "a"}, {'\b', "\b \b"}};

std::string_view echo_of(char key) {
    for (const KeyEcho& k : keys_echoed)
        if (k.key == key) return k.echo;
    return {};
}

constexpr const char* usage =
    "usage: echo_time FD KEYS    time KEYS keys' echoes on the socket FD, in ms, one a line\n"
    "       echo_time --echo FD  echo each key that comes on FD, as the door's line input does\n";

double now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

int echo(int fd) {
    char in[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        const ssize_t n = ::read(fd, in, sizeof in);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return 1;
        }
        std::string out;
        for (ssize_t i = 0; i < n; ++i) out += echo_of(in[i]);
        if (!write_all(fd, out)) return 1;
    }
}

int time_keys(int fd, int keys) {
    char in[4096];
    for (int i = 0; i < keys; ++i) {
        const KeyEcho& k = keys_echoed[static_cast<std::size_t>(i) % std::size(keys_echoed)];
        std::string got;
        const double t0 = now_ms();
        if (!write_all(fd, {&k.key, 1})) {
            std::fprintf(stderr, "echo_time: write: %s\n", std::strerror(errno));
            return 1;
        }
        while (got.find(k.echo) == std::string::npos) {
            const ssize_t n = ::recv(fd, in, sizeof in, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (now_ms() - t0 < 10'000) continue;
                std::fprintf(stderr, "echo_time: no echo in 10 s\n");
                return 1;
            }
            if (n <= 0) {
                std::fprintf(stderr, "echo_time: the link closed\n");
                return 1;
            }
            got.append(in, static_cast<std::size_t>(n));
        }
        std::printf("%.4f\n", now_ms() - t0);
        ::usleep(20000);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--echo") return echo(std::atoi(argv[2]));
    if (argc == 3 && argv[1][0] != '-') return time_keys(std::atoi(argv[1]), std::atoi(argv[2]));
    std::fputs(usage, stderr);
    return 2;
}
