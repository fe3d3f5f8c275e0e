// SPDX-License-Identifier: MIT
// Runs of a file on the caller's link: from the file to the socket in the kernel where that can be
// had, through the send buffer everywhere else, under the rules of every other byte sent.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/link.h"

namespace {

ZeroCopy zero_copy_mode = ZeroCopy::automatic;

// Read at a time where the file's bytes pass through memory (the buffer's way, or telnet looking
// for FFh when the sender gave no copy).
constexpr std::size_t scratch_size = 16 * 1024;

// With telnet and no copy from the sender, the file is read ahead this far for FFh before one
// sendfile sends the span without any.
constexpr std::size_t telnet_scan_most = 256 * 1024;

// The most one sendfile call moves (the kernel's own limit for one call).
constexpr std::uint64_t sendfile_most = 0x7ffff000;

// Errors of sendfile that say the kernel's copy cannot be had here (the file's filesystem, or a
// read error of the file): the buffer's way then takes over, and meets a read error itself.
bool refused_by_file(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EIO; }

}  // namespace

void link_set_zero_copy(ZeroCopy mode) { zero_copy_mode = mode; }

bool FdLink::zero_copy_here() const {
    if (zero_copy_mode == ZeroCopy::off || !out_socket_) return false;
    // sendfile has no per-call "do not wait", and a socket shared with the board is never switched
    // to non-blocking (the board would find it so after the door): only one that is already
    // non-blocking takes it.
    const int flags = ::fcntl(out_fd_, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

const std::uint8_t* FdLink::file_bytes(const FileRun& run, std::uint64_t at, std::size_t most, std::size_t& got,
                                       bool& ended) {
    most = static_cast<std::size_t>(std::min<std::uint64_t>(most, run.size() - at));
    if (run.bytes) {
        got = most;
        return run.bytes + at;
    }
    if (!file_scratch_) file_scratch_ = std::make_unique<std::uint8_t[]>(scratch_size);
    most = std::min(most, scratch_size);
    for (;;) {
        const ssize_t r = ::pread(run.fd, file_scratch_.get(), most, static_cast<off_t>(run.from + at));
        if (r > 0) {
            got = static_cast<std::size_t>(r);
            return file_scratch_.get();
        }
        if (r < 0 && errno == EINTR) continue;
        // The file ends here (it shrank), or cannot be read: nothing more of it goes out.
        got = 0;
        ended = true;
        return nullptr;
    }
}

std::size_t FdLink::plain_span(const FileRun& run, std::uint64_t at, std::size_t most, bool& ended) {
    std::size_t span = 0;
    most = static_cast<std::size_t>(std::min<std::uint64_t>(most, run.size() - at));
    while (span < most) {
        std::size_t got = 0;
        const std::uint8_t* p = file_bytes(run, at + span, most - span, got, ended);
        if (!p) break;  // the file ends: the bytes before its end still go
        if (const void* iac = std::memchr(p, telnet::IAC, got))
            return span + static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - p);
        span += got;
    }
    if (span > 0) ended = false;  // found again when the run gets there
    return span;
}

void FdLink::file_some(const FileRun& run, std::uint64_t& done, bool& ended) {
    const std::uint64_t n = run.size();
    const std::size_t need = telnet_ ? 2 : 1;
    bool zero_copy = zero_copy_here();
    while (done < n && sending_ && !ended) {
        if (out_begin_ != out_end_) drain(false);  // what the buffer holds goes first
        if (!sending_) return;
        if (!zero_copy || out_begin_ != out_end_) {
            // The buffer's way: as transmit_some stores a run.
            if (!room_now(need)) return;
            std::size_t got = 0;
            const std::uint8_t* p = file_bytes(run, done, send_capacity - out_end_, got, ended);
            if (!p) return;
            done += store(p, got);
            continue;
        }
        compact();
        auto len = static_cast<std::size_t>(std::min(n - done, sendfile_most));
        if (telnet_) {
            // Up to the next FFh straight from the file; the FFh itself doubled in the buffer.
            len = plain_span(run, done, run.bytes ? len : telnet_scan_most, ended);
            if (len == 0) {
                if (ended) return;
                constexpr std::uint8_t iac = telnet::IAC;
                done += store(&iac, 1);
                continue;
            }
        }
        off_t at = static_cast<off_t>(run.from + done);
        ssize_t sent = -1;
        if (zero_copy_mode == ZeroCopy::refused)
            errno = EINVAL;  // as a filesystem without the kernel's copy answers
        else
            sent = ::sendfile(out_fd_, run.fd, &at, len);
        if (sent > 0) {
            done += static_cast<std::uint64_t>(sent);
            refused_since_ms_ = -1;
            file_refused_ = false;
            continue;
        }
        if (sent == 0) {
            ended = true;  // the file ends before the run does
            return;
        }
        const int err = errno;
        if (err == EINTR) {
            check_signals();
            continue;
        }
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // The caller takes nothing now: the stall and stop rules run as in the wait, keys are
            // read, and the idle wait wakes when the socket has room.
            file_refused_ = true;
            refused(false);
            read_while_refused();
            return;
        }
        if (refused_by_file(err)) {
            zero_copy = false;
            continue;
        }
        lose_carrier("sending failed: " + std::string(std::strerror(err)));
    }
}

FileSent FdLink::transmit_file_some(std::int16_t, const FileRun& run) {
    check_signals();
    FileSent r;
    file_some(run, r.taken, r.ended);
    // As transmit_some: once the caller is gone, or a stop's grace is over, the rest goes nowhere.
    if (!r.ended && r.taken < run.size() && (!sending_ || stop_grace_over(link_now_ms()))) r.taken = run.size();
    return r;
}

FileSent FdLink::transmit_file_run(std::int16_t, const FileRun& run) {
    check_signals();
    FileSent r;
    while (sending_ && !r.ended && r.taken < run.size()) {
        file_some(run, r.taken, r.ended);
        if (r.ended || r.taken >= run.size() || !sending_) break;
        // Nothing more goes now: wait as transmit_run does.
        const bool may_go_on = out_begin_ != out_end_ ? make_room(telnet_ ? 2 : 1) : refused(true);
        if (!may_go_on) break;
    }
    if (!r.ended) r.taken = run.size();  // sent, or gone nowhere with the caller
    return r;
}

volatile std::sig_atomic_t file_hold_breaks = 0;

namespace {

// Someone waits to write a held file: the kernel says so with SIGIO, which must not end the door.
// The handler counts the word and ends the idle wait, so that the door looks at its holds at once.
void on_lease_break(int) {
    file_hold_breaks = file_hold_breaks + 1;
    idle_wake_from_signal();
}

void lease_signal_install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = on_lease_break;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGIO, &sa, nullptr);
}

}  // namespace

bool file_hold(int fd) {
    lease_signal_install();
    return ::fcntl(fd, F_SETSIG, 0) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

// While a writer waits, the lease reads as the type it is being broken to.
bool file_hold_intact(int fd) { return ::fcntl(fd, F_GETLEASE) == F_RDLCK; }

void file_hold_release(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }
