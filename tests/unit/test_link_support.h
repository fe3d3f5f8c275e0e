// SPDX-License-Identifier: MIT
// What the link tests share: descriptors that close themselves, socket pairs, reading what came.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "door/fossil.h"
#include "platform/link.h"
#include "platform/platform.h"

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    operator int() const { return fd; }
};

inline void socket_pair(Fd& a, Fd& b) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    a.fd = sv[0];
    b.fd = sv[1];
}

inline void write_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        ASSERT_GT(n, 0);
        off += static_cast<std::size_t>(n);
    }
}

// Reads what arrives until nothing has come for `quiet_ms`.
inline std::string read_available(int fd, int quiet_ms = 200) {
    std::string out;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quiet_ms) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

inline void send_text(FossilDriver& d, const std::string& s) {
    for (char c : s) d.transmit(0, static_cast<std::uint8_t>(c));
}

// Everything the caller typed that the link has taken in, through the idle wait.
inline std::string keys_of(FossilDriver& d, int waits = 5) {
    std::string keys;
    for (int i = 0; i < waits; ++i) {
        idle_wait(20);
        while ((d.status(0) & status_data_ready) && (d.status(0) & status_carrier))
            keys.push_back(static_cast<char>(d.receive(0)));
    }
    return keys;
}

inline std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

inline std::unique_ptr<LinkDriver> socket_link(int fd, bool telnet) {
    LinkSpec s;
    s.kind = LinkSpec::Socket;
    s.fd = fd;
    s.telnet = telnet;
    return make_socket_link(s);
}

// The link closes a handed-over descriptor when it is released.
inline std::unique_ptr<LinkDriver> socket_link(Fd& fd, bool telnet) {
    auto link = socket_link(fd.fd, telnet);
    fd.fd = -1;
    return link;
}

// A socket link with a small kernel send buffer: a caller who reads nothing stalls it soon.
inline std::unique_ptr<LinkDriver> small_buffer_link(Fd& door) {
    const int small = 4096;
    ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    return socket_link(door, false);
}

// The bytes as a telnet link sends them: FFh doubled.
inline std::string telnet_framed(const std::string& logical) {
    std::string s;
    for (char c : logical) {
        s += c;
        if (c == '\xff') s += c;
    }
    return s;
}

// Reads everything until the door closes its end, in small pieces so that the door's send buffer
// fills and waits many times in the middle of runs.
struct SlowReader {
    std::string got;
    std::thread t;
    explicit SlowReader(int fd) {
        t = std::thread([this, fd] {
            char buf[1500];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) return;
                got.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    std::string finish() {
        t.join();
        return got;
    }
};

struct StallGuard {
    explicit StallGuard(int ms) { link_set_stall_timeout_ms(ms); }
    ~StallGuard() { link_set_stall_timeout_ms(60'000); }
};

// A link over one socket that owns its connection (negotiates) as listen: does,
// or filters only.
class PairLink final : public FdLink {
public:
    PairLink(int fd, bool telnet, bool negotiate) : FdLink("pair", telnet, negotiate), fd_(fd) {}
    ~PairLink() override { release(); }

protected:
    bool open_channel(std::int16_t, std::string&) override {
        use_fds(fd_, fd_);
        return true;
    }
    void close_channel() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A process that truncates `path` and writes "new" into it; while the door holds the file, its
// open waits for the door to let go.
inline pid_t start_writer(const char* path) {
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int w = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        const bool ok = w >= 0 && ::write(w, "new", 3) == 3;
        ::_exit(ok ? 0 : 1);
    }
    return writer;
}

// The writer ended, having written.
inline bool writer_wrote(pid_t writer) {
    int status = -1;
    return ::waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
