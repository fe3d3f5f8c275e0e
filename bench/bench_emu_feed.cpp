// SPDX-License-Identifier: MIT
// The local emulator on the scale of ../shared/perf/emu_bench.c: the same input handling, the same
// output line, so its figures sit beside that program's modes.
//
// usage: bench_emu_feed FILE TARGET_MB [CHUNK] [MODE]
//   FILE is read into memory and repeated there up to TARGET_MB megabytes (10^6 bytes); CHUNK bytes
//   per ansi_write (default 4096). MODE "ansi" (default) feeds the cell model through ansi_write;
//   "bytewise" through ansi_put_char, one call per byte (the reference path).
// prints: MODE bytes_fed seconds checksum     (MB/s is bytes_fed / seconds / 10^6)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "door/ansi.h"
#include "door/console.h"
#include "tools/preview_screen.h"

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE TARGET_MB [CHUNK] [ansi|bytewise]\n", argv[0]);
        return 2;
    }
    std::string one, error;
    if (!preview_read_file(argv[1], one, error)) {
        std::fprintf(stderr, "bench_emu_feed: %s\n", error.c_str());
        return 1;
    }
    if (one.empty()) {
        std::fprintf(stderr, "bench_emu_feed: %s is empty\n", argv[1]);
        return 1;
    }
    const auto target = static_cast<std::size_t>(std::atof(argv[2]) * 1e6);
    const std::size_t chunk = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 4096;
    const std::string_view mode = argc > 4 ? argv[4] : "ansi";
    if (chunk == 0 || (mode != "ansi" && mode != "bytewise")) {
        std::fprintf(stderr, "bench_emu_feed: bad CHUNK or MODE\n");
        return 2;
    }
    std::string buf;
    const std::size_t reps = target > one.size() ? (target + one.size() - 1) / one.size() : 1;
    buf.reserve(reps * one.size());
    for (std::size_t i = 0; i < reps; ++i) buf += one;

    preview_bind();
    preview_start_screen();
    const std::string_view in = buf;
    const double t0 = now();
    if (mode == "ansi") {
        for (std::size_t at = 0; at < in.size(); at += chunk) ansi_write(in.substr(at, chunk));
    } else {
        for (char c : in) ansi_put_char(static_cast<std::uint8_t>(c));
    }
    const double t1 = now();
    unsigned long long sum = 0;
    for (const auto& row : console_screen().cells)
        for (const Cell& c : row) sum = sum * 131 + c.ch + c.attr;
    std::printf("%.*s %zu %.6f %llu\n", static_cast<int>(mode.size()), mode.data(), in.size(), t1 - t0, sum);
    return 0;
}
