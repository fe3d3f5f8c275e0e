// SPDX-License-Identifier: MIT
// The position-query scanner beside the emulator it stands in for.
//
// Input: every corpus file up to its first Ctrl-Z, joined (about one query-like 'n' per 3.5 KB).
// The MB/s counter is in MB/s (10^6 bytes); the library's bytes_per_second column is in MiB/s.
//   BM_Scan/N       ansi_next_query over the input in pieces of N bytes, the state carried from
//                   piece to piece (65536; 4096 as well)
//   BM_AnsiWrite/N  ansi_write of the same pieces onto the cell model
//   BM_ScanProse    the scanner in 64 KiB pieces over English prose with a colour change per line
//                   (an 'n' every ~15 bytes: the scanner's worst kind of ad), as long as the corpus
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/bench_rates.h"
#include "door/ansi.h"
#include "door/console.h"
#include "support/corpus.h"
#include "tools/preview_screen.h"

namespace {

const std::string& input() {
    static const std::string joined = corpus_joined();
    return joined;
}

void BM_Scan(benchmark::State& state) {
    const std::string_view in = input();
    if (in.empty()) return state.SkipWithError("no corpus");
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::size_t queries = 0;
    for (auto _ : state) {
        AnsiParse s = AnsiParse::text;
        queries = 0;
        for (std::size_t at = 0; at < in.size(); at += piece) {
            const std::string_view p = in.substr(at, piece);
            for (std::size_t done = 0; done < p.size();) {
                const std::size_t q = ansi_next_query(s, p.substr(done));
                if (q < p.size() - done) ++queries;
                done += q + 1;
            }
        }
        benchmark::DoNotOptimize(s);
    }
    state.counters["queries"] = static_cast<double>(queries);
    set_rates(state, in.size());
}
BENCHMARK(BM_Scan)->Arg(65536)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_ScanProse(benchmark::State& state) {
    static const std::string prose = [] {
        const std::string line = "\x1b[1;37mIn the evening the sysop opens a new node on the dial-in line, and\r\n";
        std::string out;
        while (out.size() < input().size()) out += line;
        return out;
    }();
    if (input().empty()) return state.SkipWithError("no corpus");
    for (auto _ : state) {
        AnsiParse s = AnsiParse::text;
        for (std::size_t at = 0; at < prose.size(); at += 65536) {
            const std::string_view p = std::string_view(prose).substr(at, 65536);
            for (std::size_t done = 0; done < p.size();) done += ansi_next_query(s, p.substr(done)) + 1;
        }
        benchmark::DoNotOptimize(s);
    }
    set_rates(state, prose.size());
}
BENCHMARK(BM_ScanProse)->Unit(benchmark::kMicrosecond);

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

}  // namespace

BENCHMARK_MAIN();
