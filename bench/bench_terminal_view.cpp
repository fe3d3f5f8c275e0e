// SPDX-License-Identifier: MIT
// The sysop terminal's view and key decoder: a whole screen painted from nothing, a few changed
// cells, an unchanged screen (the cost of each paint before a wait), and keys decoded per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/terminal.h"

namespace {

// Measures TerminalView::paint and KeyDecoder::feed on repeatable input: random_model fills the
// cells from a seeded generator, so each run starts from the same screens. A paint benchmark keeps
// one view for all its iterations and clears out before each paint. Where only a difference is to
// be timed, one paint ahead of the loop brings the view up to date.
ConsoleModel random_model(std::uint32_t seed) {
    std::mt19937 rng(seed);
    ConsoleModel m;
    for (auto& row : m.cells)
        for (Cell& c : row) c = Cell{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
    return m;
}

void BM_PaintWholeScreen(benchmark::State& state) {
    const ConsoleModel m = random_model(1);
    TerminalView view;
    std::string out;
    out.reserve(64 * 1024);
    for (auto _ : state) {
        // Without this, the second and later rounds would time an unchanged screen, as
        // BM_PaintUnchanged does.
        view.invalidate();
        out.clear();
        view.paint(m, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_paint"] = static_cast<double>(out.size());
}
BENCHMARK(BM_PaintWholeScreen);

void BM_PaintTenChangedCells(benchmark::State& state) {
    ConsoleModel m = random_model(2);
    TerminalView view;
    std::string out;
    view.paint(m, out);
    std::mt19937 rng(3);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Flipping the lowest bit changes the character at each hit (41h becomes 40h), but a cell
        // hit twice in a round is back as it was, so ten is the upper limit.
        for (int i = 0; i < 10; ++i) m.cells[rng() % screen_rows][rng() % screen_cols].ch ^= 1;
        out.clear();
        view.paint(m, out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_paint"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PaintTenChangedCells);

void BM_PaintUnchanged(benchmark::State& state) {
    const ConsoleModel m = random_model(4);
    TerminalView view;
    std::string out;
    view.paint(m, out);
    for (auto _ : state) {
        out.clear();
        view.paint(m, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PaintUnchanged);

void BM_DecodeKeys(benchmark::State& state) {
    std::string typed;
    // The literal is split before c because c is a hex digit and would be read as part of the
    // escape; each repeat is 18 bytes, 1800 in all.
    for (int i = 0; i < 100; ++i) typed += "hello \x1b[A\x1b[21~\xc3\xa9\x1b" "c";
    KeyDecoder d;
    for (auto _ : state) {
        d.feed(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size(), 0);
        local_keys_clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * typed.size()));
}
BENCHMARK(BM_DecodeKeys);

}  // namespace

BENCHMARK_MAIN();
