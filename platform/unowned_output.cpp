// SPDX-License-Identifier: MIT
#include "platform/unowned_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

bool fd_same_file(int a, int b) {
    struct stat sa {}, sb {};
    return a >= 0 && b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

int fd_above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

UnownedOutput::~UnownedOutput() {
    if (own_fd_ >= 0) ::close(own_fd_);
}

// A pipe or a terminal is opened once more through /proc: O_NONBLOCK then belongs to our own file
// description, and the one shared with the board (often blocking) keeps its flags. A socket takes
// MSG_DONTWAIT per call. Should neither be possible, the flag is set just for each write.
void UnownedOutput::resolve() {
    way_ = Way::plain;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        way_ = Way::send;
        return;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return;  // a file: writes do not wait
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    const int w = fd_above_standard(::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (w >= 0 && fd_same_file(w, fd_)) {
        own_fd_ = w;
        way_ = Way::own;
        return;
    }
    if (w >= 0) ::close(w);
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) way_ = Way::toggle;
}

long UnownedOutput::write_once(const char* p, std::size_t n) {
    switch (way_) {
    case Way::send:
        return ::send(fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::own:
        return ::write(own_fd_, p, n);
    case Way::toggle: {
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        const long r = ::write(fd_, p, n);
        const int saved = errno;
        ::fcntl(fd_, F_SETFL, flags);
        errno = saved;
        return r;
    }
    default:
        return ::write(fd_, p, n);
    }
}

bool UnownedOutput::write_all(std::string_view data) {
    if (way_ == Way::unresolved) resolve();
    const std::uint64_t deadline = monotonic_ms() + (stuck_ ? 0 : max_wait_ms);
    const int wait_fd = way_ == Way::own ? own_fd_ : fd_;
    const char* p = data.data();
    std::size_t n = data.size();
    bool said_ready = false;  // a terminal may report room it then refuses: no spinning on it
    while (n > 0) {
        const long r = write_once(p, n);
        if (r > 0) {
            p += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        const std::uint64_t now = monotonic_ms();
        if (now >= deadline) {
            stuck_ = true;
            return false;
        }
        if (said_ready) ::usleep(5000);
        pollfd pfd{wait_fd, POLLOUT, 0};
        said_ready = ::poll(&pfd, 1, static_cast<int>(deadline - now)) > 0;
    }
    return true;
}
