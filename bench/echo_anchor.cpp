// SPDX-License-Identifier: MIT
// The anchor beside the door's key echo in bench_idle.py: a process that does nothing but wait in
// poll(2) on a socket and echo each key as the line input does ("\b" as "\b \b"). What it takes is
// what the machine and the harness cost, with no door in it.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: echo_anchor FD\n");
        return 2;
    }
    const int fd = std::atoi(argv[1]);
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
        for (ssize_t i = 0; i < n; ++i) out += in[i] == '\b' ? std::string("\b \b") : std::string(1, in[i]);
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t w = ::write(fd, out.data() + at, out.size() - at);
            if (w < 0 && errno != EINTR) return 1;
            if (w > 0) at += static_cast<std::size_t>(w);
        }
    }
}
