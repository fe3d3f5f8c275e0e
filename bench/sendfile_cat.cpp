// SPDX-License-Identifier: MIT
// The anchor beside `cat` in link_bench.py: a file to standard output with sendfile(2), the kernel's
// own copy from the page cache to a socket, no byte through user space.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sendfile_cat FILE\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::fprintf(stderr, "sendfile_cat: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    off_t at = 0;
    while (at < st.st_size) {
        const ssize_t n = ::sendfile(1, fd, &at, static_cast<std::size_t>(st.st_size - at));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;  // the file shrank
        std::fprintf(stderr, "sendfile_cat: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
