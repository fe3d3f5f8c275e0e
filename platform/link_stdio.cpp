// SPDX-License-Identifier: MIT
// The caller on the door's standard input and output, as most Linux boards run their doors.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/link.h"

namespace {

// What was changed on a descriptor, to be put back at every way out.
struct Saved {
    int fd = -1;
    bool flags_changed = false;
    int flags = 0;
    bool mode_changed = false;
    termios mode{};
};

Saved saved[2];

// Async-signal-safe: fcntl and tcsetattr only. Last changed first, so a descriptor shared by
// input and output gets its original flags back.
void restore_stdio() {
    for (int i = 1; i >= 0; --i) {
        Saved& s = saved[i];
        if (s.mode_changed) ::tcsetattr(s.fd, TCSANOW, &s.mode);
        if (s.flags_changed) ::fcntl(s.fd, F_SETFL, s.flags);
        s.mode_changed = s.flags_changed = false;
    }
}

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
           sa.st_rdev == sb.st_rdev;
}

class StdioLink final : public FdLink {
public:
    StdioLink(bool telnet, int in_fd, int out_fd, bool negotiate)
        : FdLink(in_fd == 0 && out_fd == 1 ? "the caller on standard input/output"
                                           : "the caller on descriptors " + std::to_string(in_fd) + "/" +
                                                 std::to_string(out_fd),
                 telnet, negotiate),
          in_(in_fd), out_(out_fd) {
        eof_reason_ = "the caller's input ended";
    }
    ~StdioLink() override { release(); }

protected:
    bool open_channel(std::int16_t, std::string& why) override {
        if (::fcntl(in_, F_GETFL) < 0) {
            why = "standard input is not open";
            return false;
        }
        if (::fcntl(out_, F_GETFL) < 0) {
            why = "standard output is not open";
            return false;
        }
        // The caller owns standard output now: the sysop's messages go to standard error.
        if (in_ == 0 && out_ == 1) console_set_headless();
        platform_at_exit(restore_stdio);
        prepare(0, in_);
        saved[1] = Saved{};
        // One terminal for both gets its mode once; a separately opened description of it still
        // needs O_NONBLOCK of its own.
        if (same_file(in_, out_)) set_nonblocking(1, out_);
        else prepare(1, out_);
        use_fds(in_, out_);
        return true;
    }

    void close_channel() override { restore_stdio(); }

private:
    static void set_nonblocking(int slot, int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISSOCK(st.st_mode)) return;  // sockets: per call, not per description
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_NONBLOCK)) return;
        saved[slot].fd = fd;
        saved[slot].flags = flags;
        saved[slot].flags_changed = ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    }

    // Raw mode on a terminal: no echo, no line editing, no CR/LF translation, eight bits, and the
    // caller's control keys are data.
    static void prepare(int slot, int fd) {
        saved[slot] = Saved{};
        saved[slot].fd = fd;
        termios mode{};
        if (::isatty(fd) && ::tcgetattr(fd, &mode) == 0) {
            saved[slot].mode = mode;
            termios raw = mode;
            ::cfmakeraw(&raw);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            saved[slot].mode_changed = ::tcsetattr(fd, TCSANOW, &raw) == 0;
        }
        set_nonblocking(slot, fd);
    }

    int in_, out_;
};

}  // namespace

std::unique_ptr<LinkDriver> make_stdio_link(bool telnet, int in_fd, int out_fd, bool negotiate) {
    return std::make_unique<StdioLink>(telnet, in_fd, out_fd, negotiate);
}
