// SPDX-License-Identifier: MIT
// The sysop's terminal as the console device: raw mode and the alternate screen while the door
// runs, the view painted at a bounded rate, keys decoded into the local key queue, the speaker as
// BEL, and the terminal put back exactly as it was found on every way out.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "door/session.h"
#include "platform/terminal.h"

namespace {

// Without the idle wait, key_waiting reads the terminal once in this many calls.
constexpr unsigned key_check_every = 32;

// A blocking read_key wakes this often to look at signals and the ESC timeout; through the idle
// wait, the ESC timeout wakes it by itself.
constexpr int read_key_wake_ms = 250;

TerminalConsole* the_terminal = nullptr;
bool headless_asked = false;
bool sysop_screen_asked = false;

void copy_sequence(const std::string& s, char* dst, std::size_t cap, std::size_t& len) {
    len = s.size() < cap ? s.size() : cap;
    std::memcpy(dst, s.data(), len);
}

// How long the last screen and the way out may wait for a terminal that does not read.
constexpr int finish_wait_ms = 1000;

// Set when the last screen found the terminal taking nothing: what follows it does not wait again.
volatile std::sig_atomic_t terminal_refused = 0;

// Async-signal-safe. A terminal that takes nothing for about a second is given up on.
void write_fully(int fd, const char* p, std::size_t n) {
    for (int waits = terminal_refused ? 10 : 0; n > 0;) {
        const ssize_t r = ::write(fd, p, n);
        if (r > 0) {
            p += r;
            n -= static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++waits <= 10) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, finish_wait_ms / 10);
        } else {
            return;
        }
    }
}


void sleep_until(const timespec& deadline) {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        if (door_break_pending) return;  // Ctrl-C: the door acts on it at its next output
    }
}

}  // namespace

// The terminal opened once more, non-blocking, as a file description of our own: the one the
// door shares with the shell keeps its flags. Falls back to `fd` itself.
int terminal_reopen_nonblocking(int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int w = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) return fd;
    struct stat a{}, b{};
    if (::fstat(w, &a) != 0 || ::fstat(fd, &b) != 0 || !S_ISCHR(a.st_mode) || a.st_rdev != b.st_rdev) {
        ::close(w);
        return fd;
    }
    return w;
}

TerminalConsole::TerminalConsole(int in_fd, int out_fd, TerminalTraits traits)
    : in_fd_(in_fd), out_fd_(out_fd), traits_(traits), view_(traits) {
    view_.set_small_note("adshow");
    out_.reserve(32 * 1024);
    std::string s;
    view_.enter_sequence(s);
    copy_sequence(s, enter_, sizeof enter_, enter_len_);
    s.clear();
    view_.leave_sequence(s);
    copy_sequence(s, leave_, sizeof leave_, leave_len_);
}

TerminalConsole::~TerminalConsole() {
    finish();
    if (the_terminal == this) the_terminal = nullptr;
    if (write_fd_ >= 0 && write_fd_ != out_fd_) ::close(write_fd_);
}

void TerminalConsole::start(bool link_on_stdio) {
    if (!::isatty(in_fd_) || !::isatty(out_fd_)) {
        mode_ = Mode::headless;
    } else if (link_on_stdio) {
        mode_ = Mode::unknown;  // the terminal may be the caller's
    } else if (!activate()) {
        mode_ = Mode::headless;
    }
}

void TerminalConsole::set_headless() {
    if (mode_ == Mode::active) restore_now();
    mode_ = Mode::headless;
}

void TerminalConsole::claim() {
    if (mode_ == Mode::unknown && !activate()) mode_ = Mode::headless;
}

bool TerminalConsole::activate() {
    if (::tcgetattr(in_fd_, &saved_) != 0) return false;
    raw_ = saved_;
    // Bytes as typed, no echo; Ctrl-C (and Ctrl-Z, Ctrl-\) still raise their signals.
    raw_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw_.c_lflag |= ISIG;
    raw_.c_cc[VMIN] = 0;  // reads never block; poll() waits
    raw_.c_cc[VTIME] = 0;
    if (::tcsetattr(in_fd_, TCSANOW, &raw_) != 0) return false;
    if (write_fd_ < 0) write_fd_ = terminal_reopen_nonblocking(out_fd_);
    taken_ = 1;
    read_size();
    write_fully(write_fd_, enter_, enter_len_);
    view_.invalidate();
    painted_changes_ = ~std::uint64_t{0};
    last_paint_ms_ = 0;
    mode_ = Mode::active;
    return true;
}

void TerminalConsole::update_mode() {
    if (mode_ == Mode::unknown && session.local_mode && !activate()) mode_ = Mode::headless;
}

void TerminalConsole::read_size() {
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0)
        view_.set_size(ws.ws_row, ws.ws_col);
    else
        view_.set_size(0, 0);
}

void TerminalConsole::refresh(const ConsoleModel& model, bool urgent) {
    model_ = &model;
    update_mode();
    if (mode_ == Mode::active) paint(urgent);
}

void TerminalConsole::paint(bool urgent) {
    // After a stop the screen starts anew: what the old one had not taken is not sent.
    if (repaint_) {
        out_.clear();
        out_sent_ = 0;
    }
    // The view's shadow already holds what is still going out: nothing new until it has gone.
    if (!send_out()) return;
    bool forced = false;
    if (resized_) {
        resized_ = 0;
        read_size();
        out_ += "\x1b[0m\x1b[2J";  // what stood outside the old size must go
        forced = true;
    }
    if (repaint_) {
        repaint_ = 0;
        view_.invalidate();
        forced = true;
    }
    const std::uint64_t now = monotonic_ms();
    if (!forced && !urgent && now - last_paint_ms_ < paint_interval_ms_) return;
    const ConsoleModel& m = model();
    if (!forced && m.changes == painted_changes_) return;
    view_.paint(m, out_);
    painted_changes_ = m.changes;
    last_paint_ms_ = now;
    send_out();
}

bool TerminalConsole::send_out() {
    while (out_sent_ < out_.size() && mode_ == Mode::active) {
        const ssize_t r = ::write(write_fd_, out_.data() + out_sent_, out_.size() - out_sent_);
        if (r > 0) {
            out_sent_ += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        } else {
            lose_terminal();
        }
    }
    out_.clear();
    out_sent_ = 0;
    return true;
}

// The terminal went away (hung up, closed). The door goes on without it; a local session, which
// has nobody else to serve, ends as on Ctrl-C.
void TerminalConsole::lose_terminal() {
    if (taken_) {
        taken_ = 0;
        ::tcsetattr(in_fd_, TCSANOW, &saved_);
    }
    mode_ = Mode::headless;
    if (session.local_mode) door_break_pending = 1;
    idle_note_event();
}

bool TerminalConsole::key_waiting() {
    update_mode();
    if (local_keys_waiting()) return true;
    if (mode_ != Mode::active) return false;
    // With the idle wait the terminal is read there, and between releases the answer comes from
    // memory; without it, look at the terminal once in a while.
    if (!uses_idle_ && ++key_checks_ % key_check_every == 0) poll_input_now();
    if (decoder_.pending_len > 0) decoder_.timeout(monotonic_ms());
    return local_keys_waiting();
}

void TerminalConsole::poll_input_now() {
    pollfd pfd{in_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0) on_ready(pfd.revents);
}

std::uint8_t TerminalConsole::read_key() {
    for (;;) {
        if (local_keys_waiting()) return local_keys_pop();
        update_mode();
        const bool on_terminal = mode_ == Mode::active;
        if (on_terminal) {
            paint(true);
            decoder_.timeout(monotonic_ms());
            if (local_keys_waiting()) continue;
        }
        const int wake = on_terminal && decoder_.pending_len > 0 ? key_escape_timeout_ms : read_key_wake_ms;
        if (uses_idle_) {
            // The link and monitors are served meanwhile; we read in on_ready.
            idle_wait(static_cast<int>(idle_longest_ms));
        } else if (on_terminal) {
            pollfd pfd{in_fd_, POLLIN, 0};
            if (::poll(&pfd, 1, wake) > 0) on_ready(pfd.revents);
        } else {
            timespec ts{0, static_cast<long>(wake) * 1'000'000L};
            ::nanosleep(&ts, nullptr);
        }
        if (mode_ == Mode::active) decoder_.timeout(monotonic_ms());
        door_check_break();
    }
}

// Reads what the terminal has: some bytes, none (VMIN is 0), or a failure (it has gone).
TerminalConsole::ReadResult TerminalConsole::read_input() {
    std::uint8_t buf[512];
    ReadResult result = ReadResult::none;
    for (;;) {
        const ssize_t r = ::read(in_fd_, buf, sizeof buf);
        if (r > 0) {
            result = ReadResult::some;
            decoder_.feed(buf, static_cast<std::size_t>(r), monotonic_ms());
            if (static_cast<std::size_t>(r) < sizeof buf) return result;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return result;
        } else {
            return ReadResult::failed;
        }
    }
}

void TerminalConsole::on_ready(short revents) {
    if (mode_ != Mode::active) return;
    if (revents & POLLIN) {
        const ReadResult r = read_input();
        if (r == ReadResult::failed) return lose_terminal();
        if (r == ReadResult::some) return;
    }
    // Hung up with nothing left to read: gone.
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) lose_terminal();
}

int TerminalConsole::poll_fd() const { return mode_ == Mode::active ? in_fd_ : -1; }

short TerminalConsole::poll_events() const { return POLLIN; }

void TerminalConsole::before_wait() {
    update_mode();
    if (mode_ != Mode::active) return;
    decoder_.timeout(monotonic_ms());
    paint(true);
}

std::uint64_t TerminalConsole::wake_at_ms() const {
    if (mode_ != Mode::active) return idle_never;
    // A terminal that has not taken the last paint yet is tried again after a paint interval.
    const std::uint64_t unpainted = out_sent_ < out_.size() ? monotonic_ms() + paint_interval_ms_ : idle_never;
    return std::min(decoder_.timeout_due_ms(), unpainted);
}

// One BEL per beep sequence: the tones until the next silence are one sound.
void TerminalConsole::tone(unsigned) {
    if (in_beep_) return;
    in_beep_ = true;
    update_mode();
    if (mode_ != Mode::active) return;
    paint(true);
    out_ += '\a';
    send_out();
}

void TerminalConsole::no_tone() { in_beep_ = false; }

void TerminalConsole::delay(unsigned ms) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_nsec -= 1'000'000'000L;
        ++deadline.tv_sec;
    }
    sleep_until(deadline);
}

bool TerminalConsole::has_keyboard() {
    update_mode();
    return mode_ == Mode::active;
}

// The shape lives in the model (cursor_start, cursor_end); the next paint shows it.
void TerminalConsole::cursor_shape(int, int) {}

void TerminalConsole::finish() {
    if (mode_ == Mode::active) {
        // The last screen, waiting a little for a terminal that is slow to take it.
        const std::uint64_t until = monotonic_ms() + finish_wait_ms;
        for (;;) {
            paint(true);
            const std::uint64_t now = monotonic_ms();
            if (out_.empty() || mode_ != Mode::active || now >= until) break;
            pollfd pfd{write_fd_, POLLOUT, 0};
            ::poll(&pfd, 1, static_cast<int>(until - now));
        }
        if (!out_.empty()) terminal_refused = 1;
        restore_now();
        ::tcflush(in_fd_, TCIFLUSH);  // keys the door never read do not spill into the shell
    }
    if (mode_ != Mode::unknown) mode_ = Mode::headless;
}

void TerminalConsole::restore_now() {
    if (!taken_) return;
    taken_ = 0;
    write_fully(write_fd_ >= 0 ? write_fd_ : out_fd_, leave_, leave_len_);
    ::tcsetattr(in_fd_, TCSANOW, &saved_);
}

void TerminalConsole::resume_now() {
    if (mode_ != Mode::active) return;
    if (::tcsetattr(in_fd_, TCSANOW, &raw_) != 0) return;
    if (!taken_) {
        taken_ = 1;
        write_fully(write_fd_ >= 0 ? write_fd_ : out_fd_, enter_, enter_len_);
    }
    repaint_ = 1;
    resized_ = 1;
}

TerminalConsole* main_terminal() { return the_terminal; }

void set_main_terminal(TerminalConsole* t) {
    the_terminal = t;
    if (t && headless_asked) t->set_headless();
}

void console_set_headless() {
    headless_asked = true;
    if (the_terminal) the_terminal->set_headless();
}

void console_set_sysop_screen() {
    sysop_screen_asked = true;
    if (the_terminal && !headless_asked) the_terminal->claim();
}

bool console_stdio_not_callers() { return sysop_screen_asked && !headless_asked; }

bool console_headless() { return !the_terminal || !the_terminal->active(); }

bool terminal_stopped_reading() { return terminal_refused != 0; }

bool console_stdio_taken() { return headless_asked; }
