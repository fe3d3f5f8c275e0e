// SPDX-License-Identifier: MIT
// show_file throughput: a ~20 MB ANSI file (real art up to each file's first Ctrl-Z, joined and
// repeated) streamed to the local screen model and a driver that only counts the bytes it gets.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/console.h"
#include "door/display.h"
#include "door/fossil.h"
#include "door/session.h"
#include "support/corpus.h"
#include "tools/preview_screen.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks go through run, which puts stub devices into the global door_platform, resets
// the session, emulator and console, and then times nothing but show_file on one shared temporary
// file. The two variants differ only in session.local_mode. The stubs live on run's stack, so
// door_platform is cleared again before they are destroyed.
struct CountingFossil : FossilDriver {
    std::uint64_t bytes = 0;
    std::uint16_t set_line(std::int16_t, std::uint8_t) override { return 0; }
    std::uint16_t transmit(std::int16_t, std::uint8_t) override {
        ++bytes;
        return 0;
    }
    std::uint8_t receive(std::int16_t) override { return 0; }
    std::uint16_t status(std::int16_t) override { return status_carrier; }
    std::uint16_t initialise(std::int16_t) override { return fossil_signature; }
    void deinitialise(std::int16_t) override {}
    void flush_output(std::int16_t) override {}
};

// Stands in for the sysop's terminal: counts the paints it is asked for.
struct QuietScreen : PreviewDevice {
    std::uint64_t refreshes = 0;
    void refresh(const ConsoleModel&, bool) override { ++refreshes; }
};

// std::exit still destroys static objects, so the temporary file is removed even when the door
// ends in the middle of a run.
struct BenchEnd : ProgramEnd {
    void finish(int code) override {
        std::fprintf(stderr, "bench_show_file: the door ended with code %d\n", code);
        std::exit(code);
    }
};

// A lower bound of 20,971,520 bytes: whole copies are written until it is reached, so art of
// 3,000,000 bytes goes in 7 times, making 21,000,000.
constexpr std::size_t target_bytes = 20u << 20;

struct BigFile {
    std::string path;
    std::size_t shown = 0;  // bytes before the file's Ctrl-Z (there is none)

    BigFile() {
        const std::string art = corpus_joined();
        // Empty art would never move shown forward, and the loop below would not end.
        if (art.empty()) {
            std::fprintf(stderr, "bench_show_file: no corpus in %s\n", ADSHOW_CORPUS_DIR);
            std::exit(1);
        }
        path = (fs::temp_directory_path() / ("adshow-bench-" + std::to_string(getpid()) + ".ans")).string();
        std::ofstream out(path, std::ios::binary);
        while (shown < target_bytes) {
            out.write(art.data(), static_cast<std::streamsize>(art.size()));
            shown += art.size();
        }
        // Written after shown has its final value, so these 8 bytes are not counted in the rate.
        out.write("\x1aSAUCE00", 8);
    }
    ~BigFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const BigFile& big_file() {
    // Built on the first call, ahead of the timed loop, and reused by both benchmarks and by
    // repeated calls of run.
    static BigFile f;
    return f;
}

void run(benchmark::State& state, bool local) {
    const BigFile& file = big_file();
    CountingFossil fossil;
    QuietScreen screen;
    BenchEnd end;
    door_platform = DoorPlatform{};
    door_platform.fossil = &fossil;
    door_platform.console = &screen;
    door_platform.end = &end;
    session = DoorSession{};
    session.local_mode = local;
    session.fore_color = 7;
    ansi = AnsiState{};
    console_reset();

    for (auto _ : state) show_file(Text(file.path));

    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.shown));
    // fossil and screen count over the whole loop, so dividing by the iterations gives the average
    // for one showing.
    state.counters["port_bytes_per_run"] = static_cast<double>(fossil.bytes) / static_cast<double>(state.iterations());
    state.counters["paints_per_run"] = static_cast<double>(screen.refreshes) / static_cast<double>(state.iterations());
    door_platform = DoorPlatform{};
}

void BM_ShowFileRemote(benchmark::State& state) { run(state, false); }
void BM_ShowFileLocal(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ShowFileRemote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowFileLocal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
