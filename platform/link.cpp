// SPDX-License-Identifier: MIT
// The common part of every caller's link: a FOSSIL driver's buffers and carrier over descriptors.
#include "platform/link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "door/log.h"

namespace {

int stall_timeout_ms = 60'000;
int telnet_first_answer_ms = 250;
int telnet_settle_ms = 500;

// Waits inside the driver (a full send buffer, a receive with nothing there) look at the signal
// flags at least this often.
constexpr int wait_slice_ms = 250;

// How long the sending of the last bytes may wait once the door is being stopped.
constexpr std::int64_t stop_grace_ms = 500;

// FOSSIL status bits beyond the two the door reads.
constexpr std::uint16_t status_room = 0x2000;     // the send buffer has room
constexpr std::uint16_t status_empty = 0x4000;    // the send buffer is empty
constexpr std::uint16_t status_always = 0x0008;   // modem status bit 3, always set

// Telnet answers waiting for room in the send buffer; past this the caller is not read until
// they have gone (negotiation answers of a flood then stall the flooder, never the stack).
constexpr std::size_t reply_backlog_limit = 4096;

// A caller who vanishes without a FIN or RST (a dropped modem bridge, a NAT that forgot the
// connection) is found by TCP keepalive: first probe after a minute idle, gone about a minute later.
constexpr int keepalive_idle_s = 60;
constexpr int keepalive_interval_s = 15;
constexpr int keepalive_probes = 4;

TelnetTerminal reported_terminal;
std::uint32_t reported_changes = 0;
// A client that keeps resizing (or renaming its terminal) fills no log: only its first reports
// are lines.
constexpr int terminal_notes_logged = 16;
int terminal_notes = 0;

bool is_socket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// A caller's TCP connection, however it came (handed over, connected, accepted, on stdio):
// keepalive, and keys go out as they are typed (the driver does its own buffering).
void tune_tcp(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return;
    int type = 0;
    len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle_s, sizeof keepalive_idle_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_interval_s, sizeof keepalive_interval_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_probes, sizeof keepalive_probes);
}

}  // namespace

const TelnetTerminal& caller_terminal() { return reported_terminal; }
std::uint32_t caller_terminal_changes() { return reported_changes; }

void caller_terminal_report(const TelnetTerminal& t) {
    const bool size = t.size_reports != reported_terminal.size_reports;
    const bool type = t.type != reported_terminal.type;
    if (!size && !type) return;
    reported_terminal = t;
    ++reported_changes;
    // Before the start line these are its fields; after it, events of their own (a resize).
    if (size && terminal_notes < terminal_notes_logged) {
        ++terminal_notes;
        door_log_note(log_word(LogKey::size), std::to_string(t.cols) + "x" + std::to_string(t.rows));
    }
    if (type && terminal_notes < terminal_notes_logged) {
        ++terminal_notes;
        door_log_note(log_word(LogKey::terminal), t.type);
    }
}

void caller_terminal_forget() {
    reported_terminal = {};
    ++reported_changes;
    terminal_notes = 0;
}

void link_set_stall_timeout_ms(int ms) { stall_timeout_ms = ms; }
void link_set_telnet_settle_ms(int first_answer_ms, int settle_ms) {
    telnet_first_answer_ms = first_answer_ms;
    telnet_settle_ms = settle_ms;
}
int link_stall_timeout_ms() { return stall_timeout_ms; }

// The idle wait's clock, so that the moments the link names are the ones it waits for.
std::int64_t link_now_ms() { return static_cast<std::int64_t>(monotonic_ms()); }

void ByteQueue::push(const std::uint8_t* p, std::size_t n) {
    n = std::min(n, room());
    for (std::size_t i = 0; i < n; ++i) buf_[(head_ + count_ + i) % capacity] = p[i];
    count_ += n;
}

std::uint8_t ByteQueue::pop() {
    const std::uint8_t b = buf_[head_];
    head_ = (head_ + 1) % capacity;
    --count_;
    return b;
}

FdLink::FdLink(std::string name, bool telnet, bool negotiate)
    : name_(std::move(name)), telnet_on_(telnet), negotiate_(negotiate) {
    output_side_.link = this;
}

FdLink::~FdLink() {
    idle_unregister(this);
    idle_unregister(&output_side_);
}

void FdLink::use_fds(int in_fd, int out_fd) {
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    file_way_ = FileWay::unknown;
    in_socket_ = is_socket(in_fd);
    out_socket_ = in_fd == out_fd ? in_socket_ : is_socket(out_fd);
    if (in_socket_) tune_tcp(in_fd);
    if (out_socket_ && out_fd != in_fd) tune_tcp(out_fd);
}

void FdLink::lose_carrier(const std::string& why) {
    if (!carrier_) return;
    carrier_ = false;
    idle_note_event();
    set_sending();
    reason_ = why;
    out_begin_ = out_end_ = 0;
    refused_since_ms_ = -1;
    file_refused_ = room_wanted_ = false;
    if (telnet_) telnet_->replies.clear();
}

void FdLink::note_hangup_signal() { lose_carrier("hung up (SIGHUP)"); }

std::uint16_t FdLink::initialise(std::int16_t port) {
    if (open_) return fossil_signature;
    link_install_signals();
    reason_.clear();
    std::string why;
    if (!open_channel(port, why)) {
        reason_ = why.empty() ? "the link cannot be opened" : why;
        return 0;
    }
    open_ = carrier_ = true;
    set_sending();
    escape_ = telnet_on_ ? telnet::IAC : -1;
    out_begin_ = out_end_ = 0;
    refused_since_ms_ = -1;
    resting_until_ms_ = 0;
    in_.clear();
    enter_ = {};
    if (telnet_on_) {
        telnet_.emplace(negotiate_);
        telnet_->start();
        take_replies();
    } else {
        telnet_.reset();
    }
    idle_register(this);
    if (out_fd_ != in_fd_) idle_register(&output_side_);
    check_signals();
    drain(false);
    if (telnet_ && negotiate_) settle();
    return fossil_signature;
}

// The answers come before the door's first screen (the charset probe's answers then come in
// character mode). A client that answers gets its round trip; one that says nothing at all, or
// only types (a raw client), costs the short first bound at most.
void FdLink::settle() {
    const std::int64_t start = link_now_ms();
    while (carrier_ && !telnet_->settled() && !link_stop_signalled && !door_break_pending) {
        if (!telnet_->heard() && !in_.empty()) break;
        const std::int64_t waited = link_now_ms() - start;
        const std::int64_t bound = telnet_->heard() ? telnet_settle_ms : telnet_first_answer_ms;
        if (waited >= bound) break;
        drain(false);
        pollfd fd{in_fd_, static_cast<short>(can_read() ? POLLIN : 0), 0};
        if (out_begin_ < out_end_ && in_fd_ == out_fd_) fd.events |= POLLOUT;
        std::int64_t slice = std::min<std::int64_t>(bound - waited, wait_slice_ms);
        // Answers make no keys, so each read of them rests the input briefly: wake when that ends.
        if (const std::uint64_t now = monotonic_ms(); resting_until_ms_ > now)
            slice = std::min<std::int64_t>(slice, static_cast<std::int64_t>(resting_until_ms_ - now));
        const int r = ::poll(&fd, 1, static_cast<int>(slice));
        if (r > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR))) read_input();
        check_signals();
    }
    drain(false);
}

void FdLink::deinitialise(std::int16_t) {
    if (!open_) return;
    link_file_runs_rest();
    drain(true);
    idle_unregister(this);
    idle_unregister(&output_side_);
    close_channel();
    open_ = carrier_ = false;
    set_sending();
    out_begin_ = out_end_ = 0;
    in_.clear();
}

void FdLink::release() {
    if (!open_) return;
    link_file_runs_rest();
    idle_unregister(this);
    idle_unregister(&output_side_);
    close_channel();
    open_ = carrier_ = false;
    set_sending();
}

void FdLink::flush_output(std::int16_t) { drain(true); }

std::uint16_t FdLink::set_line(std::int16_t port, std::uint8_t line) {
    if (open_ && carrier_) apply_line(line);
    return status(port);
}

// Once per byte the caller sees: the common case is one test, one store and a status word made
// from what was already loaded.
std::uint16_t FdLink::transmit(std::int16_t port, std::uint8_t ch) {
    const std::size_t end = out_end_;
    if (sending_ && end < send_capacity && ch != escape_ && !link_hangup_signalled) {
        const bool keys = !in_.empty();
        out_[end] = ch;
        out_end_ = end + 1;
        return static_cast<std::uint16_t>(status_always | status_carrier | (keys ? status_data_ready : 0) |
                                          (end + 1 < send_capacity ? status_room : 0));
    }
    transmit_run(port, &ch, 1);
    return status_word();
}

// As many of the run's bytes as fit, copied into the send buffer (FFh doubled with telnet, never
// split from its double); gives how many were taken.
std::size_t FdLink::store(const std::uint8_t* p, std::size_t n) {
    const std::size_t room = send_capacity - out_end_;
    std::size_t taken = 0;
    if (!telnet_) {
        taken = std::min(n, room);
        std::memcpy(out_ + out_end_, p, taken);
        out_end_ += taken;
    } else {
        out_end_ += telnet::frame(p, n, out_ + out_end_, room, taken);
    }
    return taken;
}

// The same bytes as one transmit each, in bulk: copied while there is room, FFh doubled with
// telnet, the buffer sent when it fills exactly as transmit sends it.
void FdLink::transmit_run(std::int16_t, const std::uint8_t* p, std::size_t n) {
    check_signals();
    room_wanted_ = false;  // this sender waits for room here
    while (n > 0 && sending_) {
        const std::size_t taken = store(p, n);
        p += taken;
        n -= taken;
        if (n > 0 && !make_room(telnet_ ? 2 : 1)) return;  // the rest goes nowhere
    }
}

// The same bytes as transmit_run, as far as they fit now: where transmit_run waits for room this
// tries once to send, and gives back how much it took. The stall and stop rules run on the same
// clocks as in the wait, so a sender that keeps calling is dropped or let go just as one that waits.
std::size_t FdLink::transmit_some(std::int16_t, const std::uint8_t* p, std::size_t n) {
    check_signals();
    std::size_t done = 0;
    while (done < n && sending_) {
        done += store(p + done, n - done);
        if (done < n && !room_now(telnet_ ? 2 : 1)) break;
    }
    if (done < n && (!sending_ || stop_grace_over(link_now_ms()))) return n;  // the rest goes nowhere
    room_wanted_ = done < n;
    return done;
}

// The send buffer goes out at the next wait; before long work of the door's, as much as the kernel
// takes now.
void FdLink::push(std::int16_t) {
    check_signals();
    if (open_ && carrier_) drain(false);
}

std::uint8_t FdLink::receive(std::int16_t) {
    // FOSSIL receive waits for a byte; the door only asks when status said one is there.
    while (in_.empty() && open_ && carrier_ && !door_break_pending && !link_stop_signalled) {
        idle_wait(wait_slice_ms);
        check_signals();
    }
    return in_.empty() ? 0 : in_.pop();
}

std::uint16_t FdLink::status(std::int16_t) {
    check_signals();
    return status_word();
}

std::uint16_t FdLink::status_word() const {
    std::uint16_t s = status_always;
    if (carrier_) s |= status_carrier;
    // A closed link reads as one byte waiting, as a modem's NO CARRIER would: every wait wakes.
    if (!in_.empty() || (open_ && !carrier_)) s |= status_data_ready;
    if (out_end_ < send_capacity) s |= status_room;
    if (out_begin_ == out_end_) s |= status_empty;
    return s;
}

Text FdLink::failure_reason() { return open_ ? Text() : Text(reason_); }

std::string FdLink::describe() const { return reason_.empty() ? name_ : name_ + ": " + reason_; }

void FdLink::compact() {
    if (out_begin_ == 0) return;
    std::memmove(out_, out_ + out_begin_, out_end_ - out_begin_);
    out_end_ -= out_begin_;
    out_begin_ = 0;
}

bool FdLink::make_room(std::size_t need) {
    if (send_capacity - out_end_ >= need) return true;
    drain(true);
    compact();
    return sending_ && send_capacity - out_end_ >= need;  // else: caller gone, or the door is being stopped
}

bool FdLink::room_now(std::size_t need) {
    if (send_capacity - out_end_ >= need) return true;
    drain(false);
    compact();
    if (!sending_) return false;
    if (send_capacity - out_end_ >= need) return true;
    read_while_refused();
    return false;
}

// Keep reading while the caller is slow, as the wait does: a peer that writes and waits for us to
// read must not hold up its own reading of what we send.
void FdLink::read_while_refused() {
    if (!can_read()) return;
    pollfd fd{in_fd_, POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR))) read_input();
}

bool FdLink::stop_grace_over(std::int64_t now) const {
    return (door_break_pending || link_stop_signalled) && stop_seen_ms_ >= 0 && now - stop_seen_ms_ >= stop_grace_ms;
}

void FdLink::take_replies() {
    if (!telnet_ || telnet_->replies.empty()) return;
    if (!sending_) {
        telnet_->replies.clear();
        return;
    }
    std::string& r = telnet_->replies;
    if (send_capacity - out_end_ < r.size()) compact();
    // Whole commands only: data may follow any of them.
    const std::size_t n = telnet::whole_answers(r, send_capacity - out_end_);
    std::memcpy(out_ + out_end_, r.data(), n);
    out_end_ += n;
    r.erase(0, n);
}

bool FdLink::can_read() const {
    return in_.room() > 0 && (!telnet_ || telnet_->replies.size() + telnet::answer_slack < reply_backlog_limit) &&
           (resting_until_ms_ == 0 || monotonic_ms() >= resting_until_ms_);
}

long FdLink::write_some(const std::uint8_t* p, std::size_t n) {
    if (out_socket_) return ::send(out_fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    return ::write(out_fd_, p, n);
}

long FdLink::read_some(std::uint8_t* p, std::size_t n) {
    if (in_socket_) return ::recv(in_fd_, p, n, MSG_DONTWAIT);
    return ::read(in_fd_, p, n);
}

void FdLink::drain(bool wait) {
    if (draining_) return;
    draining_ = true;
    for (;;) {
        take_replies();  // answers that found no room before go as it frees
        if (out_begin_ == out_end_ || !carrier_) break;
        const long n = write_some(out_ + out_begin_, out_end_ - out_begin_);
        if (n > 0) {
            out_begin_ += static_cast<std::size_t>(n);
            refused_since_ms_ = -1;
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR) {
            check_signals();
            continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK) {
            lose_carrier(errno_text("sending failed", err));
            break;
        }
        if (!refused(wait)) break;
    }
    if (out_begin_ == out_end_) out_begin_ = out_end_ = 0;
    draining_ = false;
}

bool FdLink::refused(bool wait) {
    const std::int64_t now = link_now_ms();
    if (refused_since_ms_ < 0) refused_since_ms_ = now;
    const std::int64_t waited = now - refused_since_ms_;
    if (waited >= stall_timeout_ms) {
        lose_carrier("stopped reading for " + std::to_string(waited / 1000) + " s");
        return false;
    }
    check_signals();
    // A pending break (SIGTERM, SIGINT) ends the door now: a caller who reads still gets the
    // last bytes (the colour reset), one who does not costs at most the short grace.
    const bool stopping = door_break_pending || link_stop_signalled;
    if (stopping && stop_seen_ms_ < 0) stop_seen_ms_ = now;
    if (!wait || !carrier_ || (stopping && now - stop_seen_ms_ >= stop_grace_ms)) return false;

    link_file_runs_rest();  // a wait of its own: no cut signal every 10 ms
    pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {in_fd_, POLLIN, 0}};
    const bool read = can_read();
    const nfds_t nfds = in_fd_ != out_fd_ && read ? 2 : 1;
    if (in_fd_ == out_fd_ && read) fds[0].events |= POLLIN;
    std::int64_t slice = std::min<std::int64_t>(wait_slice_ms, stall_timeout_ms - waited);
    if (stopping) slice = std::min<std::int64_t>(slice, stop_grace_ms - (now - stop_seen_ms_));
    if (::poll(fds, nfds, static_cast<int>(std::max<std::int64_t>(slice, 1))) > 0) {
        // Keep reading while the caller is slow: a peer that writes and waits must not deadlock us.
        if ((fds[0].revents & POLLIN) || (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))))
            read_input();
    }
    return true;
}

void FdLink::read_input() {
    if (!carrier_ || !can_read()) return;
    std::uint8_t buf[4096];
    std::size_t want = std::min(sizeof buf, in_.room());
    // n bytes decoded add at most n + answer_slack bytes of answers.
    if (telnet_) want = std::min(want, reply_backlog_limit - telnet::answer_slack - telnet_->replies.size());
    const long n = read_some(buf, want);
    if (n > 0) {
        std::size_t made = 0;
        if (telnet_) {
            std::uint8_t keys[sizeof buf];
            made = telnet_->decode(buf, static_cast<std::size_t>(n), keys);
            in_.push(keys, made);
            take_replies();
            caller_terminal_report(telnet_->terminal());
        } else {
            made = enter_.apply(buf, static_cast<std::size_t>(n));
            in_.push(buf, made);
        }
        resting_until_ms_ = made == 0 ? monotonic_ms() + fruitless_input_pause_ms : 0;
        return;
    }
    if (n == 0) {
        if (!draining_) drain(false);  // what can still go, goes
        lose_carrier(eof_reason_);
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    lose_carrier(errno_text("receiving failed", errno));
}

int FdLink::poll_fd() const {
    if (!open_ || !carrier_) return -1;
    if (!can_read() && (out_fd_ != in_fd_ || !output_waiting())) return -1;
    return in_fd_;
}

short FdLink::poll_events() const {
    short e = can_read() ? POLLIN : 0;
    if (out_fd_ == in_fd_ && output_waiting()) e |= POLLOUT;
    return e;
}

void FdLink::on_ready(short revents) {
    if (revents & POLLNVAL) {
        lose_carrier("the descriptor was closed");
        return;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR)) read_input();
    if (out_fd_ == in_fd_ && (revents & (POLLOUT | POLLERR))) {
        file_refused_ = room_wanted_ = false;  // room again: the sender's next run finds it
        drain(false);
    }
}

void FdLink::before_wait() {
    link_file_runs_rest();  // the idle wait sleeps until something is due, not the timer's period
    check_signals();
    if (!open_ || !carrier_) return;
    watch();
    drain(false);
    // A file run the socket refused, with nothing in the buffer: the stall limit still counts.
    if (file_refused_ && out_begin_ == out_end_) refused(false);
}

std::uint64_t FdLink::wake_at_ms() const {
    if (!open_ || !carrier_) return idle_never;
    // A rest ends by time: the wait that no longer polls the caller wakes to read on.
    const std::uint64_t rest = resting_until_ms_ > monotonic_ms() ? resting_until_ms_ : idle_never;
    if (!output_waiting() || refused_since_ms_ < 0) return rest;
    std::int64_t at = refused_since_ms_ + stall_timeout_ms;
    // A stop's grace once, while it runs: after it the sender gives up, and nothing is due but the stall.
    const std::int64_t grace_end = stop_seen_ms_ + stop_grace_ms;
    if ((door_break_pending || link_stop_signalled) && stop_seen_ms_ >= 0 && grace_end > link_now_ms())
        at = std::min(at, grace_end);
    return std::min(rest, static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0)));
}

int FdLink::OutputSide::poll_fd() const {
    const FdLink& l = *link;
    return l.open_ && l.carrier_ && l.output_waiting() ? l.out_fd_ : -1;
}

short FdLink::OutputSide::poll_events() const { return POLLOUT; }

void FdLink::OutputSide::on_ready(short revents) {
    if (revents & POLLNVAL) {
        link->lose_carrier("the descriptor was closed");
        return;
    }
    link->file_refused_ = link->room_wanted_ = false;
    link->drain(false);
}
