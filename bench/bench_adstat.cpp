// SPDX-License-Identifier: MIT
// adstat's reading: a million log lines of ten nodes mixed (starts, menu choices, ads, ends), fed
// in 1 MB pieces as the program reads a file, then the report. The target is well under 2 s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "door/logline.h"
#include "tools/adstat/stats.h"

namespace {

// Each session adds ten lines: a start, four menu and ad pairs, and an end. 100,000 sessions
// therefore give exactly 1,000,000 lines, and the log is the same on every run.
std::string million_lines() {
    std::string log;
    log.reserve(110u * 1'000'000u);
    LogStamp t{2026, 12, 1, 0, 0, 0, 60, 0};
    const char* names[] = {"Ann Lee", "Bob", "Cy \"The Kid\"", "Dee"};
    std::size_t lines = 0;
    for (std::uint32_t session = 0; lines < 1'000'000; ++session) {
        const unsigned node = session % 10 + 1;
        const std::uint32_t pid = 1000 + session;
        // The day moves on every 4000 sessions but the clock wraps every 1440, so stamps are not
        // in time order: session 1439 is day 1 at 23:59, session 1440 day 1 at 00:00 again.
        t.day = static_cast<int>(session / 4000 % 28) + 1;
        t.hour = static_cast<int>(session / 60 % 24);
        t.minute = static_cast<int>(session % 60);
        const std::string minutes = "60";
        const LogField start[] = {{"drop", "DOOR.SYS"}, {"path", "/bbs/node1/DOOR.SYS"}, {"name", names[session % 4]},
                                  {"minutes", minutes},  {"rate", "38400"},               {"graphics", "ansi"},
                                  {"local", "no"},       {"link", "stdio"}};
        log += log_format_line(t, node, pid, "start", start) + '\n';
        ++lines;
        for (int a = 0; a < 4 && lines < 1'000'000; ++a) {
            // Ads run from 1 to 25 and wrap: session 24 shows 25, 1, 2, 3.
            const std::string ad = std::to_string((session + a) % 25 + 1);
            const std::string file = ad + ".ANS";
            const std::string seconds = std::to_string((session * 7 + a) % 90);
            const LogField menu[] = {{"choice", ad}};
            const LogField shown[] = {{"ad", ad}, {"file", file}, {"seconds", seconds}, {"until", "key"}};
            log += log_format_line(t, node, pid, "menu", menu) + '\n';
            log += log_format_line(t, node, pid, "ad", shown) + '\n';
            lines += 2;
        }
        const LogField end[] = {{"reason", "quit"}, {"code", "0"}, {"seconds", "300"}};
        log += log_format_line(t, node, pid, "end", end) + '\n';
        ++lines;
    }
    return log;
}

void BM_AdstatMillionLines(benchmark::State& state) {
    // Built once and shared by all three groupings, before the timed loop starts, so making the
    // log is not measured.
    static const std::string log = million_lines();
    constexpr std::size_t piece = 1 << 20;
    for (auto _ : state) {
        // Fresh for each iteration, so no counts carry over from the last pass.
        LogStats stats(StatOptions{static_cast<GroupBy>(state.range(0)), {}, {}});
        stats.begin_source("bench");
        // Pieces are cut by size, not at line ends, so a log line can be split between two feeds;
        // substr shortens the last piece.
        for (std::size_t at = 0; at < log.size(); at += piece) stats.feed(std::string_view(log).substr(at, piece));
        stats.finish_source();
        const std::string report = report_table(stats, static_cast<GroupBy>(state.range(0)));
        benchmark::DoNotOptimize(report.data());
        // Assigned, not added: the counter shows one pass's lines however many iterations run.
        state.counters["lines"] = static_cast<double>(stats.lines_read());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_AdstatMillionLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
