// SPDX-License-Identifier: MIT
// Callers on sockets: a descriptor handed over by the board, a connect-back TCP port or Unix
// socket, or the first telnet client on a port the door listens on.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/link.h"

namespace {

// Gets a connected stream socket in one of four ways and hands it to FdLink as both input and
// output. open_channel picks the way by the spec's kind; each helper returns a descriptor, or -1
// with the reason in why. TCP connects and the wait for a caller go through wait_for, which looks
// at the break and hang-up flags between short polls. The limit here holds for one address, so a
// name with three dead addresses can take 30 seconds.
constexpr int connect_timeout_ms = 10'000;

// Puts brackets back around an IPv6 host, which the parser took off: ::1 and 2323 give [::1]:2323.
std::string host_port(const std::string& host, std::uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string link_name(const LinkSpec& s) {
    switch (s.kind) {
    case LinkSpec::Socket: return "socket:" + std::to_string(s.fd);
    case LinkSpec::Tcp: return "tcp:" + host_port(s.host, s.port);
    case LinkSpec::Unix: return "unix:" + s.path;
    case LinkSpec::Listen: return "listen:" + host_port(s.host, s.port);
    default: return "link";
    }
}

// The flags can be set by signal handlers at any moment, so waiting loops must ask again each time
// round.
bool break_or_hangup() { return door_break_pending || link_stop_signalled || link_hangup_signalled; }

// Waits for `events` on fd in short slices so that a break or a hang-up signal ends the wait.
// Gives the revents, 0 on timeout, -1 when interrupted. timeout_ms < 0: no limit.
int wait_for(int fd, short events, int timeout_ms) {
    // With no limit, until is -1 and the time check is skipped. A limit of 600 ms is waited as
    // slices of 250, 250 and about 100.
    const std::int64_t until = timeout_ms < 0 ? -1 : link_now_ms() + timeout_ms;
    for (;;) {
        if (break_or_hangup()) return -1;
        int slice = 250;
        if (until >= 0) {
            const std::int64_t left = until - link_now_ms();
            if (left <= 0) return 0;
            slice = static_cast<int>(std::min<std::int64_t>(slice, left));
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, slice);
        // Any event counts, also POLLERR and POLLHUP, which poll reports unasked; a positive
        // result alone does not mean success.
        if (n > 0) return p.revents;
        // A signal or an empty slice goes round again, where the flags and the time left are
        // checked.
        if (n < 0 && errno != EINTR) return -1;
    }
}

// Owns the descriptor from a successful open_channel until close_channel.
class SocketLink final : public FdLink {
public:
    // Listen means telnet even for a spec that was not built by link_parse.
    explicit SocketLink(const LinkSpec& parsed)
        : FdLink(link_name(parsed), parsed.telnet || parsed.kind == LinkSpec::Listen, parsed.negotiate),
          spec_(parsed) {}
    // Released here, not left to the base destructor: by then this class's close_channel is no
    // longer the one a virtual call reaches.
    ~SocketLink() override { release(); }

protected:
    bool open_channel(std::int16_t, std::string& why) override {
        int fd = -1;
        switch (spec_.kind) {
        case LinkSpec::Socket: fd = inherited(why); break;
        case LinkSpec::Tcp: fd = connect_tcp(why); break;
        case LinkSpec::Unix: fd = connect_unix(why); break;
        case LinkSpec::Listen: fd = accept_first(why); break;
        default: why = "not a socket link"; break;
        }
        if (fd < 0) return false;
        // Set only on success, so a handed-over descriptor that was refused is not closed by
        // close_channel.
        fd_ = fd;
        use_fds(fd_, fd_);
        return true;
    }

    // Closing our descriptor of a handed-over socket leaves the board's connection to the caller
    // as it is; the sockets we made ourselves end with it.
    void close_channel() override {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second call harmless; the number may belong to another file by then.
        fd_ = -1;
    }

private:
    // Tests from general to particular, so why names the first thing wrong. Only the close-on-exec
    // flag is set, as it belongs to this descriptor; O_NONBLOCK would also change the board's
    // copy, which shares the open file description.
    int inherited(std::string& why) const {
        const int fd = spec_.fd;
        const std::string d = "descriptor " + std::to_string(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            why = d + " is not open";
            return -1;
        }
        if (!S_ISSOCK(st.st_mode)) {
            why = d + " is not a socket";
            return -1;
        }
        int type = 0;
        socklen_t len = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
            why = d + " is not a stream socket";
            return -1;
        }
        // A listening or unconnected stream socket passes the type test but has no peer, and is
        // refused here. The address itself is not used.
        sockaddr_storage peer{};
        len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
            why = d + " is not a connected socket";
            return -1;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }

    int connect_tcp(std::string& why) const {
        const std::string where = host_port(spec_.host, spec_.port);
        std::vector<Endpoint> list;
        if (!link_endpoints(spec_.host, spec_.port, false, list, why)) return -1;
        int err = ECONNREFUSED;
        int fd = -1;
        for (auto a = list.begin(); a != list.end() && fd < 0; ++a) {
            // Non-blocking from the start, so that connect returns at once and wait_for can apply
            // the limit and notice a break.
            fd = ::socket(a->family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                err = errno;
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&a->addr), a->len) != 0) {
                err = errno;
                if (err == EINPROGRESS) {
                    // POLLOUT says only that the attempt has ended. SO_ERROR tells how and
                    // overwrites err: 0 is a connection, anything else the reason it failed.
                    const int r = wait_for(fd, POLLOUT, connect_timeout_ms);
                    socklen_t len = sizeof err;
                    if (r > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    else err = r == 0 ? ETIMEDOUT : EINTR;
                }
                if (err != 0) {
                    ::close(fd);
                    // Lets the loop go on to the next address; a descriptor left in fd ends it.
                    fd = -1;
                }
            }
        }
        // With several addresses tried, the message gives the error of the last one.
        if (fd < 0) why = "cannot connect to " + where + ": " + std::strerror(err);
        return fd;
    }

    int connect_unix(std::string& why) const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr starts zeroed and the path is shorter than the field, so a NUL always follows it.
        std::memcpy(addr.sun_path, spec_.path.data(), spec_.path.size());  // length checked when parsed
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            // The text is built before close, which could change errno.
            why = "cannot connect to " + spec_.path + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return -1;
        }
        // Ours alone, as the TCP ones: file runs then go by the kernel's copy unguarded. Connected
        // first, since a non-blocking connect to a busy listener fails instead of waiting its turn.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    // Listens on the first address that can be bound, waits for one caller and returns that
    // connection. The listener is closed on the way out, with or without a caller.
    int accept_first(std::string& why) const {
        const std::string where = host_port(spec_.host, spec_.port);
        std::vector<Endpoint> list;
        if (!link_endpoints(spec_.host, spec_.port, true, list, why)) return -1;
        int err = EADDRNOTAVAIL;
        int listener = -1;
        for (auto a = list.begin(); a != list.end() && listener < 0; ++a) {
            listener = ::socket(a->family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (listener < 0) {
                err = errno;
                continue;
            }
            // Lets the door bind its port again while connections of an earlier run are still in
            // TIME_WAIT.
            const int on = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (::bind(listener, reinterpret_cast<const sockaddr*>(&a->addr), a->len) != 0 || ::listen(listener, 1) != 0) {
                // Saved before the close below can overwrite it.
                err = errno;
                ::close(listener);
                listener = -1;
            }
        }
        if (listener < 0) {
            why = "cannot listen on " + where + ": " + std::strerror(err);
            return -1;
        }
        // The first caller only: the listening socket closes once one is in.
        int fd = -1;
        // Waits without a time limit; a break, a hang-up or a failing poll ends it with fd still
        // -1.
        while (fd < 0) {
            if (wait_for(listener, POLLIN, -1) < 0) {
                why = "stopped while waiting for a caller on " + where;
                break;
            }
            // The caller may be gone between poll and accept. A non-blocking listener then gives
            // EAGAIN and the loop waits again, where a blocking one would hang and not notice a
            // break.
            fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // These errors mean no caller this time, so the loop goes on; others end the wait.
            if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                why = "cannot take a caller on " + where + ": " + std::strerror(errno);
                break;
            }
        }
        ::close(listener);
        return fd;
    }

    // A copy, since open_channel runs after the constructor and the caller's spec may be gone.
    LinkSpec spec_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<LinkDriver> make_socket_link(const LinkSpec& parsed) { return std::make_unique<SocketLink>(parsed); }
