// SPDX-License-Identifier: MIT
// The real link driver over a socket pair (or two pipes, as stdio with separate input and output):
// the caller types random bytes, reads or stops reading at random, the door sends runs and single
// bytes, waits, reads keys and flushes. Whatever happens, the caller receives a prefix of what the
// door sent (framed, answers aside), the door's keys are a prefix of what was typed (as the door
// reads Enter and telnet), nothing recurses, and a stalled caller costs at most the stall limit.
// With file runs, the runs are written to a file and go as runs of it (the kernel's copy to a
// socket, non-blocking or blocking, or the buffer's way), waiting or taken as far as they go.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/link.h"
#include "platform/telnet.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A link over descriptors the fuzzer made; `negotiate` as listen: does.
class PairLink final : public FdLink {
public:
    PairLink(int in, int out, bool telnet, bool negotiate) : FdLink("fuzz", telnet, negotiate), in_(in), out_(out) {}
    ~PairLink() override { release(); }

protected:
    bool open_channel(std::int16_t, std::string&) override {
        use_fds(in_, out_);
        return true;
    }
    void close_channel() override {
        ::close(in_);
        if (out_ != in_) ::close(out_);
    }

private:
    int in_, out_;
};

bool starts_with(const std::string& whole, const std::string& prefix) {
    return prefix.size() <= whole.size() && whole.compare(0, prefix.size(), prefix) == 0;
}

// The checks below go by runs between FFh bytes: sent streams are megabytes.
std::string framed(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 64);
    for (std::size_t at = 0;;) {
        const std::size_t ff = s.find('\xff', at);
        out.append(s, at, ff == std::string::npos ? std::string::npos : ff - at);
        if (ff == std::string::npos) return out;
        out += "\xff\xff";
        at = ff + 1;
    }
}

// The data a telnet client shows: answers (IAC verb option, and the terminal type's question) out,
// FFh single; an unfinished command at the very end is left out.
std::string without_answers(const std::string& got) {
    std::string data;
    data.reserve(got.size());
    for (std::size_t at = 0;;) {
        const std::size_t ff = got.find('\xff', at);
        data.append(got, at, ff == std::string::npos ? std::string::npos : ff - at);
        if (ff == std::string::npos || ff + 1 >= got.size()) return data;
        const auto c = static_cast<std::uint8_t>(got[ff + 1]);
        if (c == telnet::IAC) {
            data += '\xff';
            at = ff + 2;
            continue;
        }
        if (c == telnet::SB) {
            const std::string send = "\xff\xfa\x18\x01\xff\xf0";
            check(got.compare(ff, send.size(), send) == 0 || got.size() - ff < send.size());
            at = ff + send.size();
            if (at >= got.size()) return data;
            continue;
        }
        check(c >= telnet::WILL && c <= telnet::DONT);  // the door sends nothing else raw
        at = ff + 3;
        if (at >= got.size()) return data;
    }
}

std::string expected_keys(const std::string& typed, bool telnet) {
    std::string keys(typed.size(), '\0');
    if (telnet) {
        TelnetCodec c(false);
        keys.resize(c.decode(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size(),
                             reinterpret_cast<std::uint8_t*>(keys.data())));
        return keys;
    }
    // Without telnet: the one Enter rule every link applies.
    keys = typed;
    EnterRule enter;
    keys.resize(enter.apply(reinterpret_cast<std::uint8_t*>(keys.data()), keys.size()));
    return keys;
}

const bool set_up = [] {
    link_set_stall_timeout_ms(2);
    link_set_telnet_settle_ms(0, 0);  // the caller here answers only when the input says so
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    const bool telnet = flags & 1, negotiate = telnet && (flags & 2), pipes = flags & 4, small = flags & 8;
    const bool file_runs = flags & 16, copy_given = flags & 32, nonblocking = flags & 64;

    // door_in/door_out: the door's ends; caller_in: what the caller reads, caller_out: where it types.
    int door_in, door_out, caller_in, caller_out;
    if (pipes) {
        int to_door[2], to_caller[2];
        if (::pipe2(to_door, O_CLOEXEC) != 0) return 0;
        if (::pipe2(to_caller, O_CLOEXEC) != 0) {
            ::close(to_door[0]);
            ::close(to_door[1]);
            return 0;
        }
        door_in = to_door[0];
        caller_out = to_door[1];
        door_out = to_caller[1];
        caller_in = to_caller[0];
        if (small) ::fcntl(door_out, F_SETPIPE_SZ, 4096);
        // As the stdio link leaves a pipe: non-blocking (sockets are asked per call).
        ::fcntl(door_in, F_SETFL, O_NONBLOCK);
        ::fcntl(door_out, F_SETFL, O_NONBLOCK);
    } else {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
        door_in = door_out = sv[0];
        caller_in = caller_out = sv[1];
        if (small) {
            const int n = 4096;
            ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &n, sizeof n);
            ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &n, sizeof n);
        }
    }
    if (nonblocking && !pipes) ::fcntl(door_out, F_SETFL, ::fcntl(door_out, F_GETFL) | O_NONBLOCK);
    const int file = file_runs ? ::memfd_create("fuzz-ad", MFD_CLOEXEC) : -1;
    std::uint64_t file_end = 0;
    ::fcntl(caller_in, F_SETFL, ::fcntl(caller_in, F_GETFL) | O_NONBLOCK);
    ::fcntl(caller_out, F_SETFL, ::fcntl(caller_out, F_GETFL) | O_NONBLOCK);

    std::string sent, typed, got, keys;
    {
        PairLink link(door_in, door_out, telnet, negotiate);
        check(link.initialise(0) == fossil_signature);
        auto read_caller = [&](std::size_t want) {
            char buf[8192];
            while (want > 0) {
                const ssize_t n = ::read(caller_in, buf, std::min(want, sizeof buf));
                if (n <= 0) return;
                got.append(buf, static_cast<std::size_t>(n));
                want -= static_cast<std::size_t>(n);
            }
        };
        // A run as a run of the file: waiting as transmit_run, or offered until taken as transmit_some.
        auto send_run = [&](const std::uint8_t* p, std::size_t len, bool wait) {
            if (file < 0 || ::pwrite(file, p, len, static_cast<off_t>(file_end)) != static_cast<ssize_t>(len)) {
                link.transmit_run(0, p, len);
                return;
            }
            FileRun run{file, file_end, file_end + len, copy_given ? p : nullptr};
            file_end += len;
            if (wait) {
                check(link.transmit_file_run(0, run).taken == len);
                return;
            }
            for (;;) {
                const FileSent r = link.transmit_file_some(0, run);
                check(!r.ended && r.taken <= run.size());
                run.from += r.taken;
                if (run.bytes) run.bytes += r.taken;
                if (run.from == run.to) return;
                idle_wait(0);
            }
        };
        std::size_t i = 1;
        while (i < size) {
            const std::uint8_t op = data[i++];
            std::size_t n = std::min<std::size_t>((op >> 3) + 1, size - i);
            const std::uint8_t* chunk = data + i;
            i += n;
            switch (op & 7) {
            case 0: {  // the caller types
                const ssize_t w = ::write(caller_out, chunk, n);
                if (w > 0) typed.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(w));
                break;
            }
            case 1:  // a run
                send_run(chunk, n, true);
                sent.append(reinterpret_cast<const char*>(chunk), n);
                break;
            case 2:  // single bytes
                for (std::size_t k = 0; k < n; ++k) link.transmit(0, chunk[k]);
                sent.append(reinterpret_cast<const char*>(chunk), n);
                break;
            case 3:  // the caller reads a little, or (nothing) stalls
                read_caller(n * 512);
                break;
            case 4:
                idle_wait(0);
                break;
            case 5:  // the door takes the keys that have come
                for (std::uint16_t st = link.status(0); (st & status_carrier) && (st & status_data_ready);
                     st = link.status(0))
                    keys += static_cast<char>(link.receive(0));
                break;
            case 6: {  // a large run: more than the send buffer
                std::string big(FdLink::send_capacity + n * 997, static_cast<char>(n ? chunk[0] : 'x'));
                send_run(reinterpret_cast<const std::uint8_t*>(big.data()), big.size(), n % 2 == 0);
                sent += big;
                break;
            }
            case 7:
                link.flush_output(0);
                break;
            }
            check(link.pending_output() <= FdLink::send_capacity);
            if (!link.carrier()) check(link.pending_output() == 0);
        }
        link.deinitialise(0);
    }
    for (;;) {
        char buf[8192];
        const ssize_t n = ::read(caller_in, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(caller_in);
    if (caller_out != caller_in) ::close(caller_out);
    if (file >= 0) ::close(file);

    const std::string shown = negotiate ? without_answers(got) : got;
    check(starts_with(telnet ? framed(sent) : sent, negotiate ? framed(shown) : shown));
    check(starts_with(expected_keys(typed, telnet), keys));
    return 0;
}
