// SPDX-License-Identifier: MIT
// Both rates of a benchmark that went over `bytes` per iteration: the library's bytes_per_second
// (shown in MiB/s) and an MB/s counter in 10^6 bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

inline void set_rates(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                                benchmark::Counter::kIsRate);
}
