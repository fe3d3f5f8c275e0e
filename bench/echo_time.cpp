// SPDX-License-Identifier: MIT
// The timing side of bench_idle.py's key echo: on the connected socket FD it sends KEYS keys, "a"
// and "\b" in turn, and times each until its echo ("a", "\b \b") has come, resting 20 ms between
// keys so that the door is back in its idle wait. Prints each time in ms, one a line. It reads
// without blocking, over and over, as a caller far away would have the echo the moment it is sent:
// the figure is the door's and the kernel's, not this process's own wake-up nor an interpreter's.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: echo_time FD KEYS\n");
        return 2;
    }
    const int fd = std::atoi(argv[1]);
    const int keys = std::atoi(argv[2]);
    char in[4096];
    for (int i = 0; i < keys; ++i) {
        const bool letter = i % 2 == 0;
        const std::string echo = letter ? "a" : "\b \b";
        std::string got;
        const double t0 = now_ms();
        if (::write(fd, letter ? "a" : "\b", 1) != 1) {
            std::perror("echo_time: write");
            return 1;
        }
        while (got.find(echo) == std::string::npos) {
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
