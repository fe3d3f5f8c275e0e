// SPDX-License-Identifier: MIT
// Throughput of the local ANSI emulator on real art, beside libvterm and a bare byte loop.
//
// Input: every corpus file up to its first Ctrl-Z, joined, repeated to 40 MiB. Rates are counted
// on those bytes for every benchmark: the library's bytes_per_second column is in MiB/s (2^20),
// the MB/s counter in MB/s (10^6). For the figures against ../shared/perf/emu_bench.c use
// bench/emu_compare.py, which runs both on the same input in the same rounds.
//   BM_Emulator/N        ansi_write in pieces of N bytes onto the cell model (4096; 255 is the
//                        run size the file display passes)
//   BM_Libvterm_Utf8     libvterm 80x25 with its screen layer, 4 KiB pieces, fed the same art
//                        turned from code page 437 into UTF-8 (what it needs to draw the same
//                        picture; its input is then about a third longer)
//   BM_Libvterm_Raw      libvterm fed the raw bytes in its 8-bit mode (80h-9Fh act as C1 controls
//                        there, so the picture is wrong, but the bytes are exactly ours)
//   BM_Emulator_Bytewise ansi_put_char, one call per byte: the reference path the runs must equal
//   BM_ReadAndSwitch     a loop that only reads each byte and switches on it: near the limit
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_rates.h"
#include "door/ansi.h"
#include "door/console.h"
#include "door/cp437.h"
#include "support/corpus.h"
#include "tools/preview_screen.h"

#ifdef ADSHOW_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

constexpr std::size_t target_bytes = 40u << 20;

const std::string& input() {
    static const std::string data = [] {
        const std::string joined = corpus_joined();
        std::string out;
        if (joined.empty()) return out;
        while (out.size() < target_bytes) out += joined;
        return out;
    }();
    return data;
}

void BM_Emulator(benchmark::State& state) {
    const std::string& in = input();
    if (in.empty()) return state.SkipWithError("no corpus");
    const auto piece = static_cast<std::size_t>(state.range(0));
    preview_bind();
    for (auto _ : state) {
        preview_start_screen();
        for (std::size_t at = 0; at < in.size(); at += piece)
            ansi_write(std::string_view(in).substr(at, piece));
        benchmark::DoNotOptimize(console_screen().cells[0][0]);
    }
    set_rates(state, in.size());
}
BENCHMARK(BM_Emulator)->Arg(4096)->Arg(255)->Unit(benchmark::kMillisecond);

void BM_Emulator_Bytewise(benchmark::State& state) {
    const std::string& in = input();
    if (in.empty()) return state.SkipWithError("no corpus");
    preview_bind();
    for (auto _ : state) {
        preview_start_screen();
        for (char c : in) ansi_put_char(static_cast<std::uint8_t>(c));
        benchmark::DoNotOptimize(console_screen().cells[0][0]);
    }
    set_rates(state, in.size());
}
BENCHMARK(BM_Emulator_Bytewise)->Unit(benchmark::kMillisecond);

void BM_ReadAndSwitch(benchmark::State& state) {
    const std::string& in = input();
    if (in.empty()) return state.SkipWithError("no corpus");
    for (auto _ : state) {
        unsigned counts[4] = {};
        for (char c : in) {
            switch (static_cast<unsigned char>(c)) {
            case 0x1B: ++counts[0]; break;
            case '\r': ++counts[1]; break;
            case '\n': ++counts[2]; break;
            default: ++counts[3]; break;
            }
        }
        benchmark::DoNotOptimize(counts);
    }
    set_rates(state, in.size());
}
BENCHMARK(BM_ReadAndSwitch)->Unit(benchmark::kMillisecond);

#ifdef ADSHOW_HAVE_VTERM
void run_vterm(benchmark::State& state, const std::string& feed, bool utf8) {
    const std::string& in = input();
    if (in.empty()) return state.SkipWithError("no corpus");
    for (auto _ : state) {
        VTerm* vt = vterm_new(25, 80);
        vterm_set_utf8(vt, utf8 ? 1 : 0);
        vterm_output_set_callback(vt, [](const char*, size_t, void*) {}, nullptr);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (std::size_t at = 0; at < feed.size(); at += 4096)
            vterm_input_write(vt, feed.data() + at, std::min<std::size_t>(4096, feed.size() - at));
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
        benchmark::DoNotOptimize(cell);
        vterm_free(vt);
    }
    set_rates(state, in.size());
}

void BM_Libvterm_Utf8(benchmark::State& state) {
    static const std::string utf8 = cp437_to_vterm_utf8(input());
    run_vterm(state, utf8, true);
}
BENCHMARK(BM_Libvterm_Utf8)->Unit(benchmark::kMillisecond);

void BM_Libvterm_Raw(benchmark::State& state) { run_vterm(state, input(), false); }
BENCHMARK(BM_Libvterm_Raw)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
