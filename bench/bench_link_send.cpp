// SPDX-License-Identifier: MIT
// The caller's link alone: the joined corpus sent through the real socket driver (FdLink over a
// socket pair that a thread reads), as runs (transmit_run, as the file display sends), as 64 KiB
// runs offered to transmit_some until all is taken (offered again at once, or after an idle wait
// whenever it took less, as a door that draws meanwhile would) and as one transmit per byte
// (every other output), raw and with telnet framing, beside plain write() of the same bytes into
// the same kind of socket; and the same bytes as a file, sent by transmit_file_run in 64 KiB runs
// to a non-blocking socket (sendfile; raw, telnet, and forced through the send buffer) and to a
// blocking one as a board hands it over (the kernel waiting at most 10 ms a call; raw, telnet
// reading the file for FFh, and telnet given the sender's copy),
// beside sendfile() of the whole file. MB/s counters are 10^6 bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <thread>

#include "bench/bench_rates.h"
#include "platform/link.h"
#include "platform/platform.h"
#include "support/corpus.h"

namespace {

const std::string& art() {
    static const std::string joined = [] {
        std::string s = corpus_joined();
        if (s.empty()) return s;
        while (s.size() < 8'000'000) s += s;
        return s;
    }();
    return joined;
}

// The caller: reads everything until the door closes its end.
struct Reader {
    int fd;
    std::thread t;
    explicit Reader(int f) : fd(f) {
        t = std::thread([this] {
            static char buf[1 << 20];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        });
    }
    ~Reader() {
        t.join();
        ::close(fd);
    }
};

// The art as a file, open for reading (unlinked at once; the descriptor keeps it).
int art_file() {
    static const int fd = [] {
        char name[] = "/tmp/adshow-bench-art-XXXXXX";
        const int w = ::mkstemp(name);
        if (w < 0) return -1;
        const std::string& data = art();
        for (std::size_t at = 0; at < data.size();) {
            const ssize_t n = ::write(w, data.data() + at, data.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        const int r = ::open(name, O_RDONLY | O_CLOEXEC);
        ::unlink(name);
        ::close(w);
        return r;
    }();
    return fd;
}

enum Mode { Runs, Some, SomeIdle, Bytes, Write, FileRuns, FileRunsBlocking, FileRunsBlockingGiven, FileRunsCopy, Sendfile };

void send_art(benchmark::State& state, Mode mode, bool telnet) {
    const std::string& data = art();
    if (data.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    for (auto _ : state) {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        Reader reader(sv[1]);
        if (mode == Sendfile) {
            off_t at = 0;
            while (at < static_cast<off_t>(data.size()))
                if (::sendfile(sv[0], art_file(), &at, data.size() - static_cast<std::size_t>(at)) <= 0) break;
            ::close(sv[0]);
            continue;
        }
        if (mode == Write) {
            for (std::size_t at = 0; at < data.size();) {
                const ssize_t n = ::write(sv[0], p + at, std::min<std::size_t>(FdLink::send_capacity, data.size() - at));
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(sv[0]);
            continue;
        }
        LinkSpec parsed;
        parsed.kind = LinkSpec::Socket;
        parsed.fd = sv[0];
        parsed.telnet = telnet;
        const bool file_runs =
            mode == FileRuns || mode == FileRunsBlocking || mode == FileRunsBlockingGiven || mode == FileRunsCopy;
        if (mode == FileRuns || mode == FileRunsCopy) ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        link_set_zero_copy(mode == FileRunsCopy ? ZeroCopy::off : ZeroCopy::automatic);
        auto link = make_socket_link(parsed);
        link->initialise(0);
        if (file_runs) {
            auto& fd_link = static_cast<FdLink&>(*link);
            for (std::uint64_t at = 0; at < data.size(); at += 64 * 1024)
                fd_link.transmit_file_run(0, FileRun{art_file(), at, std::min<std::uint64_t>(at + 64 * 1024, data.size()),
                                                     mode == FileRunsBlockingGiven ? p + at : nullptr});
        } else if (mode == Runs) {
            for (std::size_t at = 0; at < data.size(); at += 4096)
                link->transmit_run(0, p + at, std::min<std::size_t>(4096, data.size() - at));
        } else if (mode == Some || mode == SomeIdle) {
            for (std::size_t at = 0; at < data.size();) {
                const std::size_t want = std::min<std::size_t>(64 * 1024, data.size() - at);
                const std::size_t took = link->transmit_some(0, p + at, want);
                if (mode == SomeIdle && took < want) idle_wait(10);
                at += took;
            }
        } else {
            for (std::size_t i = 0; i < data.size(); ++i) link->transmit(0, p[i]);
        }
        link->deinitialise(0);
    }
    set_rates(state, data.size());
}

void BM_LinkRuns(benchmark::State& s) { send_art(s, Runs, false); }
void BM_LinkRunsTelnet(benchmark::State& s) { send_art(s, Runs, true); }
void BM_LinkSome(benchmark::State& s) { send_art(s, Some, false); }
void BM_LinkSomeTelnet(benchmark::State& s) { send_art(s, Some, true); }
void BM_LinkSomeIdle(benchmark::State& s) { send_art(s, SomeIdle, false); }
void BM_LinkPerByte(benchmark::State& s) { send_art(s, Bytes, false); }
void BM_LinkPerByteTelnet(benchmark::State& s) { send_art(s, Bytes, true); }
void BM_PlainWrite(benchmark::State& s) { send_art(s, Write, false); }
void BM_FileRuns(benchmark::State& s) { send_art(s, FileRuns, false); }
void BM_FileRunsTelnet(benchmark::State& s) { send_art(s, FileRuns, true); }
void BM_FileRunsBlocking(benchmark::State& s) { send_art(s, FileRunsBlocking, false); }
void BM_FileRunsBlockingTelnet(benchmark::State& s) { send_art(s, FileRunsBlocking, true); }
void BM_FileRunsBlockingTelnetGiven(benchmark::State& s) { send_art(s, FileRunsBlockingGiven, true); }
void BM_FileRunsCopy(benchmark::State& s) { send_art(s, FileRunsCopy, false); }
void BM_Sendfile(benchmark::State& s) { send_art(s, Sendfile, false); }

BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Sendfile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FileRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FileRunsTelnet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FileRunsBlocking)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FileRunsBlockingTelnet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FileRunsBlockingTelnetGiven)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FileRunsCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LinkRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LinkRunsTelnet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LinkSome)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LinkSomeTelnet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LinkSomeIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LinkPerByte)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LinkPerByteTelnet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
