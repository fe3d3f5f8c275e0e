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
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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
