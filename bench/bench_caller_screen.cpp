// SPDX-License-Identifier: MIT
// What a UTF-8 caller costs against a code page 437 one: every corpus file shown as an ad (clear
// screen, the file, the wait after it), through the whole output path (the local emulator and, for
// utf8, the caller-side emulator and its paint), to a driver that counts the bytes it gets.
//   port_bytes_per_run   bytes sent to the caller for all the ads
//   raw_bytes_per_run    the same ads' bytes as a cp437 caller gets them
// Paced by the real clock: the door runs through an ad faster than the paint interval, so a UTF-8
// caller gets about one paint per ad, whatever the line's speed (nothing waits for the line).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/console.h"
#include "door/display.h"
#include "door/fossil.h"
#include "door/output.h"
#include "door/session.h"
#include "platform/caller_screen.h"
#include "support/corpus.h"
#include "tools/preview_screen.h"

namespace {

struct CountingFossil : FossilDriver {
    std::uint64_t bytes = 0;
    std::uint16_t set_line(std::int16_t, std::uint8_t) override { return 0; }
    std::uint16_t transmit(std::int16_t, std::uint8_t) override {
        ++bytes;
        return status_carrier;
    }
    void transmit_run(std::int16_t, const std::uint8_t*, std::size_t n) override { bytes += n; }
    std::uint8_t receive(std::int16_t) override { return 0; }
    std::uint16_t status(std::int16_t) override { return status_carrier; }
    std::uint16_t initialise(std::int16_t) override { return fossil_signature; }
    void deinitialise(std::int16_t) override {}
    void flush_output(std::int16_t) override {}
};

struct BenchEnd : ProgramEnd {
    void finish(int code) override {
        std::fprintf(stderr, "bench_caller_screen: the door ended with code %d\n", code);
        std::exit(code);
    }
};

const std::vector<std::filesystem::path>& ads() {
    static const std::vector<std::filesystem::path> files = [] {
        auto f = corpus_files();
        if (f.empty()) {
            std::fprintf(stderr, "bench_caller_screen: no corpus in %s\n", ADSHOW_CORPUS_DIR);
            std::exit(1);
        }
        return f;
    }();
    return files;
}

std::uint64_t raw_bytes() {
    static const std::uint64_t n = [] {
        std::uint64_t total = 0;
        for (const auto& p : ads()) total += shown_part(read_file(p)).size() + clear_home_sequence.size();
        return total;
    }();
    return n;
}

void run(benchmark::State& state, CallerCharset charset) {
    CountingFossil link;
    CallerScreen screen(&link, charset);
    BenchEnd end;
    preview_bind();
    door_platform.fossil = &screen;
    door_platform.end = &end;
    preview_start_screen();
    session.local_mode = false;
    session.ansi_enabled = true;

    for (auto _ : state) {
        for (const auto& p : ads()) {
            door_clear_screen();
            show_file(Text(p.string()));
            screen.before_wait();  // the wait after an ad: everything painted
        }
    }
    state.counters["port_bytes_per_run"] = static_cast<double>(link.bytes) / static_cast<double>(state.iterations());
    state.counters["raw_bytes_per_run"] = static_cast<double>(raw_bytes());
    state.counters["ads"] = static_cast<double>(ads().size());
    door_platform = DoorPlatform{};
}

void BM_AdsToCp437Caller(benchmark::State& state) { run(state, CallerCharset::cp437); }
void BM_AdsToUtf8Caller(benchmark::State& state) { run(state, CallerCharset::utf8); }

BENCHMARK(BM_AdsToCp437Caller)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdsToUtf8Caller)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
