// SPDX-License-Identifier: MIT
// The cursor tracker beside the emulator it runs ahead of.
//
// Input: every corpus file up to its first Ctrl-Z, joined in MANIFEST.tsv order (name order when
// there is no manifest). The MB/s counter is in MB/s (10^6 bytes); the library's bytes_per_second
// column is in MiB/s.
//   BM_Cursor/N            ansi_cursor_upto_answer over the input in pieces of N bytes, answering
//                          every position query (remote session), the state carried from piece to
//                          piece (65536; 4096 as well)
//   BM_AnsiWrite/N         ansi_write of the same pieces onto the cell model
//   BM_AnsiWriteUpto/N     ansi_write_upto_answer of the same pieces, answering as BM_Cursor does:
//                          the emulator's way to the same answers
// As the local screen follows a file for its answers, from each position query back to the last:
//   BM_WalkToQueries/Q     the follower walked over every byte up to each query, in reads of 16 KiB
//   BM_SkipToQueries/Q     the same by the scan, walking only where it cannot pass over the bytes
//                          (from a query at least ansi_skip_least bytes back, as the local screen)
// with Q 0: the corpus joined (the queries it holds); Q 1: the same with a query before every
// file, so queries run to the end. MB/s counts the bytes up to the last query; "walked" is the
// share of them the follower walked, "queries" how many there are.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_rates.h"
#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/console.h"
#include "door/session.h"
#include "support/corpus.h"
#include "tools/preview_screen.h"

namespace {

std::string manifest_joined() {
    const std::filesystem::path dir(ADSHOW_CORPUS_DIR);
    std::ifstream manifest(dir / "MANIFEST.tsv");
    if (!manifest) return corpus_joined();
    std::string line, joined;
    std::getline(manifest, line);  // the header
    while (std::getline(manifest, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        if (!name.empty()) joined += shown_part(read_file(dir / name));
    }
    return joined;
}

const std::string& input() {
    static const std::string joined = manifest_joined();
    return joined;
}

// The corpus files, each with a position query in front.
const std::string& input_with_queries() {
    static const std::string joined = [] {
        const std::filesystem::path dir(ADSHOW_CORPUS_DIR);
        std::string out;
        std::ifstream manifest(dir / "MANIFEST.tsv");
        std::string line;
        std::getline(manifest, line);
        while (std::getline(manifest, line)) {
            const std::string name = line.substr(0, line.find('\t'));
            if (name.empty()) continue;
            out += "\x1b[6n";
            out += shown_part(read_file(dir / name));
        }
        return out;
    }();
    return joined;
}

// The file offset after each position query in `in`.
std::vector<std::size_t> query_ends(std::string_view in) {
    std::vector<std::size_t> ends;
    AnsiParse s = AnsiParse::text;
    for (std::size_t at = 0;;) {
        const std::size_t q = at + ansi_next_query(s, in.substr(at));
        if (q >= in.size()) return ends;
        ends.push_back(q + 1);
        at = q + 1;
    }
}

constexpr std::size_t read_size = 16 * 1024;  // the local screen's reads back from its spool

// A follower over `in`, as the local screen keeps one: walks gather every answer.
struct Follower final : AnsiSkipFollower {
    AnsiCursor c;
    std::string_view in;
    std::uint64_t pos = 0;
    std::size_t answers = 0;
    const AnsiCursor& cursor() const override { return c; }
    std::uint64_t at() const override { return pos; }
    bool walk_to(std::uint64_t to) override {
        Text got;
        while (pos < to) {
            pos += ansi_cursor_upto_answer(c, in.substr(pos, to - pos), got);
            answers += !got.empty();
        }
        return true;
    }
    void jump(const AnsiCursor& n, std::uint64_t to) override {
        c = n;
        pos = to;
    }
};

// A fresh screen in a remote session, where queries are answered.
void remote_start() {
    preview_bind();
    preview_start_screen();
    session.local_mode = false;
}

void BM_Cursor(benchmark::State& state) {
    const std::string_view in = input();
    if (in.empty()) return state.SkipWithError("no corpus");
    const auto piece = static_cast<std::size_t>(state.range(0));
    remote_start();
    const AnsiCursor start = ansi_cursor_of(ansi);
    std::size_t answers = 0;
    Text answer;
    for (auto _ : state) {
        AnsiCursor c = start;
        answers = 0;
        for (std::size_t at = 0; at < in.size(); at += piece) {
            const std::string_view p = in.substr(at, piece);
            for (std::size_t done = 0; done < p.size();) {
                done += ansi_cursor_upto_answer(c, p.substr(done), answer);
                answers += !answer.empty();
            }
        }
        benchmark::DoNotOptimize(c);
    }
    state.counters["answers"] = static_cast<double>(answers);
    set_rates(state, in.size());
}
BENCHMARK(BM_Cursor)->Arg(65536)->Arg(4096)->Unit(benchmark::kMicrosecond);

template <bool skipping>
void to_queries(benchmark::State& state) {
    const std::string_view in = state.range(0) ? input_with_queries() : input();
    if (in.empty()) return state.SkipWithError("no corpus");
    const std::vector<std::size_t> ends = query_ends(in);
    if (ends.empty()) return state.SkipWithError("no queries");
    remote_start();
    const AnsiCursor start = ansi_cursor_of(ansi);
    Follower f;
    f.in = in;
    std::uint64_t walked = 0;
    for (auto _ : state) {
        f.c = start;
        f.pos = 0;
        f.answers = 0;
        walked = 0;
        for (const std::size_t end : ends) {
            AnsiSkip k = ansi_skip_of(f.c);
            const bool scan = skipping && end - f.pos >= ansi_skip_least;  // as the local screen does
            for (std::uint64_t at = f.pos; at < end;) {
                const std::uint64_t run_end = std::min<std::uint64_t>(end, (at / read_size + 1) * read_size);
                if (scan) {
                    ansi_skip_scan(k, in.substr(at, run_end - at), at, f);
                } else {
                    ansi_skip_walk(k, f, run_end);
                }
                at = run_end;
            }
            ansi_skip_finish(k, f, end);
            walked += k.walked;
        }
        benchmark::DoNotOptimize(f.c);
    }
    state.counters["queries"] = static_cast<double>(ends.size());
    state.counters["answers"] = static_cast<double>(f.answers);
    state.counters["walked"] = static_cast<double>(walked) / static_cast<double>(ends.back());
    set_rates(state, ends.back());
}

void BM_WalkToQueries(benchmark::State& state) { to_queries<false>(state); }
void BM_SkipToQueries(benchmark::State& state) { to_queries<true>(state); }
BENCHMARK(BM_WalkToQueries)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkipToQueries)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AnsiWrite(benchmark::State& state) {
    const std::string_view in = input();
    if (in.empty()) return state.SkipWithError("no corpus");
    const auto piece = static_cast<std::size_t>(state.range(0));
    preview_bind();
    for (auto _ : state) {
        preview_start_screen();
        for (std::size_t at = 0; at < in.size(); at += piece) ansi_write(in.substr(at, piece));
        benchmark::DoNotOptimize(console_screen().cells[0][0]);
    }
    set_rates(state, in.size());
}
BENCHMARK(BM_AnsiWrite)->Arg(65536)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_AnsiWriteUpto(benchmark::State& state) {
    const std::string_view in = input();
    if (in.empty()) return state.SkipWithError("no corpus");
    const auto piece = static_cast<std::size_t>(state.range(0));
    Text answer;
    for (auto _ : state) {
        remote_start();
        for (std::size_t at = 0; at < in.size(); at += piece) {
            const std::string_view p = in.substr(at, piece);
            for (std::size_t done = 0; done < p.size();) done += ansi_write_upto_answer(ansi, p.substr(done), answer);
        }
        benchmark::DoNotOptimize(console_screen().cells[0][0]);
    }
    set_rates(state, in.size());
}
BENCHMARK(BM_AnsiWriteUpto)->Arg(65536)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
