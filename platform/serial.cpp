// SPDX-License-Identifier: MIT
// A caller on a serial port with a modem: the line settings of the FOSSIL byte, carrier from DCD.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/link.h"

namespace {

// How often an idle wait looks at DCD.
constexpr std::uint64_t dcd_check_ms = 1000;

// Rate codes (bits 7-5 of the line-setting byte) in code order.
constexpr speed_t rate_speeds[8] = {B19200, B38400, B300, B600, B1200, B2400, B4800, B9600};
// Word length (bits 1-0).
constexpr tcflag_t word_sizes[4] = {CS5, CS6, CS7, CS8};
// Parity (bits 4-3): 00 none, 01 odd, 10 none, 11 even.
constexpr tcflag_t parities[4] = {0, PARENB | PARODD, 0, PARENB};

// The line as the board left it, put back at every end: the port closing, and also the restores
// that a fatal signal or the forced end of a stuck door runs, so async-signal-safe (tcsetattr).
struct SavedLine {
    volatile std::sig_atomic_t active = 0;
    int fd = -1;
    termios mode{};
};
SavedLine saved_line;

void restore_line() {
    if (!saved_line.active) return;
    saved_line.active = 0;
    ::tcsetattr(saved_line.fd, TCSANOW, &saved_line.mode);
}

std::string expand(const std::string& tmpl, std::int16_t port) {
    std::string out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
            ++i;
            if (tmpl[i] == 'd') out += std::to_string(port);
            else out += tmpl[i];  // %% (the only other form parsing lets through)
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

class SerialLink final : public FdLink {
public:
    explicit SerialLink(std::string tmpl) : FdLink("serial:" + tmpl, false, false), tmpl_(std::move(tmpl)) {
        eof_reason_ = "the serial line closed";
    }
    ~SerialLink() override { release(); }

protected:
    bool open_channel(std::int16_t port, std::string& why) override {
        path_ = expand(tmpl_, port);
        const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open " + path_ + ": " + std::strerror(errno);
            return false;
        }
        termios before{};
        if (!::isatty(fd) || ::tcgetattr(fd, &before) != 0) {
            why = path_ + " is not a serial device";
            ::close(fd);
            return false;
        }
        // Raw eight-bit line at the rate it has; CLOCAL so the kernel leaves carrier to us.
        saved_line.fd = fd;
        saved_line.mode = before;
        saved_line.active = 1;
        platform_at_exit(restore_line);
        termios t = before;
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &t) != 0) {
            why = "cannot set up " + path_ + ": " + std::strerror(errno);
            restore_line();
            ::close(fd);
            return false;
        }
        // DCD is the carrier when the device has it and it is up now (the board started the door
        // for a connected caller). A device without modem lines (a pty, a three-wire cable, an
        // adapter that reports DCD low for good) keeps the caller until the line closes.
        int lines = 0;
        watch_dcd_ = ::ioctl(fd, TIOCMGET, &lines) == 0 && (lines & TIOCM_CD);
        fd_ = fd;
        use_fds(fd_, fd_);
        return true;
    }

    void close_channel() override {
        if (fd_ < 0) return;
        restore_line();
        ::close(fd_);
        fd_ = -1;
    }

    void apply_line(std::uint8_t line) override {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) return;
        serial_line_termios(t, line);
        ::tcsetattr(fd_, TCSANOW, &t);
    }

    void watch() override {
        int lines = 0;
        if (watch_dcd_ && ::ioctl(fd_, TIOCMGET, &lines) == 0 && !(lines & TIOCM_CD))
            lose_carrier("the modem dropped carrier (DCD)");
    }

    // DCD cannot be polled: while it is the carrier, a wait ends each second to look at it.
    std::uint64_t wake_at_ms() const override {
        const std::uint64_t at = FdLink::wake_at_ms();
        return watch_dcd_ && carrier() ? std::min(at, monotonic_ms() + dcd_check_ms) : at;
    }

private:
    std::string tmpl_;
    std::string path_;
    int fd_ = -1;
    bool watch_dcd_ = false;
};

}  // namespace

void serial_line_termios(termios& t, std::uint8_t line) {
    ::cfsetspeed(&t, rate_speeds[line >> 5]);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= word_sizes[line & 3] | parities[(line >> 3) & 3] | ((line & 4) ? CSTOPB : 0);
}

std::unique_ptr<LinkDriver> make_serial_link(const std::string& path_template) {
    return std::make_unique<SerialLink>(path_template);
}
