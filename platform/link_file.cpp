// SPDX-License-Identifier: MIT
// Runs of a file on the caller's link: from the file to the socket in the kernel where that can be
// had, through the send buffer everywhere else, under the rules of every other byte sent.
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <time.h>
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
// sendfile sends the span without any; with the sender's copy, looked through this far at a time
// (a call that sends less looks again from where it stopped).
constexpr std::size_t telnet_scan_most = 256 * 1024;
constexpr std::size_t telnet_span_most = 1024 * 1024;

// The most one sendfile call moves (the kernel's own limit for one call).
constexpr std::uint64_t sendfile_most = 0x7ffff000;

// Errors of sendfile that say the kernel's copy cannot be had here (the file's filesystem, or a
// read error of the file): the buffer's way then takes over, and meets a read error itself.
bool refused_by_file(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EIO; }

}  // namespace

void link_set_zero_copy(ZeroCopy mode) { zero_copy_mode = mode; }

namespace {

// A sendfile to a socket that blocks never waits long on a caller who reads nothing: a timer of the
// calling thread's own sends it a real-time signal that nothing else here uses, whose handler
// (without SA_RESTART) does nothing, so the call returns what it sent by then, or EINTR. The
// socket itself is never touched (its flags and options are the board's), so a door killed
// mid-call leaves nothing behind. The timer repeats until disarmed: a signal that comes just
// before the call starts waiting is followed by another. It stays armed over a series of calls
// (a call then waits at most one period) and is disarmed when the sender leaves the series
// (link_file_runs_rest): before any wait, drawing or anything else a signal every 10 ms would
// disturb. Timers are not inherited by a forked child, which makes its own.
constexpr long cut_after_ns = 10'000'000;

int cut_signal() { return SIGRTMIN + 2; }

void on_cut(int) {}

void forget_send_cut_in_child();

// Never deleted: it is disarmed between series, and the door's exit handlers may still send after
// the main thread's thread-locals are gone.
class SendCut {
public:
    bool ready() {
        if (tried_) return made_;
        tried_ = true;
        static const bool handled = [] {
            struct sigaction sa {};
            sa.sa_handler = on_cut;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0;
            return ::sigaction(cut_signal(), &sa, nullptr) == 0 &&
                   ::pthread_atfork(nullptr, nullptr, forget_send_cut_in_child) == 0;
        }();
        if (!handled) return false;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, cut_signal());
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = cut_signal();
        ev._sigev_un._tid = ::gettid();
        made_ = ::timer_create(CLOCK_MONOTONIC, &ev, &id_) == 0;
        return made_;
    }

    // Armed for the next call; one system call only where it was not.
    void arm() {
        if (armed_) return;
        set(cut_after_ns);
        armed_ = true;
    }

    void disarm() {
        if (!armed_) return;
        set(0);
        armed_ = false;
    }

    // In a forked child: the parent's timer does not exist there, nor its thread.
    void forget() { *this = SendCut{}; }

private:
    void set(long ns) const {
        itimerspec when{};
        when.it_value.tv_nsec = when.it_interval.tv_nsec = ns;
        ::timer_settime(id_, 0, &when, nullptr);
    }

    timer_t id_{};
    bool made_ = false, tried_ = false, armed_ = false;
};

thread_local SendCut send_cut;

// Runs in the child's only thread, the one that forked: its own copy is the one to forget.
void forget_send_cut_in_child() { send_cut.forget(); }

}  // namespace

void link_file_runs_rest() { send_cut.disarm(); }

FdLink::FileWay FdLink::file_way() {
    if (zero_copy_mode == ZeroCopy::off) return FileWay::none;
    if (file_way_ == FileWay::unknown) {
        const int flags = out_socket_ ? ::fcntl(out_fd_, F_GETFL) : -1;
        if (flags < 0) file_way_ = FileWay::none;
        else if (flags & O_NONBLOCK) file_way_ = FileWay::straight;
        else file_way_ = send_cut.ready() ? FileWay::guarded : FileWay::none;
    }
    return file_way_;
}

std::size_t FdLink::guarded_length(std::size_t len, bool& fallback) {
    if (zero_copy_mode == ZeroCopy::unsized) return len;
    std::uint32_t mem[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof mem;
    if (::getsockopt(out_fd_, SOL_SOCKET, SO_MEMINFO, mem, &size) != 0 || size < sizeof mem) {
        fallback = true;
        return 0;
    }
    // A TCP socket waits while what it queues reaches the limit, a Unix one while what its peer
    // has not read does; both count the kernel's overhead, which the bytes about to go add to.
    const std::uint64_t limit = mem[SK_MEMINFO_SNDBUF];
    const std::uint64_t used = std::max(mem[SK_MEMINFO_WMEM_QUEUED], mem[SK_MEMINFO_WMEM_ALLOC]);
    std::uint64_t room = limit > used ? limit - used : 0;
    room -= room / 16;
    if (room > 0 && room >= std::min<std::uint64_t>(len, limit / 8))
        return static_cast<std::size_t>(std::min<std::uint64_t>(len, room));
    // Too little to be worth a call: wait for room as the kernel's "writable" has it (a quarter to
    // a third of the limit free, more than the eighth above), unless it already says so or the
    // caller is gone (the call then fails at once).
    pollfd p{out_fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLOUT | POLLERR | POLLHUP)))
        return static_cast<std::size_t>(std::min<std::uint64_t>(len, std::max<std::uint64_t>(room, 4096)));
    return 0;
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

void FdLink::file_some(const FileRun& run, std::uint64_t& done, bool& ended, bool wait) {
    const std::uint64_t n = run.size();
    const std::size_t need = telnet_ ? 2 : 1;
    FileWay way = file_way();
    while (done < n && sending_ && !ended) {
        check_signals();
        if (out_begin_ != out_end_) drain(false);  // what the buffer holds goes first
        if (!sending_) return;
        if (way == FileWay::none || out_begin_ != out_end_) {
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
        const bool guarded = way == FileWay::guarded && zero_copy_mode != ZeroCopy::refused;
        if (guarded && !send_cut.ready()) {
            way = FileWay::none;  // a child's timer that could not be made
            continue;
        }
        bool room_left = true, room_limited = false;
        // The room is asked for only after a call the socket did not take whole: while it takes
        // all asked, the timer alone bounds a call that finds it full after all.
        const std::size_t asked = len;
        const bool sized = guarded && !wait && size_guarded_;
        if (sized) {
            bool fallback = false;
            len = guarded_length(len, fallback);
            if (fallback) {
                way = FileWay::none;
                continue;
            }
            room_left = len > 0;
            room_limited = len < asked;
        }
        if (room_left && telnet_) {
            // Up to the next FFh straight from the file; the FFh itself doubled in the buffer.
            len = plain_span(run, done, std::min(len, run.bytes ? telnet_span_most : telnet_scan_most), ended);
            if (len == 0) {
                if (ended) return;
                constexpr std::uint8_t iac = telnet::IAC;
                done += store(&iac, 1);
                continue;
            }
        }
        off_t at = static_cast<off_t>(run.from + done);
        ssize_t sent = -1;
        if (!room_left) {
            errno = EAGAIN;
        } else if (zero_copy_mode == ZeroCopy::refused) {
            errno = EINVAL;  // as a filesystem without the kernel's copy answers
        } else if (guarded) {
            send_cut.arm();
            sent = ::sendfile(out_fd_, run.fd, &at, len);
        } else {
            sent = ::sendfile(out_fd_, run.fd, &at, len);
        }
        if (guarded) size_guarded_ = sent <= 0 || static_cast<std::size_t>(sent) < len || room_limited;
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
        int err = errno;
        if (err == EINTR) {
            check_signals();
            if (!sending_) return;
            // A guarded call cut short having sent nothing: the socket had no room after all.
            if (!guarded) continue;
            err = EAGAIN;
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
            way = FileWay::none;
            continue;
        }
        lose_carrier("sending failed: " + std::string(std::strerror(err)));
    }
}

FileSent FdLink::transmit_file_some(std::int16_t, const FileRun& run) {
    check_signals();
    FileSent r;
    file_some(run, r.taken, r.ended, false);
    // As transmit_some: once the caller is gone, or a stop's grace is over, the rest goes nowhere.
    if (!r.ended && r.taken < run.size() && (!sending_ || stop_grace_over(link_now_ms()))) r.taken = run.size();
    room_wanted_ = !r.ended && r.taken < run.size();
    return r;
}

FileSent FdLink::transmit_file_run(std::int16_t, const FileRun& run) {
    check_signals();
    FileSent r;
    while (sending_ && !r.ended && r.taken < run.size()) {
        file_some(run, r.taken, r.ended, true);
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
